// The diagnostics runtime and the output-off pins on the simulated lamp
// board with its three PCA9956B. Each test runs in a process of its own: the
// runtime is the image's one instance and runs once per boot.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "lamp_target/include/lamp_diagnostic_runtime.h"
#include "lamp_target/include/lamp_i2c.h"
#include "lamp_target/include/lamp_output_pins.h"
#include "tests/lamp_target/lamp_board.h"
#include "tests/lamp_target/lit_frame.h"
#include "tools/sim/isolated.h"

namespace {

using lamp_board::kCr2;
using namespace stm32g030;

class LampDiagnosticRuntime : public lamp_board::fixture {
 protected:
  void boot() {
    board_safe();
    lamp_i2c_pins_init();
    lamp_i2c_clock_init();
    lamp_diagnostic_runtime_init(now());
  }
  // The main loop does not sleep while the runtime needs polling: its passes
  // follow each other closely.
  void pass() { mcu.busy(mcu.us(20)); }
  void poll() {
    pass();
    lamp_diagnostic_runtime_poll(now());
  }
  // Polls as the main loop does until the runtime is in `s`.
  bool poll_until(lamp_diag_state s) {
    for (int i = 0; i < 20000 && lamp_diagnostic_runtime_state() != s; ++i) {
      poll();
    }
    return lamp_diagnostic_runtime_state() == s;
  }
  void boot_to_reading() {
    boot();
    ASSERT_TRUE(poll_until(LDR_READING));
  }
  // The guard's frame handed over on the first pass that can take it.
  void take(lg_guard& g, const lamp_current_profile& p) {
    bool taken = false;
    for (int i = 0; i < 2000 && !taken; ++i) {
      poll();
      lit_frame::fresh(g, now());
      taken = lamp_diagnostic_runtime_prepare_frame(&g, &p, now());
    }
    ASSERT_TRUE(taken);
    ASSERT_EQ(lamp_diagnostic_runtime_state(), LDR_FRAME_STAGING);
  }
  // The frame taken and the staging polled until it ends; the guard stays
  // fresh throughout and `meanwhile` runs before each poll of the staging.
  void stage(lg_guard& g, const lamp_current_profile& p, const std::function<void(int)>& meanwhile = {}) {
    take(g, p);
    for (int i = 0; i < 20000 && lamp_diagnostic_runtime_state() == LDR_FRAME_STAGING; ++i) {
      pass();
      lit_frame::fresh(g, now());
      if (meanwhile) {
        meanwhile(i);
      }
      lamp_diagnostic_runtime_poll(now());
    }
  }
  bool pb9_high() { return mcu.gpiob.level(9); }
  // The four controls as the pins drive them: PA4 and PA11 low, PA7 high,
  // PB9 low.
  bool pins_off() {
    return mcu.gpioa.drives(4) && !mcu.gpioa.output_level(4) && mcu.gpioa.drives(7) && mcu.gpioa.output_level(7) &&
           mcu.gpioa.drives(11) && !mcu.gpioa.output_level(11) && mcu.gpiob.drives(9) && !mcu.gpiob.output_level(9);
  }
};

TEST_F(LampDiagnosticRuntime, BootsThroughResetAndDarkInitialisationToContinuousReading) {
  sim::isolated([&] {
    record_transfers();
    boot();
    const uint32_t t = now();
    pca_async_snapshot s{};
    // Polls 1 ms apart: the reset is held 3 ms, then released for 3 ms.
    for (uint32_t ms = 1; ms <= 6; ++ms) {
      mcu.busy(mcu.ms(1));
      lamp_diagnostic_runtime_poll(now());
      ASSERT_EQ(now() - t, ms);
      const lamp_diag_state want = ms < 3 ? LDR_RESET_HOLD : ms < 6 ? LDR_RESET_RECOVERY : LDR_CONFIGURING;
      EXPECT_EQ(lamp_diagnostic_runtime_state(), want) << ms;
      EXPECT_EQ(pb9_high(), ms >= 3) << ms;
      EXPECT_EQ(lamp_output_pins_read_off(), ms < 3 ? LAMP_OFF_ALL : 7u) << ms;
      EXPECT_EQ(lamp_diagnostic_runtime_needs_poll(), ms == 6) << ms;
      EXPECT_EQ(steps.empty(), ms < 6) << ms;
      EXPECT_FALSE(lamp_diagnostic_runtime_get(now(), &s));
    }
    ASSERT_TRUE(poll_until(LDR_READING));
    EXPECT_LE(now() - t, 6u + 500u);

    // Every register of every chip written and read back in order, the
    // chip's next write at least two ticks after its MODE1; the scan follows.
    const std::vector<lamp_board::bus_step> dark = lamp_board::register_programme([](size_t, uint32_t) { return 0u; });
    ASSERT_GT(steps.size(), dark.size());
    EXPECT_TRUE(std::vector<lamp_board::bus_step>(steps.begin(), steps.begin() + dark.size()) == dark);
    for (size_t chip = 0; chip < 3; ++chip) {
      const size_t read = lamp_board::mode1_read(chip);
      EXPECT_GE(step_ms[read + 1] - step_ms[read], 2u) << chip;
    }
    EXPECT_EQ(steps.back().value, 0x00012000u | 0x15 << 1);  // the scan's first read in the same poll

    uint32_t sequence = 0;
    for (int i = 0; i < 3000 && sequence < 3; ++i) {
      poll();
      if (lamp_diagnostic_runtime_get(now(), &s)) {
        EXPECT_EQ(s.sequence, sequence + 1);
        sequence = s.sequence;
      }
    }
    EXPECT_EQ(sequence, 3u);
    EXPECT_EQ(lamp_diagnostic_runtime_state(), LDR_READING);
    EXPECT_TRUE(lamp_diagnostic_runtime_needs_poll());
    EXPECT_EQ(lamp_output_pins_read_off(), 7u);
    EXPECT_FALSE(lamp_diagnostic_runtime_frame_ready(now()));
  });
}

TEST_F(LampDiagnosticRuntime, BetweenPollsTheScanMovesOnWheneverTheBusHasSomethingForIt) {
  sim::isolated([&] {
    boot_to_reading();
    // Full polls 1 ms apart and, between them, a step wherever the bus is
    // due: the scan runs at the pace of its bus, not of the polls.
    pca_async_snapshot s{};
    uint32_t cycles = 0;
    uint32_t first = 0;
    int idle_steps = 0;
    const sim::cycles start = mcu.now();
    while (cycles < 4u && mcu.now() - start < mcu.ms(100)) {
      const uint32_t tick = now();
      lamp_diagnostic_runtime_poll(tick);
      while (now() == tick) {
        mcu.busy(mcu.us(5));
        const uint32_t isr = mmio::read(I2C1->ISR);
        if (!lamp_diagnostic_runtime_due()) {
          // A byte on the wire and nothing for the transfer yet.
          EXPECT_NE(isr & I2C_ISR_BUSY, 0u);
          EXPECT_EQ(isr & (I2C_ISR_TXIS | I2C_ISR_TC | I2C_ISR_RXNE | I2C_ISR_STOPF), 0u);
          ++idle_steps;
          continue;
        }
        lamp_diagnostic_runtime_advance(now());
        if (lamp_diagnostic_runtime_get(now(), &s)) {
          first = cycles == 0u ? s.sequence : first;
          ++cycles;
          EXPECT_LE(s.completed_ms - s.first_read_ms, 12u);  // 24 reads of about 430 us on the wire
        }
      }
    }
    EXPECT_EQ(cycles, 4u);
    EXPECT_GT(idle_steps, 0);
    EXPECT_EQ(lamp_diagnostic_runtime_state(), LDR_READING);

    // A step is no poll: the gap between polls still counts.
    const uint32_t last = now();
    while (now() - last <= 5u) {
      mcu.busy(mcu.us(50));
      if (lamp_diagnostic_runtime_due()) {
        lamp_diagnostic_runtime_advance(now());
      }
    }
    lamp_diagnostic_runtime_poll(now());
    EXPECT_EQ(lamp_diagnostic_runtime_state(), LDR_FAULT);
    EXPECT_FALSE(lamp_diagnostic_runtime_due());
  });
}

struct fault_case {
  const char* what;
  std::function<void(sim::stm32g030&, sim::lamp_pca9956b_bank&)> before_boot;
  lamp_diag_state provoke_in;
  std::function<void(sim::stm32g030&, sim::lamp_pca9956b_bank&)> provoke;
  uint32_t off_mask;  // read back once the fault holds
};

void nothing(sim::stm32g030&, sim::lamp_pca9956b_bank&) {}

const fault_case kFaults[] = {
    {"SDA held low at boot",
     [](sim::stm32g030& mcu, sim::lamp_pca9956b_bank&) { mcu.gpiob.set_board(7, sim::stm32_gpio::board::drive_low); },
     LDR_FAULT, nothing, LAMP_OFF_ALL},
    {"a second initialisation", nothing, LDR_RESET_RECOVERY,
     [](sim::stm32g030& mcu, sim::lamp_pca9956b_bank&) {
       lamp_diagnostic_runtime_init(uint32_t(mcu.now() / mcu.ms(1)));
     },
     LAMP_OFF_ALL},
    {"a poll 6 ms late while the reset is held", nothing, LDR_RESET_HOLD,
     [](sim::stm32g030& mcu, sim::lamp_pca9956b_bank&) { mcu.busy(mcu.ms(6)); }, LAMP_OFF_ALL},
    {"the reset released by someone else", nothing, LDR_RESET_HOLD,
     [](sim::stm32g030&, sim::lamp_pca9956b_bank&) { mmio::write(stm32g030::GPIOB->BSRR, stm32g030::GPIO_BSRR_BS(9)); },
     LAMP_OFF_ALL},
    {"a chip that stops acknowledging", nothing, LDR_READING,
     [](sim::stm32g030&, sim::lamp_pca9956b_bank& bank) { bank.at(0x19).nack_at = bank.at(0x19).acks + 1; },
     LAMP_OFF_ALL},
    {"the output enable pulled low from outside", nothing, LDR_READING,
     [](sim::stm32g030& mcu, sim::lamp_pca9956b_bank&) { mcu.gpioa.force(7, false); }, LAMP_OFF_ALL & ~LAMP_OFF_OE},
    {"the LED supply requested by someone else", nothing, LDR_CONFIGURING,
     [](sim::stm32g030&, sim::lamp_pca9956b_bank&) { mmio::write(stm32g030::GPIOA->BSRR, stm32g030::GPIO_BSRR_BS(4)); },
     LAMP_OFF_ALL},
    {"the watchdog output remapped", nothing, LDR_READING,
     [](sim::stm32g030&, sim::lamp_pca9956b_bank&) {
       mmio::set_bits(stm32g030::SYSCFG->CFGR1, stm32g030::SYSCFG_CFGR1_PA11_RMP);
     },
     LAMP_OFF_ALL},
};

// Whatever the fault, the runtime latches it, every output control goes to
// its off level and stays there, and nothing more reaches the bus.
TEST_F(LampDiagnosticRuntime, AnyFaultLatchesWithEveryOutputOffAndTheBusSilent) {
  for (const fault_case& c : kFaults) {
    SCOPED_TRACE(c.what);
    sim::isolated([&] {
      c.before_boot(mcu, bank);
      boot();
      ASSERT_TRUE(poll_until(c.provoke_in));
      c.provoke(mcu, bank);
      for (int i = 0; i < 100 && lamp_diagnostic_runtime_state() != LDR_FAULT; ++i) {
        poll();
      }
      ASSERT_EQ(lamp_diagnostic_runtime_state(), LDR_FAULT);
      mcu.start_log();
      for (int i = 0; i < 50; ++i) {
        poll();
        mmio::write(stm32g030::GPIOB->BSRR, stm32g030::GPIO_BSRR_BS(9));  // undone by the next poll
      }
      poll();
      for (const sim::access& a : mcu.log()) {
        EXPECT_FALSE(a.kind == sim::op::write && a.address == kCr2);
      }
      EXPECT_TRUE(pins_off());
      EXPECT_EQ(lamp_output_pins_read_off(), c.off_mask);
      EXPECT_FALSE(lamp_diagnostic_runtime_needs_poll());
      EXPECT_TRUE(lamp_i2c_owner_idle());
      pca_async_snapshot s{};
      EXPECT_FALSE(lamp_diagnostic_runtime_get(now(), &s));
      lg_guard g = lit_frame::guard(now());
      const lamp_current_profile p = lit_frame::profile();
      EXPECT_FALSE(lamp_diagnostic_runtime_prepare_frame(&g, &p, now()));
    });
  }
}

TEST_F(LampDiagnosticRuntime, AChipThatDoesNotAcknowledgeCutsTheBus) {
  sim::isolated([&] {
    bank.at(0x65).present = false;
    boot();
    ASSERT_TRUE(poll_until(LDR_FAULT));
    EXPECT_EQ(mcu.i2c1.cr1(), 0u);
    EXPECT_FALSE(lamp_i2c_clock_available());
    EXPECT_FALSE(pb9_high());
  });
}

TEST_F(LampDiagnosticRuntime, StagesTheGuardsFrameWithTheScanPausedThenReadsAgain) {
  sim::isolated([&] {
    boot_to_reading();
    lg_guard g = lit_frame::guard(now());
    const lamp_current_profile p = lit_frame::profile();
    // Only between two scan cycles: until then the bus is the scan's.
    poll();
    EXPECT_FALSE(lamp_diagnostic_runtime_prepare_frame(&g, &p, now()));
    stage(g, p);
    ASSERT_EQ(lamp_diagnostic_runtime_state(), LDR_READING);
    EXPECT_TRUE(lamp_diagnostic_runtime_frame_ready(now()));
    for (uint32_t c = 0; c < LAMP_FRAME_CHANNELS; ++c) {
      const sim::pca9956b_target& chip = bank.chips[c / 24];
      EXPECT_EQ(chip.chip.pwm(c % 24), c + 1) << c;
      EXPECT_EQ(chip.chip.iref(c % 24), 0x80 + c) << c;
    }
    EXPECT_TRUE(mcu.gpioa.output_level(7));  // loaded, never lit

    // The scan resumes from its first read.
    pca_async_snapshot s{};
    bool snapshot = false;
    for (int i = 0; i < 3000 && !snapshot; ++i) {
      poll();
      lit_frame::fresh(g, now());
      snapshot = lamp_diagnostic_runtime_get(now(), &s);
    }
    EXPECT_TRUE(snapshot);
    EXPECT_FALSE(lamp_diagnostic_runtime_frame_ready(now()));  // no longer polled
    EXPECT_EQ(lamp_diagnostic_runtime_state(), LDR_READING);
  });
}

// Full polls 1 ms apart and a step wherever the bus is due between them, as
// the main loop makes them: the staging runs at the pace of its bus, but a
// step starts no transfer, so a frame that changes while one is on the wire
// has no other begun before the fault.
TEST_F(LampDiagnosticRuntime, BetweenPollsAStagingMovesOnButStartsNoTransfer) {
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change ? "the frame changed" : "the frame kept");
    sim::isolated([&] {
      boot_to_reading();
      lg_guard g = lit_frame::guard(now());
      const lamp_current_profile p = lit_frame::profile();
      take(g, p);
      const uint32_t begun = now();
      const uint32_t until = change ? 50u : 500u;  // the change comes well into the staging
      while (lamp_diagnostic_runtime_state() == LDR_FRAME_STAGING && now() - begun < until) {
        const uint32_t tick = now();
        lit_frame::fresh(g, tick);
        lamp_diagnostic_runtime_poll(tick);
        while (now() == tick) {
          mcu.busy(mcu.us(5));
          if (lamp_diagnostic_runtime_due()) {
            lamp_diagnostic_runtime_advance(now());
          }
        }
      }
      if (!change) {
        // A poll each millisecond alone would take four of them a register.
        EXPECT_EQ(lamp_diagnostic_runtime_state(), LDR_READING);
        EXPECT_LE(now() - begun, 250u);
        EXPECT_EQ(bank.at(0x65).chip.pwm(12), 61);
        return;
      }
      while ((mmio::read(I2C1->ISR) & I2C_ISR_BUSY) == 0u) {
        mcu.busy(mcu.us(5));
        if (lamp_diagnostic_runtime_due()) {
          lamp_diagnostic_runtime_advance(now());
        }
      }
      g.pwm[30] = static_cast<uint8_t>(g.pwm[30] + 1u);
      mcu.start_log();
      const uint32_t changed = now();
      while (lamp_diagnostic_runtime_state() == LDR_FRAME_STAGING && now() - changed < 4u) {
        mcu.busy(mcu.us(5));
        lit_frame::fresh(g, now());
        if (lamp_diagnostic_runtime_due()) {
          lamp_diagnostic_runtime_advance(now());
        }
      }
      EXPECT_EQ(lamp_diagnostic_runtime_state(), LDR_FAULT);
      EXPECT_TRUE(pins_off());
      int begun_after = 0;  // a read's repeated START turns the bus round, it begins nothing
      for (const sim::access& a : mcu.log()) {
        begun_after += a.kind == sim::op::write && a.address == kCr2 && (a.value & I2C_CR2_START) != 0u &&
                       (a.value & I2C_CR2_RD_WRN) == 0u;
      }
      EXPECT_EQ(begun_after, 0);
    });
  }
}

struct broken_staging {
  const char* what;
  std::function<void(lg_guard&)> change;
};

const broken_staging kBroken[] = {
    {"a new level", [](lg_guard& g) { g.pwm[30] = static_cast<uint8_t>(g.pwm[30] + 1u); }},
    {"the hand gone", [](lg_guard& g) { g.inputs.infrared_hand_present = false; }},
    {"the run over", [](lg_guard& g) { g.run_started_ms -= lit_frame::kRunMs; }},
};

TEST_F(LampDiagnosticRuntime, AGuardChangeDuringStagingLatchesTheFault) {
  for (const broken_staging& c : kBroken) {
    SCOPED_TRACE(c.what);
    sim::isolated([&] {
      boot_to_reading();
      lg_guard g = lit_frame::guard(now());
      const lamp_current_profile p = lit_frame::profile();
      stage(g, p, [&](int i) {
        if (i == 400) {
          c.change(g);
        }
      });
      EXPECT_EQ(lamp_diagnostic_runtime_state(), LDR_FAULT);
      EXPECT_TRUE(pins_off());
      EXPECT_FALSE(lamp_diagnostic_runtime_frame_ready(now()));
    });
  }
}

}  // namespace
