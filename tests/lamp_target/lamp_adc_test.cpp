#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "lamp_target/include/lamp_adc.h"
#include "stm32_shared/include/stm32g030.h"
#include "tools/sim/stm32g030_chip.h"

using namespace stm32g030;

namespace {

// The ADC driven the way the main loop drives it: one poll per pass, the
// chip's time moving with the poll times.
struct adc_bench {
  explicit adc_bench(const std::function<void(sim::stm32g030&)>& before_init = {}) {
    chip.adc.set_vdda_uv(3300000);
    chip.calibration.vrefint_cal = 1650;
    chip.adc.set_input_uv(1, 1650000);  // NTC at 25 degC: half the supply
    chip.adc.set_input_uv(5, 1200000);
    chip.adc.set_input_uv(6, 400000);
    if (before_init) {
      before_init(chip);
    }
    lamp_adc_init(0);
  }
  void poll_at(uint32_t t) {
    if (chip.now() < chip.ms(t)) {
      chip.busy(chip.ms(t) - chip.now());
    }
    now = t;
    lamp_adc_poll(t);
  }
  void poll_every_ms_until(uint32_t t) {
    while (now < t) {
      poll_at(now + 1);
    }
  }
  bool frame(lamp_adc_frame* f) { return lamp_adc_get_frame(now, f); }
  sim::stm32g030 chip;
  uint32_t now = 0;
};

TEST(LampAdc, InitialisesCalibratesAndThenConvertsAFrameEveryFourteenPolls) {
  adc_bench b;
  sim::stm32g030& chip = b.chip;
  EXPECT_EQ(mmio::read(ADC->CR), ADC_CR_ADVREGEN);
  EXPECT_EQ(mmio::read(ADC->CFGR2), 0x40000000u);
  EXPECT_EQ(mmio::read(ADC->SMPR), 7u);
  EXPECT_EQ(mmio::read(ADC->CCR), 0x400000u);
  EXPECT_EQ(chip.gpioa.mode(1) & chip.gpioa.mode(5) & chip.gpioa.mode(6), GPIO_MODE_ANALOG);
  EXPECT_EQ(lamp_read_factory_vrefint_cal(), 1650u);

  // 2 ms of regulator, calibration, 2 ms of settling, ready; then three
  // polls per channel from the first selection at 7 ms.
  lamp_adc_frame f{};
  b.poll_every_ms_until(17);
  EXPECT_FALSE(b.frame(&f));
  b.poll_at(18);
  ASSERT_TRUE(b.frame(&f));
  EXPECT_EQ(f.ntc_raw, 2048u);
  EXPECT_EQ(f.led_v_raw, chip.adc.code(5));
  EXPECT_EQ(f.led_i_raw, chip.adc.code(6));
  EXPECT_EQ(f.vrefint_raw, 1500u);
  EXPECT_EQ(f.first_sample_ms, 7u);
  EXPECT_EQ(f.completed_ms, 18u);
  EXPECT_EQ(f.sequence, 1u);
  EXPECT_EQ(chip.adc.conversions(), 4u);

  // Fresh until its first sample is 20 ms old; the next frame starts after
  // 2 ms idle and lands at 32 ms.
  b.poll_every_ms_until(27);
  EXPECT_TRUE(b.frame(&f));
  b.poll_at(28);
  EXPECT_FALSE(b.frame(&f));
  b.poll_every_ms_until(32);
  ASSERT_TRUE(b.frame(&f));
  EXPECT_EQ(f.first_sample_ms, 21u);
  EXPECT_EQ(f.sequence, 2u);
  // Fresh frames also need a recent poll.
  EXPECT_TRUE(lamp_adc_get_frame(37, &f));
  EXPECT_FALSE(lamp_adc_get_frame(38, &f));
  EXPECT_FALSE(lamp_adc_failed());
}

TEST(LampAdc, AFrameMayTake20msButNot21) {
  // Polls 2 ms apart after the first selection at 7 ms, `ones` of them 1 ms.
  for (uint32_t ones : {2u, 1u}) {
    SCOPED_TRACE(ones == 2u ? "20 ms" : "21 ms");
    adc_bench b;
    b.poll_every_ms_until(7);
    for (uint32_t i = 0; i < 11u; ++i) {
      b.poll_at(b.now + (i < ones ? 1u : 2u));
    }
    lamp_adc_frame f{};
    EXPECT_EQ(b.frame(&f), ones == 2u);
    EXPECT_EQ(lamp_adc_failed(), ones == 1u);
  }
}

struct failure {
  const char* what;
  uint32_t at_ms;  // the fault is made after the poll at this time
  std::function<void(sim::stm32g030&)> fault;
  uint32_t failed_by_ms;  // polled every ms
};

TEST(LampAdc, EveryBrokenRuleEndsInTheFinalFailedState) {
  const failure failures[] = {
      {"overrun", 12, [](sim::stm32g030& c) { c.adc.inject_overrun(); }, 13},
      {"SMPR rewritten", 20, [](sim::stm32g030&) { mmio::write(ADC->SMPR, 6u); }, 21},
      {"PA5 given a pull-up", 20, [](sim::stm32g030&) { mmio::modify(GPIOA->PUPDR, 0xC00u, 0x400u); }, 21},
      {"PA1 locked", 20, [](sim::stm32g030& c) { c.gpioa.lock(1u << 1); }, 21},
      {"HSI divided", 20, [](sim::stm32g030&) { mmio::modify(RCC->CR, RCC_CR_HSIDIV_Msk, 1u << 11); }, 21},
      {"ADC clock gated", 20, [](sim::stm32g030&) { mmio::clear_bits(RCC->APBENR2, RCC_APBENR2_ADCEN); }, 21},
      {"calibration that never ends", 1, [](sim::stm32g030& c) { c.adc.stall(true); }, 8},  // CAL_WAIT from 2
      {"CCRDY that never comes", 7, [](sim::stm32g030& c) { c.adc.stall(true); }, 13},      // CHANNEL_WAIT from 7
      {"conversion that never ends", 8, [](sim::stm32g030& c) { c.adc.stall(true); }, 14},  // CONVERSION_WAIT from 8
  };
  for (const failure& c : failures) {
    SCOPED_TRACE(c.what);
    adc_bench b;
    b.poll_every_ms_until(c.at_ms);
    c.fault(b.chip);
    b.poll_every_ms_until(c.failed_by_ms - 1u);
    EXPECT_FALSE(lamp_adc_failed());
    b.poll_at(c.failed_by_ms);
    EXPECT_TRUE(lamp_adc_failed());
    lamp_adc_frame f{};
    EXPECT_FALSE(b.frame(&f));
    // A conversion still running is stopped.
    EXPECT_EQ(b.chip.adc.cr() & ADC_CR_ADSTART, 0u);
    b.poll_every_ms_until(40);
    EXPECT_TRUE(lamp_adc_failed());
  }
}

TEST(LampAdc, APollGapOver5msFails) {
  adc_bench b;
  b.poll_every_ms_until(20);
  b.poll_at(25);
  EXPECT_FALSE(lamp_adc_failed());
  b.poll_at(31);
  EXPECT_TRUE(lamp_adc_failed());
}

TEST(LampAdc, InitRefusesAForeignClockOrLockedPinsWithoutTouchingTheAdc) {
  const std::function<void(sim::stm32g030&)> setups[] = {
      [](sim::stm32g030&) { mmio::modify(RCC->CR, RCC_CR_HSIDIV_Msk, 1u << 11); },
      [](sim::stm32g030&) { mmio::write(RCC->CFGR, 0x100u << 3); },  // AHB prescaler
      [](sim::stm32g030& c) {
        mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOAEN);
        c.gpioa.lock(1u << 6);
      },
  };
  for (const auto& setup : setups) {
    adc_bench b(setup);
    EXPECT_TRUE(lamp_adc_failed());
    EXPECT_EQ(mmio::read(RCC->APBENR2) & RCC_APBENR2_ADCEN, 0u);
    lamp_adc_poll(1);
    EXPECT_TRUE(lamp_adc_failed());
  }
}

}  // namespace
