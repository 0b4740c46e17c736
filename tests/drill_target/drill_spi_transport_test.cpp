// The SPI transport and the drill safe-off on the simulated STM32G431 with
// the DRV8316 on SPI2. Times handed to the transport are the timebase's;
// where a test needs time to pass without the bus, it hands later values.
#include "drill_target/include/drill_spi_transport.h"

#include <gtest/gtest.h>

#include <functional>

#include "drill_target/include/drill_pass.h"
#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"

using namespace stm32g431;
using drill_fixture::count;
using drill_fixture::writes;

namespace {

constexpr uint16_t kReadStatus0 = 0x8100;

uint32_t now() {
  uint32_t t = 0;
  EXPECT_TRUE(drill_timebase_get(&t));
  return t;
}

void wake_driver() { mmio::write(GPIOF->BSRR, GPIO_BSRR_BS(1)); }

// A fresh transport (a process of its own) on a board brought up as the
// drill image does it; `init` also starts the transport at `t0`.
void on_board(bool init, const std::function<void(sim::stm32g431&, uint32_t t0)>& body) {
  sim::isolated([&] {
    sim::stm32g431 chip;
    drill_fixture::bring_up(true);
    const uint32_t t0 = now();
    if (init) {
      ASSERT_TRUE(drill_spi_init(t0));
    }
    body(chip, t0);
  });
}

// One transaction started now, polled every microsecond of simulated time
// and taken as soon as it is done; the reply, or -1 after a refusal or a
// fault. The transport sees the timebase plus `offset`.
int transact(sim::stm32g431& chip, uint16_t frame, uint32_t offset = 0) {
  if (!drill_spi_start(frame, now() + offset)) {
    return -1;
  }
  for (int i = 0; i < 100; ++i) {
    chip.busy(chip.us(1));
    const uint32_t t = now() + offset;
    drill_spi_poll(t);
    uint16_t reply = 0;
    if (drill_spi_failed()) {
      return -1;
    }
    if (chip.gpiob.level(12) && drill_spi_get(&reply, t)) {
      return reply;
    }
  }
  return -1;
}

// Safe levels after the safe-off: DRVOFF high, drive pins and nSLEEP low,
// chip select high, TIM1 outputs off and stopped, SPI2 disabled.
void expect_safe_off(sim::stm32g431& chip) {
  EXPECT_TRUE(drill_spi_failed());
  EXPECT_FALSE(drill_spi_available());
  EXPECT_TRUE(chip.gpioa.level(12));
  for (unsigned p : {5u, 7u, 8u, 9u, 10u}) {
    EXPECT_FALSE(chip.gpioa.level(p)) << "PA" << p;
  }
  EXPECT_FALSE(chip.gpiob.level(0));
  EXPECT_FALSE(chip.gpiob.level(1));
  EXPECT_FALSE(chip.gpiof.level(1));
  EXPECT_TRUE(chip.gpiob.level(12));
  EXPECT_EQ(chip.tim1.at(0x20), 0u);               // CCER
  EXPECT_EQ(chip.tim1.at(0x44) & (1u << 15), 0u);  // MOE
  EXPECT_FALSE(chip.tim1.running());
  EXPECT_EQ(chip.spi2.at(0x00) & SPI_CR1_SPE, 0u);
}

TEST(DrillSpiTransport, InitConfiguresPinsAndSpi2OnceAndRefusesWithoutAWrite) {
  on_board(false, [](sim::stm32g431& chip, uint32_t t0) {
    chip.start_log();
    ASSERT_TRUE(drill_spi_init(t0));
    EXPECT_EQ(writes(chip, "SPI2"),
              (std::vector<std::string>{"SPI2.CR1=0x00000000", "SPI2.CR2=0x00000F00", "SPI2.CR1=0x0000037D"}));
    EXPECT_TRUE(chip.gpiob.drives(12) && chip.gpiob.level(12));
    for (unsigned p : {13u, 14u, 15u}) {
      EXPECT_TRUE(chip.gpiob.routed(p, 5)) << "PB" << p;
      EXPECT_EQ(chip.gpiob.pull(p), 0u);
    }
    EXPECT_EQ(chip.gpiob.reg(0x08) >> 24, 0xAAu);  // high speed
    // The chip select is high before its pin becomes an output.
    const auto w = writes(chip, "GPIOB");
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], "GPIOB.BSRR=0x00001000");
    chip.clear_log();
    EXPECT_TRUE(drill_spi_init(t0 + 5));
    EXPECT_EQ(count(chip, sim::op::write), 0u);
  });
  struct precondition {
    const char* what;
    std::function<void()> spoil;
  };
  const precondition cases[] = {
      {"clock", [] { SystemCoreClock = 16000000u; }},
      {"drive pin high", [] { mmio::write(GPIOA->BSRR, GPIO_BSRR_BS(9)); }},
      {"TIM1 outputs on", [] { mmio::write(TIM1->CCER, 1u); }},
      {"SPI2 already clocked", [] { mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_SPI2EN); }},
  };
  for (const precondition& c : cases) {
    on_board(false, [&](sim::stm32g431& chip, uint32_t t0) {
      c.spoil();
      chip.start_log();
      EXPECT_FALSE(drill_spi_init(t0)) << c.what;
      EXPECT_EQ(count(chip, sim::op::write), 0u) << c.what;
      EXPECT_FALSE(drill_spi_failed()) << c.what;
    });
  }
  on_board(false, [](sim::stm32g431& chip, uint32_t t0) {
    mmio::set_bits(RCC->APB1RSTR1, RCC_APB1RSTR1_SPI2RST);
    EXPECT_FALSE(drill_spi_init(t0));
    expect_safe_off(chip);
    EXPECT_FALSE(drill_spi_init(t0 + 10));
  });
}

