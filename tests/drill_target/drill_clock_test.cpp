// The 128 MHz clock on the simulated STM32G431: the switch sequence and its
// AHB /2 hold read back from the log, refused preconditions that write
// nothing, bounded waits, the latch, and the read-back check of the tree.
#include "drill_target/include/drill_clock.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"

using namespace stm32g431;
using drill_fixture::count;
using drill_fixture::writes;

namespace {

// A chip with the safe pins in place, the clock module fresh (each test runs
// in a process of its own) and SystemCoreClock at its reset value.
void on_board(const sim::stm32g431::options& o, const std::function<void(sim::stm32g431&)>& body) {
  sim::isolated([&] {
    sim::stm32g431 chip(o);
    // Set to the 16 MHz reset value so that a failed init can be seen to leave it there.
    SystemCoreClock = 16000000u;
    drill_fixture::safe_boot_pins();
    body(chip);
  });
}
// The same, with default simulator options.
void on_board(const std::function<void(sim::stm32g431&)>& body) { on_board({}, body); }

TEST(DrillClock, SwitchesThroughAhbDiv2AndHoldsItForAMicrosecond) {
  on_board([](sim::stm32g431& chip) {
    chip.start_log();
    ASSERT_TRUE(drill_clock_init());
    EXPECT_EQ(SystemCoreClock, 128000000u);
    EXPECT_EQ(chip.rcc.hclk(), 128000000u);
    // The whole write sequence, in order and with exact values; any extra, missing or reordered
    // write fails here.
    EXPECT_EQ(writes(chip),
              (std::vector<std::string>{"RCC.APB1ENR1=0x10000400", "PWR.CR1=0x00000200", "PWR.CR5=0x00000100",
                                        "FLASH.ACR=0x00040704", "RCC.PLLCFGR=0x01004032", "RCC.CR=0x01000500",
                                        "RCC.CFGR=0x00000085", "RCC.CFGR=0x00000087", "RCC.CFGR=0x0000000F"}));

    // From the read that shows the PLL selected to the write of AHB /1: at
    // least 64 HCLK cycles at 64 MHz, and the barriers after it.
    const std::vector<sim::access>& log = chip.log();
    size_t switched = 0;
    size_t div1 = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      const std::string reg = chip.describe(log[i].address);
      // switched is the first CFGR read with both bits of 0xC set; div1 ends as the last write of
      // 0xF.
      if (switched == 0 && log[i].kind == sim::op::read && reg == "RCC.CFGR" && (log[i].value & 0xCu) == 0xCu) {
        switched = i;
      }
      if (log[i].kind == sim::op::write && reg == "RCC.CFGR" && log[i].value == 0xFu) {
        div1 = i;
      }
    }
    ASSERT_GT(switched, 0u);
    ASSERT_GT(div1, switched);
    // Log times count 128 MHz cycles: 64 cycles at 64 MHz last 1 us, which is 2 × 64 = 128 of
    // them.
    EXPECT_GE(log[div1].time - log[switched].time, 2u * 64u);  // 64 cycles of 64 MHz in 128 MHz cycles
    ASSERT_GE(log.size(), div1 + 3u);
    // The DSB and the ISB must be the two entries right after the write of AHB /1.
    EXPECT_EQ(log[div1 + 1].fence, mmio::barrier::dsb);
    EXPECT_EQ(log[div1 + 2].fence, mmio::barrier::isb);
    EXPECT_TRUE(drill_clock_available());
  });
}

