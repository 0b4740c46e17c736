// The blanked PWM stage and its sampling trigger on the simulated STM32G431.
#include "drill_target/include/drill_pwm_stage.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"

using namespace stm32g431;
using drill_fixture::count;
using drill_fixture::writes;

namespace {

// A fresh PWM stage (a process of its own) on a board at 128 MHz.
void on_board(const std::function<void(sim::stm32g431&)>& body) {
  sim::isolated([&] {
    sim::stm32g431 chip;
    SystemCoreClock = 16000000u;
    drill_fixture::safe_boot_pins();
    ASSERT_TRUE(drill_clock_init());
    body(chip);
  });
}

std::vector<uint32_t> compares() { return {mmio::read(TIM1->CCR1), mmio::read(TIM1->CCR2), mmio::read(TIM1->CCR3)}; }

TEST(DrillPwmStage, InitIsRefusedWithoutAWriteUnlessClockPinsAndTim1AreUntouched) {
  struct precondition {
    const char* what;
    std::function<void()> spoil;
  };
  const precondition cases[] = {
      {"clock", [] { SystemCoreClock = 16000000u; }},
      {"driver awake", [] { mmio::write(GPIOF->BSRR, GPIO_BSRR_BS(1)); }},
      {"drive pin high", [] { mmio::write(GPIOB->BSRR, GPIO_BSRR_BS(0)); }},
      {"TIM1 already clocked", [] { mmio::set_bits(RCC->APB2ENR, RCC_APB2ENR_TIM1EN); }},
  };
  for (const precondition& c : cases) {
    on_board([&](sim::stm32g431& chip) {
      c.spoil();
      chip.start_log();
      EXPECT_FALSE(drill_pwm_stage_init()) << c.what;
      EXPECT_EQ(count(chip, sim::op::write), 0u) << c.what;
    });
  }
  on_board([](sim::stm32g431& chip) {
    mmio::set_bits(RCC->APB2RSTR, RCC_APB2RSTR_TIM1RST);
    chip.start_log();
    EXPECT_FALSE(drill_pwm_stage_init());
    EXPECT_EQ(writes(chip), std::vector<std::string>{"RCC.APB2ENR=0x00000800"});  // the clock stays on
  });
}

TEST(DrillPwmStage, InitConfiguresTheBlankedStageInItsOrderAndThenOnlyReverifies) {
  on_board([](sim::stm32g431& chip) {
    chip.start_log();
    ASSERT_TRUE(drill_pwm_stage_init());
    EXPECT_EQ(writes(chip, "TIM1"),
              (std::vector<std::string>{
                  "TIM1.CR1=0x00000000",  "TIM1.CCER=0x00000000", "TIM1.BDTR=0x00000000",  "TIM1.DIER=0x00000000",
                  "TIM1.CR2=0x00000000",  "TIM1.SMCR=0x00000000", "TIM1.PSC=0x00000007",   "TIM1.ARR=0x00000190",
                  "TIM1.RCR=0x00000000",  "TIM1.CNT=0x00000000",  "TIM1.CCR1=0x00000000",  "TIM1.CCR2=0x00000000",
                  "TIM1.CCR3=0x00000000", "TIM1.CCR4=0x00000000", "TIM1.CCMR1=0x00006868", "TIM1.CCMR2=0x00000068",
                  "TIM1.BDTR=0x00000080", "TIM1.CR1=0x000000E0",  "TIM1.EGR=0x00000001",   "TIM1.SR=0x00000000"}));
    EXPECT_EQ(writes(chip, "RCC"), (std::vector<std::string>{"RCC.APB2ENR=0x00000800", "RCC.APB2RSTR=0x00000800",
                                                             "RCC.APB2RSTR=0x00000000"}));
    EXPECT_FALSE(chip.tim1.running());
    chip.clear_log();
    EXPECT_TRUE(drill_pwm_stage_init());
    EXPECT_EQ(count(chip, sim::op::write), 0u);
  });
}

TEST(DrillPwmStage, DutiesRoundToTheNearestCompareWithinTheBand) {
  on_board([](sim::stm32g431&) {
    ASSERT_TRUE(drill_pwm_stage_init());
    struct example {
      uint16_t duty;
      uint32_t compare;  // 0: refused
    };
    const example cases[] = {{2703, 0}, {2704, 17}, {32768, 200}, {62831, 383}, {62832, 0}, {0, 0}, {65535, 0}};
    for (const example& e : cases) {
      const std::vector<uint32_t> before = compares();
      const bool ok = drill_pwm_stage_write(e.duty, e.duty, e.duty);
      EXPECT_EQ(ok, e.compare != 0u) << e.duty;
      EXPECT_EQ(compares(), e.compare != 0u ? std::vector<uint32_t>(3, e.compare) : before) << e.duty;
    }
    // One bad duty of three leaves all three compares as they were.
    ASSERT_TRUE(drill_pwm_stage_write(10000, 20000, 30000));
    const std::vector<uint32_t> before = compares();
    EXPECT_EQ(before, (std::vector<uint32_t>{61, 122, 183}));
    EXPECT_FALSE(drill_pwm_stage_write(20000, 62832, 20000));
    EXPECT_FALSE(drill_pwm_stage_write(2703, 20000, 20000));
    EXPECT_EQ(compares(), before);
  });
}

TEST(DrillPwmStage, TheStageIsAvailableOnlyBlankedWithTheDriverAsleep) {
  on_board([](sim::stm32g431&) {
    EXPECT_FALSE(drill_pwm_stage_available());  // not yet owned
    ASSERT_TRUE(drill_pwm_stage_init());
    mmio::write(GPIOF->BSRR, GPIO_BSRR_BS(1));
    EXPECT_FALSE(drill_pwm_stage_available());
    EXPECT_FALSE(drill_pwm_stage_write(20000, 20000, 20000));
    mmio::write(GPIOF->BSRR, GPIO_BSRR_BR(1));
    EXPECT_TRUE(drill_pwm_stage_available());
    mmio::set_bits(TIM1->CCER, 1u);
    EXPECT_FALSE(drill_pwm_stage_available());
  });
}

TEST(DrillPwmStage, SamplingArmsOnceStartsFromZeroPausesAndAbortsForGood) {
  on_board([](sim::stm32g431& chip) {
    EXPECT_FALSE(drill_pwm_sampling_arm());  // no stage yet
    ASSERT_TRUE(drill_pwm_stage_init());
    ASSERT_TRUE(drill_pwm_sampling_arm());
    EXPECT_FALSE(drill_pwm_stage_available());
    EXPECT_FALSE(drill_pwm_sampling_arm());
    EXPECT_EQ(mmio::read(TIM1->CR2), 0x700000u);

    mmio::write(GPIOF->BSRR, GPIO_BSRR_BS(1));  // the driver may be awake while sampling
    ASSERT_TRUE(drill_pwm_sampling_start());
    EXPECT_FALSE(drill_pwm_sampling_start());  // already running
    chip.busy(chip.us(120));
    EXPECT_EQ(chip.tim1.trgo2_pulses(), 3u);  // at 12.5, 62.5 and 112.5 us
    EXPECT_TRUE(drill_pwm_sampling_available());

    drill_pwm_sampling_pause();
    EXPECT_FALSE(chip.tim1.running());
    EXPECT_TRUE(drill_pwm_sampling_available());
    const uint32_t paused_at = mmio::read(TIM1->CNT);
    chip.busy(chip.us(40));
    EXPECT_EQ(mmio::read(TIM1->CNT), paused_at);
    const sim::cycles before = chip.now();
    ASSERT_TRUE(drill_pwm_sampling_start());
    const uint32_t restarted = mmio::read(TIM1->CNT);
    EXPECT_LE(restarted, (chip.now() - before) / 8u);  // from 0 again, not from where it stopped
    EXPECT_LT(restarted, paused_at);
    EXPECT_EQ(mmio::read(TIM1->CR1) & TIM_CR1_DIR, 0u);

    drill_pwm_sampling_abort();
    EXPECT_FALSE(chip.tim1.running());
    EXPECT_EQ(mmio::read(TIM1->CR2), 0u);
    EXPECT_EQ(mmio::read(TIM1->CCER), 0u);
    EXPECT_EQ(mmio::read(TIM1->BDTR) & TIM_BDTR_MOE, 0u);
    EXPECT_FALSE(drill_pwm_sampling_available());
    mmio::write(GPIOF->BSRR, GPIO_BSRR_BR(1));
    EXPECT_FALSE(drill_pwm_sampling_arm());
    EXPECT_FALSE(drill_pwm_stage_available());
  });
}

}  // namespace