TEST(DrillSpiTransport, ATransactionPassesEveryStepAndTheDriverAnswersWellWithinTheLimit) {
  on_board(true, [](sim::stm32g431& chip, uint32_t t0) {
    wake_driver();
    chip.drv.chip.regs[0x07] = 0x5A;
    EXPECT_FALSE(drill_spi_start(0x8E00, t0 + 1));  // chip select high for 1 us only
    EXPECT_FALSE(drill_spi_failed());
    EXPECT_FALSE(drill_spi_active());
    chip.start_log();
    const uint32_t t1 = now();
    ASSERT_EQ(transact(chip, 0x8E00), 0x005A);  // read register 0x07
    EXPECT_LT(now() - t1, 80u);                 // a 32 us word, the chip-select times and the polls
    EXPECT_FALSE(drill_spi_active());
    // Chip select low, the word, the reply, chip select high: each once, in order.
    std::vector<std::string> bus;
    for (const sim::access& a : chip.log()) {
      const std::string r = chip.describe(a.address);
      if ((r == "SPI2.DR" || (r == "GPIOB.BSRR" && a.kind == sim::op::write))) {
        bus.push_back(r + (a.kind == sim::op::write ? "=" : ">") + sim::hex32(a.value));
      }
    }
    EXPECT_EQ(bus, (std::vector<std::string>{"GPIOB.BSRR=0x10000000", "SPI2.DR=0x00008E00", "SPI2.DR>0x0000005A",
                                             "GPIOB.BSRR=0x00001000"}));
    EXPECT_EQ(chip.drv.chip.transfers, 1);
    EXPECT_EQ(chip.spi2.at(0x08) & 0x1C1u, 0u);  // nothing left in SPI2
  });
}

TEST(DrillSpiTransport, RefusalsChangeNothingAndFaultsEndInTheSafeOff) {
  struct step {
    const char* what;
    std::function<bool(sim::stm32g431&, uint32_t t0)> start;  // the start's result
    bool failed;
  };
  const step cases[] = {
      {"odd parity 0x0001", [](sim::stm32g431&, uint32_t t0) { return drill_spi_start(0x0001, t0 + 5); }, false},
      {"even parity 0x0003", [](sim::stm32g431&, uint32_t t0) { return drill_spi_start(0x0003, t0 + 5); }, false},
      {"driver asleep",
       [](sim::stm32g431&, uint32_t t0) {
         mmio::write(GPIOF->BSRR, GPIO_BSRR_BR(1));
         return drill_spi_start(0x8100, t0 + 5);
       },
       false},
      {"earlier than initialisation", [](sim::stm32g431&, uint32_t t0) { return drill_spi_start(0x8100, t0 - 1); },
       false},
      {"a second start",
       [](sim::stm32g431&, uint32_t t0) { return drill_spi_start(0x8100, t0 + 5) && drill_spi_start(0x8100, t0 + 6); },
       false},
      {"receive data left",
       [](sim::stm32g431& chip, uint32_t t0) {
         chip.spi2.at(0x08) |= SPI_SR_RXNE;
         return drill_spi_start(0x8100, t0 + 5);
       },
       true},
      {"SPI error bit",
       [](sim::stm32g431& chip, uint32_t t0) {
         chip.spi2.inject_errors(0x100);  // FRE
         return drill_spi_start(0x8100, t0 + 5);
       },
       true},
  };
  for (const step& c : cases) {
    on_board(true, [&](sim::stm32g431& chip, uint32_t t0) {
      wake_driver();
      const bool accepted = std::string(c.what) == "even parity 0x0003";
      chip.start_log();
      EXPECT_EQ(c.start(chip, t0), accepted) << c.what;
      EXPECT_EQ(drill_spi_failed(), c.failed) << c.what;
      if (c.failed) {
        expect_safe_off(chip);
      } else if (!accepted && std::string(c.what) != "a second start") {
        EXPECT_FALSE(drill_spi_active()) << c.what;
        EXPECT_EQ(count(chip, sim::op::write, "GPIOB.BSRR"), 0u) << c.what;
      }
    });
  }
}