TEST(DrillClock, APllThatNeverLocksFailsAfter65536BarrierReadsAndStaysFailed) {
  sim::stm32g431::options o;
  // With the ready bits never reading set, the PLL never locks.
  o.ready_reads = sim::settling::never;
  on_board(o, [](sim::stm32g431& chip) {
    chip.start_log();
    EXPECT_FALSE(drill_clock_init());
    const std::vector<sim::access>& log = chip.log();
    size_t pllon = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      // pllon ends as the index of the last RCC.CR write, the one that turns the PLL on; every
      // later CR read must directly follow a DSB, and there must be exactly 65536 of them.
      if (log[i].kind == sim::op::write && chip.describe(log[i].address) == "RCC.CR") {
        pllon = i;
      }
    }
    size_t polls = 0;
    for (size_t i = pllon + 1; i < log.size(); ++i) {
      if (log[i].kind == sim::op::read && chip.describe(log[i].address) == "RCC.CR") {
        ++polls;
        EXPECT_EQ(log[i - 1].kind, sim::op::fence);
        EXPECT_EQ(log[i - 1].fence, mmio::barrier::dsb);
      }
    }
    EXPECT_EQ(polls, 65536u);
    EXPECT_EQ(writes(chip).back(), "RCC.CR=0x01000500");  // left running, not selected
    EXPECT_EQ(SystemCoreClock, 16000000u);
    // Once the failure is latched, a second call makes no access at all, not even a read.
    chip.clear_log();
    EXPECT_FALSE(drill_clock_init());
    EXPECT_TRUE(chip.log().empty());
  });
}

TEST(DrillClock, ARegulatorOrFlashThatNeverSettlesFails) {
  sim::stm32g431::options vos;
  vos.vos_settle_reads = sim::settling::never;
  sim::stm32g431::options flash;
  flash.latency_reads = sim::settling::never;
  // For either fault, init fails before PLLON is ever set, SystemCoreClock stays at 16 MHz, and
  // the failure is latched like the PLL's.
  for (const auto& o : {vos, flash}) {
    on_board(o, [](sim::stm32g431& chip) {
      EXPECT_FALSE(drill_clock_init());
      EXPECT_EQ(mmio::read(RCC->CR) & RCC_CR_PLLON, 0u);
      EXPECT_EQ(SystemCoreClock, 16000000u);
      chip.start_log();
      EXPECT_FALSE(drill_clock_init());
      EXPECT_TRUE(chip.log().empty());
    });
  }
}

TEST(DrillClock, AnyPreconditionNotMetIsALatchedRefusalThatWritesNothing) {
  struct precondition {
    const char* what;
    std::function<void()> spoil;
  };
  const precondition cases[] = {
      {"TIM2 clocked", [] { mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_TIM2EN); }},
      {"SPI2 clocked", [] { mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_SPI2EN); }},
      {"TIM1 clocked", [] { mmio::set_bits(RCC->APB2ENR, RCC_APB2ENR_TIM1EN); }},
      {"ADC12 clocked", [] { mmio::set_bits(RCC->AHB2ENR, RCC_AHB2ENR_ADC12EN); }},
      {"DMA1 clocked", [] { mmio::set_bits(RCC->AHB1ENR, RCC_AHB1ENR_DMA1EN); }},
      {"DMA2 clocked", [] { mmio::set_bits(RCC->AHB1ENR, RCC_AHB1ENR_DMA2EN); }},
      {"DMAMUX1 clocked", [] { mmio::set_bits(RCC->AHB1ENR, RCC_AHB1ENR_DMAMUX1EN); }},
      {"PWR held in reset", [] { mmio::set_bits(RCC->APB1RSTR1, RCC_APB1RSTR1_PWRRST); }},
      {"SysTick running",
       [] {
         // LOAD first, then CTRL bit 0, which starts the counter.
         mmio::write(cortex_m::SysTick->LOAD, 1000u);
         mmio::write(cortex_m::SysTick->CTRL, 1u);
       }},
      {"HSE on", [] { mmio::set_bits(RCC->CR, RCC_CR_HSEON); }},
      {"PLL on", [] { mmio::set_bits(RCC->CR, RCC_CR_PLLON); }},
      {"AHB prescaler", [] { mmio::set_bits(RCC->CFGR, 0x80u); }},
      {"APB2 prescaler", [] { mmio::set_bits(RCC->CFGR, 0x2000u); }},
      {"DRVOFF low", [] { mmio::write(GPIOA->BSRR, GPIO_BSRR_BR(12)); }},
      {"nSLEEP high", [] { mmio::write(GPIOF->BSRR, GPIO_BSRR_BS(1)); }},
      {"drive pin an input", [] { mmio::clear_bits(GPIOB->MODER, 0x3u); }},
      {"GPIOF clock off", [] { mmio::clear_bits(RCC->AHB2ENR, RCC_AHB2ENR_GPIOFEN); }},
  };
  for (const precondition& c : cases) {
    on_board([&](sim::stm32g431& chip) {
      c.spoil();
      for (int i = 0; i < 3; ++i) {  // warm up the ready bits the spoiling started
        (void)mmio::read(RCC->CR);
      }
      chip.start_log();
      // The refusal comes before any write, and the repeat call makes no access, so the refusal is
      // latched.
      EXPECT_FALSE(drill_clock_init()) << c.what;
      EXPECT_EQ(count(chip, sim::op::write), 0u) << c.what;
      chip.clear_log();
      EXPECT_FALSE(drill_clock_init()) << c.what;
      EXPECT_TRUE(chip.log().empty()) << c.what;
    });
  }
}

