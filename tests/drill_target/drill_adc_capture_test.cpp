// The single ADC capture on the simulated board: ADC1 alone converting PA0
// to PA3 one after the other, started by software.
#include "drill_target/include/drill_adc_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "drill_target/include/drill_dual_adc.h"
#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"

using namespace stm32g431;
using drill_fixture::now_us;
using drill_fixture::on_board;

namespace {

// Polls every `step` us while the capture stays in `from`.
void poll_while(sim::stm32g431& chip, da_state from, uint32_t step = 5, uint32_t limit = 6000) {
  // Stops once the state leaves `from` or after `limit` microseconds; the unsigned difference
  // tolerates a wrap of the microsecond clock.
  const uint32_t t0 = now_us();
  while (drill_adc_state == from && now_us() - t0 < limit) {
    chip.busy(chip.us(step));
    drill_adc_poll(now_us());
  }
}

// Walks the bench start through each preparation state in order, polling each until it moves on,
// and requires READY at the end.
void bring_to_ready(sim::stm32g431& chip) {
  ASSERT_TRUE(drill_adc_bench_begin(now_us(), true));
  for (da_state s : {DA_REGULATOR, DA_CALIBRATION, DA_CAL_GAP, DA_ENABLE}) {
    poll_while(chip, s);
  }
  ASSERT_EQ(drill_adc_state, DA_READY) << int{drill_adc_error};
}

// Starts one capture and polls until the conversion state ends, allowing up to 2000 us.
void capture(sim::stm32g431& chip) {
  ASSERT_TRUE(drill_adc_capture_start(now_us()));
  poll_while(chip, DA_CONVERT, 5, 2000);
}

// A failed capture must pull down more than the ADC. The drill config fails with an interlock
// error, the SPI is marked failed, the driver is shut off, the ADC12 clock is removed and no new
// capture may start.
void expect_failed_safe(sim::stm32g431& chip, da_error e, const std::string& what = "") {
  EXPECT_EQ(drill_adc_state, DA_FAILED) << what;
  EXPECT_EQ(drill_adc_error, e) << what;
  EXPECT_EQ(drill_config.state, DC_FAILED) << what;
  EXPECT_EQ(drill_config.error, DC_INTERLOCK) << what;
  EXPECT_TRUE(drill_spi_failed()) << what;
  EXPECT_FALSE(chip.gpiof.level(1)) << what;              // driver asleep
  EXPECT_TRUE(chip.gpioa.level(12)) << what;              // DRVOFF high
  EXPECT_EQ(chip.rcc.at(0x4C) & (1u << 13), 0u) << what;  // ADC12 unclocked
  EXPECT_FALSE(drill_adc_capture_start(now_us())) << what;
}

TEST(DrillAdcCapture, CapturesTheFourInputsInTurnAndKeepsTheLastChannelSelected) {
  on_board([](sim::stm32g431& chip) {
    // Eight results are queued: the first four feed the first capture, the next four the second.
    for (uint16_t v : {100, 4095, 2000, 7, 1, 2, 3, 4}) {
      chip.adc12.adc1.push(v);
    }
    const uint32_t t0 = now_us();
    ASSERT_TRUE(drill_adc_bench_begin(t0, true));
    EXPECT_TRUE(drill_adc_busy());
    // The regulator wait is at least 40 us: at 39 us the state is still REGULATOR, and at 40 us it
    // is CALIBRATION.
    drill_adc_poll(t0 + 39);
    EXPECT_EQ(drill_adc_state, DA_REGULATOR);
    chip.busy(chip.us(40));
    drill_adc_poll(t0 + 40);
    EXPECT_EQ(drill_adc_state, DA_CALIBRATION);
    poll_while(chip, DA_CALIBRATION);
    poll_while(chip, DA_CAL_GAP);
    poll_while(chip, DA_ENABLE);
    ASSERT_EQ(drill_adc_state, DA_READY);
    EXPECT_FALSE(drill_adc_busy());
    EXPECT_EQ(chip.adc12.adc2.at(0x08), 1u << 29);  // ADC2 left in deep power-down

    const uint32_t started = now_us();
    capture(chip);
    ASSERT_EQ(drill_adc_state, DA_DONE) << int{drill_adc_error};
    EXPECT_EQ(chip.adc12.adc1.at(0x30), 0x100u);  // SQR1: channel 4 stays selected
    da_sample s{};
    ASSERT_TRUE(drill_adc_take(&s, now_us()));
    const uint16_t expected[] = {100, 4095, 2000, 7};
    // Each channel is observed strictly after the one before, and the first strictly after the
    // capture started.
    for (uint32_t i = 0; i < DA_CHANNELS; ++i) {
      EXPECT_EQ(s.raw[i], expected[i]) << i;
      EXPECT_GT(s.observed_us[i], i == 0 ? started : s.observed_us[i - 1]) << i;
    }
    // The capture's completion time is the time of its last channel.
    EXPECT_EQ(s.completed_us, s.observed_us[3]);
    EXPECT_EQ(s.sequence, 1u);
    EXPECT_FALSE(s.physical_calibration_verified);
    // Taking a sample returns the capture to READY, and a further poll leaves it there.
    EXPECT_EQ(drill_adc_state, DA_READY);
    EXPECT_EQ(chip.adc12.adc1.at(0x30), 0x100u);  // and after the take
    drill_adc_poll(now_us());
    EXPECT_EQ(drill_adc_state, DA_READY);

    capture(chip);
    ASSERT_TRUE(drill_adc_take(&s, now_us()));
    EXPECT_EQ(s.raw[0], 1);
    EXPECT_EQ(s.raw[3], 4);
    EXPECT_EQ(s.sequence, 2u);
    // Two captures of four channels each make eight conversions in all.
    EXPECT_EQ(chip.adc12.adc1.conversions(), 8u);
  });
}

// One injected capture failure: a label, the disturbance to apply on the simulated chip, and the
// error it must produce.
struct capture_fault {
  const char* what;
  std::function<void(sim::stm32g431&)> inject;
  da_error error;
};

TEST(DrillAdcCapture, ACaptureThatGoesWrongFailsIntoTheSafeOff) {
  // Read-back spoilers that act only while a conversion is being polled.
  const auto on_read = [](sim::stm32g431& chip, const char* reg, uint32_t set, uint32_t clear) {
    chip.add_hook([&chip, reg, set, clear](sim::access& a) {
      if (a.kind == sim::op::read && drill_adc_state == DA_CONVERT && chip.describe(a.address) == reg) {
        a.value = (a.value | set) & ~clear;
      }
    });
  };
  // A result of 4096 is out of range, inconsistent EOC, EOS, ADSTART or overrun flags are flag
  // errors, a driven PA7 or an altered register at offset 0x14 is a config error, and an abort is
  // a time error.
  const capture_fault faults[] = {
      {"a result of 4096", [](sim::stm32g431& c) { c.adc12.adc1.push(4096); }, DA_RANGE},
      {"EOS without EOC", [&](sim::stm32g431& c) { on_read(c, "ADC1.ISR", ADC_ISR_EOS, ADC_ISR_EOC); }, DA_FLAGS},
      {"EOC with ADSTART still set", [&](sim::stm32g431& c) { on_read(c, "ADC1.CR", ADC_CR_ADSTART, 0u); }, DA_FLAGS},
      {"EOC without EOS", [](sim::stm32g431& c) { c.adc12.adc1.drop_eos(1); }, DA_FLAGS},
      {"overrun", [](sim::stm32g431& c) { c.adc12.adc1.inject_overrun(); }, DA_FLAGS},
      {"a drive pin driven", [](sim::stm32g431&) { mmio::write(GPIOA->BSRR, 1u << 7); }, DA_CONFIG},
      {"sampling time changed", [](sim::stm32g431& c) { c.adc12.adc1.at(0x14) = 0; }, DA_CONFIG},
      {"aborted", [](sim::stm32g431&) { drill_adc_abort(); }, DA_TIME},
  };
  for (const capture_fault& f : faults) {
    on_board([&](sim::stm32g431& chip) {
      bring_to_ready(chip);
      f.inject(chip);
      (void)drill_adc_capture_start(now_us());  // refused where its own poll fails first
      poll_while(chip, DA_CONVERT, 5, 2000);
      drill_adc_poll(now_us());
      expect_failed_safe(chip, f.error, f.what);
    });
  }
}

TEST(DrillAdcCapture, ACaptureIsHandedOutWithin1000UsOfItsLastResultAndNotAfter) {
  // A sample taken 1000 us after the last result is handed out; at 1001 us it is refused and fails
  // into the safe off.
  for (uint32_t late : {1000u, 1001u}) {
    on_board([&](sim::stm32g431& chip) {
      bring_to_ready(chip);
      uint32_t completed = 0;
      ASSERT_TRUE(drill_adc_capture_start(now_us()));
      while (drill_adc_state == DA_CONVERT) {
        chip.busy(chip.us(5));
        // The time of each poll is kept, so after the loop it is the poll that ended the
        // conversion.
        completed = now_us();
        drill_adc_poll(completed);
      }
      ASSERT_EQ(drill_adc_state, DA_DONE);
      da_sample s{};
      const bool taken = drill_adc_take(&s, completed + late);
      EXPECT_EQ(taken, late <= 1000u);
      if (taken) {
        EXPECT_EQ(s.completed_us, completed);
      } else {
        expect_failed_safe(chip, DA_TIME);
      }
    });
  }
}

TEST(DrillAdcCapture, TheCaptureAndTheDualAdcExcludeEachOther) {
  on_board([](sim::stm32g431& chip) {
    // Bench-starting the dual ADC first makes the capture's bench start refuse and stay idle.
    ASSERT_TRUE(drill_dual_bench_begin(now_us(), true));
    EXPECT_FALSE(drill_adc_bench_begin(now_us(), true));  // the dual ADC holds the ADC12 clock
    EXPECT_EQ(drill_adc_state, DA_IDLE);
    (void)chip;
  });
  on_board([](sim::stm32g431& chip) {
    bring_to_ready(chip);
    // A capture brought to READY likewise blocks the dual ADC's bench start.
    EXPECT_FALSE(drill_dual_bench_begin(now_us(), true));
    EXPECT_EQ(drill_dual_state, DU_IDLE);
    chip.start_log();
    // Aborting a ready capture records a time error.
    drill_adc_abort();
    EXPECT_EQ(drill_adc_error, DA_TIME);
  });
  on_board([](sim::stm32g431& chip) {
    chip.start_log();
    // An abort while idle writes no register and leaves the state IDLE; a bench start with false
    // is refused, again without a single write.
    drill_adc_abort();  // idle: nothing
    EXPECT_EQ(drill_adc_state, DA_IDLE);
    EXPECT_TRUE(drill_fixture::writes(chip).empty());
    EXPECT_FALSE(drill_adc_bench_begin(now_us(), false));
    EXPECT_TRUE(drill_fixture::writes(chip).empty());
  });
}

}  // namespace