TEST(DrillSpiTransport, PollGapTakeLimitAndASleepingDriverEndInTheSafeOff) {
  struct limit {
    const char* what;
    std::function<void(sim::stm32g431&, uint32_t started)> act;
    bool fails;
  };
  const limit cases[] = {
      {"poll 30 us after the start", [](sim::stm32g431&, uint32_t s) { drill_spi_poll(s + 30); }, false},
      {"poll 31 us after the start", [](sim::stm32g431&, uint32_t s) { drill_spi_poll(s + 31); }, true},
      {"driver falls asleep",
       [](sim::stm32g431&, uint32_t s) {
         mmio::write(GPIOF->BSRR, GPIO_BSRR_BR(1));
         drill_spi_poll(s + 3);
       },
       true},
      {"reply left untaken, polled every 10 us",
       [](sim::stm32g431& chip, uint32_t s) {
         for (uint32_t t = s + 5; t <= s + 110 && !drill_spi_failed(); t += 5) {
           chip.busy(chip.us(5));
           drill_spi_poll(t);
           EXPECT_TRUE(t <= s + 100 || drill_spi_failed());
         }
       },
       true},
      {"get 101 us after the start",
       [](sim::stm32g431& chip, uint32_t s) {
         for (uint32_t t = s + 5; t <= s + 100; t += 5) {
           chip.busy(chip.us(5));
           drill_spi_poll(t);
         }
         uint16_t reply = 0;
         EXPECT_FALSE(drill_spi_get(&reply, s + 101));
       },
       true},
      {"get 100 us after the start",
       [](sim::stm32g431& chip, uint32_t s) {
         for (uint32_t t = s + 5; t <= s + 95; t += 5) {
           chip.busy(chip.us(5));
           drill_spi_poll(t);
         }
         uint16_t reply = 0;
         EXPECT_TRUE(drill_spi_get(&reply, s + 100));
       },
       false},
  };
  for (const limit& c : cases) {
    on_board(true, [&](sim::stm32g431& chip, uint32_t t0) {
      wake_driver();
      ASSERT_TRUE(drill_spi_start(0x8100, t0 + 2));
      c.act(chip, t0 + 2);
      EXPECT_EQ(drill_spi_failed(), c.fails) << c.what;
      if (c.fails) {
        expect_safe_off(chip);
      }
    });
  }
}

TEST(DrillSpiTransport, AStartLongAfterTheLastTransactionIsAccepted) {
  // 2^31 us and more after the last transaction, which a signed difference
  // reads as earlier; the idle polls keep the marks at the clock.
  for (uint32_t later : {0x80000000u, 0x80000001u, 0xF0000000u, 0x12345678u}) {
    on_board(true, [&](sim::stm32g431& chip, uint32_t) {
      wake_driver();
      ASSERT_EQ(transact(chip, 0x8100), 0);
      drill_spi_poll(now() + later - 1000);
      drill_spi_poll(now() + later);
      EXPECT_EQ(transact(chip, 0x8100, later), 0) << later;
      EXPECT_FALSE(drill_spi_failed()) << later;
    });
  }
}