TEST(DrillClock, ASecondCallOnlyReverifiesAndAPinOutOfLevelIsNotLatched) {
  on_board([](sim::stm32g431& chip) {
    ASSERT_TRUE(drill_clock_init());
    chip.start_log();
    // After a success, a second call only re-checks and writes nothing.
    EXPECT_TRUE(drill_clock_init());
    EXPECT_EQ(count(chip, sim::op::write), 0u);
    // Pulling DRVOFF low makes the next call refuse without writing, but this refusal is not
    // latched: setting the pin high again lets the check pass.
    mmio::write(GPIOA->BSRR, GPIO_BSRR_BR(12));
    chip.clear_log();
    EXPECT_FALSE(drill_clock_init());
    EXPECT_EQ(count(chip, sim::op::write), 0u);
    mmio::write(GPIOA->BSRR, GPIO_BSRR_BS(12));
    EXPECT_TRUE(drill_clock_init());
  });
}

TEST(DrillClock, AvailabilityNeedsEveryPartOfTheTree) {
  struct spoiler {
    const char* what;
    std::function<void()> spoil;
  };
  // Each case breaks one part of a tree that came up correctly, and availability alone must then
  // report false.
  const spoiler cases[] = {
      {"SystemCoreClock", [] { SystemCoreClock = 127999999u; }},
      {"R1MODE (boost)", [] { mmio::clear_bits(PWR->CR5, PWR_CR5_R1MODE); }},
      {"range 2", [] { mmio::modify(PWR->CR1, PWR_CR1_VOS_Msk, 2u << PWR_CR1_VOS_Pos); }},
      {"low-power regulator", [] { mmio::set_bits(PWR->CR1, PWR_CR1_LPR); }},
      {"PWR clock", [] { mmio::clear_bits(RCC->APB1ENR1, RCC_APB1ENR1_PWREN); }},
      {"PWR reset", [] { mmio::set_bits(RCC->APB1RSTR1, RCC_APB1RSTR1_PWRRST); }},
      {"flash latency", [] { mmio::modify(FLASH->ACR, FLASH_ACR_LATENCY_Msk, 5u); }},
      {"flash prefetch", [] { mmio::clear_bits(FLASH->ACR, FLASH_ACR_PRFTEN); }},
      {"PLL configuration", [] { mmio::write(RCC->PLLCFGR, DRILL_PLL_CONFIG | (1u << 16)); }},
      {"APB1 prescaler", [] { mmio::set_bits(RCC->CFGR, 0x400u); }},
      {"HSE on", [] { mmio::set_bits(RCC->CR, RCC_CR_HSEON); }},
  };
  for (const spoiler& c : cases) {
    on_board([&](sim::stm32g431&) {
      // Init must succeed first, so only the spoiled part can make availability fail.
      ASSERT_TRUE(drill_clock_init());
      ASSERT_TRUE(drill_clock_available());
      c.spoil();
      for (int i = 0; i < 3; ++i) {  // let a written latency or regulator settle
        (void)mmio::read(FLASH->ACR);
        (void)mmio::read(RCC->CR);
      }
      EXPECT_FALSE(drill_clock_available()) << c.what;
    });
  }
}

}  // namespace
