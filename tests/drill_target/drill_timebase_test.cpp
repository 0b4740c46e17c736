// The microsecond timebase and the SysTick wake-up on the simulated STM32G431.
#include "drill_target/include/drill_timebase.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"

using namespace stm32g431;
using drill_fixture::count;

namespace {

// Each body runs in an isolated process on a fresh simulated chip whose SystemCoreClock starts at
// 16 MHz, with the boot pins made safe and the clock tree brought up first; `pwm_stage` also
// brings up the PWM stage, without which drill_timebase_init refuses.
void on_board(bool pwm_stage, const std::function<void(sim::stm32g431&)>& body) {
  sim::isolated([&] {
    sim::stm32g431 chip;
    SystemCoreClock = 16000000u;
    drill_fixture::safe_boot_pins();
    ASSERT_TRUE(drill_clock_init());
    if (pwm_stage) {
      ASSERT_TRUE(drill_pwm_stage_init());
    }
    body(chip);
  });
}

// Three boards must each refuse init and log no write: one without the PWM stage, one whose
// SysTick already runs with a reload of 999, and one whose TIM2 clock is already enabled.
TEST(DrillTimebase, InitIsRefusedWithoutAWriteBeforeThePwmStageOrWithSysTickRunning) {
  on_board(false, [](sim::stm32g431& chip) {
    chip.start_log();
    EXPECT_FALSE(drill_timebase_init());
    EXPECT_EQ(count(chip, sim::op::write), 0u);
  });
  on_board(true, [](sim::stm32g431& chip) {
    mmio::write(cortex_m::SysTick->LOAD, 999u);
    mmio::write(cortex_m::SysTick->CTRL, 1u);
    chip.start_log();
    EXPECT_FALSE(drill_timebase_init());
    EXPECT_EQ(count(chip, sim::op::write), 0u);
  });
  on_board(true, [](sim::stm32g431& chip) {
    mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_TIM2EN);
    chip.start_log();
    EXPECT_FALSE(drill_timebase_init());
    EXPECT_EQ(count(chip, sim::op::write), 0u);
  });
}

TEST(DrillTimebase, CountsMicrosecondsAndWakesOncePerMillisecondAtTheLowestPriority) {
  on_board(true, [](sim::stm32g431& chip) {
    uint32_t t0 = 0;
    EXPECT_FALSE(drill_timebase_get(&t0));  // not yet started
    ASSERT_TRUE(drill_timebase_init());
    EXPECT_FALSE(drill_timebase_get(nullptr));
    // Exception 15 is SysTick on a Cortex-M core; 0xF0 is the lowest-priority value this check
    // expects.
    EXPECT_EQ(chip.core.priority(15), 0xF0u);
    const uint32_t wakeups = drill_debug_tick_wakeups;
    ASSERT_TRUE(drill_timebase_get(&t0));
    chip.busy(chip.ms(1));
    uint32_t t1 = 0;
    ASSERT_TRUE(drill_timebase_get(&t1));
    // One simulated millisecond must read as 1000 counts within two, so the counter advances once
    // a microsecond.
    EXPECT_NEAR(t1 - t0, 1000u, 2u);
    // drill_debug_tick_wakeups must rise by exactly one over that millisecond.
    EXPECT_EQ(drill_debug_tick_wakeups - wakeups, 1u);
    // A wrap leaves COUNTFLAG set, which the check ignores; and the check
    // reads CTRL before any TIM2 register.
    chip.busy(chip.ms(1));
    chip.start_log();
    ASSERT_TRUE(drill_timebase_get(&t1));
    const std::vector<sim::access>& log = chip.log();
    // Index 0 doubles as "not found", so the EXPECT_GT below also requires that the CSR read is
    // not the first logged access.
    size_t ctrl = 0;
    size_t first_tim2 = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      const std::string reg = chip.describe(log[i].address);
      if (reg == "CORE.SYST_CSR" && ctrl == 0u) {
        ctrl = i;
        EXPECT_NE(log[i].value & cortex_m::SysTick_CTRL_COUNTFLAG, 0u);
      }
      if (reg.compare(0, 5, "TIM2.") == 0 && first_tim2 == 0u) {
        first_tim2 = i;
      }
    }
    EXPECT_GT(ctrl, 0u);
    EXPECT_LT(ctrl, first_tim2);
    // Only a single CSR read is allowed per reading.
    EXPECT_EQ(count(chip, sim::op::read, "CORE.SYST_CSR"), 1u);
    chip.clear_log();
    EXPECT_TRUE(drill_timebase_init());  // only re-verifies
    EXPECT_EQ(count(chip, sim::op::write), 0u);
  });
}

// CNT is forced four counts short of the wrap; 10 us later the reading is smaller, yet unsigned
// subtraction still gives the time between, e.g. 0x00000006 - 0xFFFFFFFC = 10.
TEST(DrillTimebase, ReadingsAcrossTheWrapDifferByTheTimeBetween) {
  on_board(true, [](sim::stm32g431& chip) {
    ASSERT_TRUE(drill_timebase_init());
    mmio::write(TIM2->CNT, 0xFFFFFFFCu);
    uint32_t before = 0;
    uint32_t after = 0;
    ASSERT_TRUE(drill_timebase_get(&before));
    chip.busy(chip.us(10));
    ASSERT_TRUE(drill_timebase_get(&after));
    EXPECT_LT(after, before);  // wrapped
    EXPECT_GE(after - before, 10u);
    EXPECT_LT(after - before, 20u);
  });
}

// Each case changes one register or the clock after a good init; from then on every reading and
// every init must fail.
TEST(DrillTimebase, AChangedRegisterMakesEveryReadingFail) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"TIM2 stopped", [] { mmio::write(TIM2->CR1, 0u); }},
      {"TIM2 prescaler", [] { mmio::write(TIM2->PSC, 63u); }},
      {"TIM2 interrupt", [] { mmio::write(TIM2->DIER, 1u); }},
      {"TIM2 auto-reload", [] { mmio::write(TIM2->ARR, 0xFFFFu); }},
      {"SysTick reload", [] { mmio::write(cortex_m::SysTick->LOAD, 15999u); }},
      {"SysTick interrupt off", [] { mmio::write(cortex_m::SysTick->CTRL, 5u); }},
      {"TIM2 held in reset", [] { mmio::set_bits(RCC->APB1RSTR1, RCC_APB1RSTR1_TIM2RST); }},
      {"clock tree", [] { SystemCoreClock = 64000000u; }},
  };
  for (const auto& c : cases) {
    on_board(true, [&](sim::stm32g431&) {
      ASSERT_TRUE(drill_timebase_init());
      c.second();
      // A sentinel that a failed reading must leave untouched.
      uint32_t now = 12345;
      EXPECT_FALSE(drill_timebase_get(&now)) << c.first;
      EXPECT_EQ(now, 12345u) << c.first;
      EXPECT_FALSE(drill_timebase_init()) << c.first;
    });
  }
}

}  // namespace