// Within one pass the transport's check, once passed, is shared by its
// later calls until it moves chip select, which the check reads, or a
// safe-off runs; outside a pass, and in the next one, each call reads
// everything back.
TEST(DrillSpiTransport, WithinAPassItsCheckIsSharedUntilChipSelectMoves) {
  on_board(true, [](sim::stm32g431& chip, uint32_t t0) {
    wake_driver();
    chip.start_log();
    const auto read_backs = [&chip] { return count(chip, sim::op::read, "SPI2.CR1"); };
    EXPECT_TRUE(drill_spi_available());
    EXPECT_TRUE(drill_spi_available());
    EXPECT_EQ(read_backs(), 2u);
    uint32_t t = 0;
    ASSERT_TRUE(drill_timebase_hold(&t));
    EXPECT_TRUE(drill_spi_available());
    EXPECT_TRUE(drill_spi_available());
    ASSERT_TRUE(drill_spi_start(kReadStatus0, t0 + 2));
    EXPECT_EQ(read_backs(), 3u);
    drill_spi_poll(t0 + 3);  // chip select has moved
    EXPECT_EQ(read_backs(), 4u);
    drill_timebase_release();
    ASSERT_TRUE(drill_timebase_hold(&t));
    EXPECT_TRUE(drill_spi_available());
    EXPECT_EQ(read_backs(), 5u);
    drill_spi_abort();
    EXPECT_FALSE(drill_spi_available());
    drill_timebase_release();
  });
}

// The pass marks' rules, with the transport's check as the module that
// marks and the current module's mark taken by hand: no mark outside a
// window, and none outlives the window's end, the next window's opening or
// a safe-off.
TEST(DrillSpiTransport, NoPassMarkIsTakenOutsideAWindowOrOutlivesItsEndOrASafeOff) {
  struct ending {
    const char* what;
    void (*end)();
    uint32_t left;  // the marks it leaves
  };
  const ending endings[] = {
      {"the window's end", [] { drill_timebase_release(); }, 0u},
      {"the next window's opening",
       [] {
         uint32_t t = 0;
         EXPECT_TRUE(drill_timebase_hold(&t));
       },
       DRILL_PASS_CLOCK},
      {"a safe-off", [] { drill_spi_abort(); }, DRILL_PASS_CLOCK},
  };
  for (const ending& e : endings) {
    on_board(true, [&e](sim::stm32g431&, uint32_t) {
      wake_driver();
      EXPECT_TRUE(drill_spi_available());
      drill_pass_mark(DRILL_PASS_CURRENT);
      EXPECT_EQ(drill_pass_marks, 0u) << "outside a window, before " << e.what;
      uint32_t t = 0;
      ASSERT_TRUE(drill_timebase_hold(&t));
      EXPECT_TRUE(drill_spi_available());
      drill_pass_mark(DRILL_PASS_CURRENT);
      EXPECT_EQ(drill_pass_marks, DRILL_PASS_CLOCK | DRILL_PASS_SPI | DRILL_PASS_CURRENT) << e.what;
      e.end();
      EXPECT_EQ(drill_pass_marks, e.left) << "after " << e.what;
      drill_timebase_release();
      EXPECT_TRUE(drill_spi_failed() || drill_spi_available());
      drill_pass_mark(DRILL_PASS_CURRENT);
      EXPECT_EQ(drill_pass_marks, 0u) << "outside a window, after " << e.what;
    });
  }
}

TEST(DrillSpiTransport, SafeOffDrivesTheSafeLevelsThroughTheSetResetRegistersInItsOrder) {
  on_board(false, [](sim::stm32g431& chip, uint32_t) {
    chip.start_log();
    drill_spi_abort();  // never initialised: nothing
    EXPECT_EQ(count(chip, sim::op::write), 0u);
  });
  on_board(true, [](sim::stm32g431& chip, uint32_t t0) {
    wake_driver();
    ASSERT_TRUE(drill_spi_start(0x8100, t0 + 2));  // in the middle of a transaction
    chip.start_log();
    drill_spi_abort();
    EXPECT_EQ(writes(chip),
              (std::vector<std::string>{"RCC.AHB2ENR=0x00000023", "GPIOA.BSRR=0x07A01000", "GPIOB.BSRR=0x00030000",
                                        "GPIOF.BSRR=0x00020000", "TIM1.BDTR=0x00000080", "TIM1.CCER=0x00000000",
                                        "TIM1.CR1=0x000000E0", "SPI2.CR1=0x0000033D", "GPIOB.BSRR=0x00001000"}));
    expect_safe_off(chip);
    EXPECT_FALSE(drill_spi_start(0x8100, t0 + 10));
    chip.clear_log();
    drill_spi_abort();  // runs again
    EXPECT_EQ(count(chip, sim::op::write, "GPIOA.BSRR"), 1u);
  });
}

}  // namespace
