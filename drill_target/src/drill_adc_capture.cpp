#include "drill_target/include/drill_adc_capture.h"

#include "drill_target/include/drill_analog.h"
#include "drill_target/include/drill_config_binding.h"
#include "drill_target/include/drill_spi_transport.h"
#include "stm32_shared/include/fw_fast_code.h"

using namespace stm32g431;
using namespace drill_analog;

extern "C" {
volatile da_state drill_adc_state;  // zero at reset: DA_IDLE
volatile da_error drill_adc_error;
}

namespace {

constexpr uint32_t kInputs = drill_pins::mask(board_pins::port::A, drill_pins::analog_inputs);
constexpr uint32_t kIndependent = 0x30000;  // CKMODE = 11 (HCLK / 4), DUAL = 00000
static_assert(kIndependent == 3u << ADC_CCR_CKMODE_Pos, "synchronous clock HCLK / 4, independent mode");
constexpr uint32_t kMaxResult = 4095;
constexpr uint32_t kRegulatorUs = 40;
constexpr uint32_t kCalGapUs = 2;

uint32_t da_channel;  // 0..3; stays 3 after the last conversion
uint32_t da_origin;
uint32_t da_phase;
uint32_t da_last;
uint32_t da_sequence;
da_sample da_pending;

constexpr uint32_t sqr1_of(uint32_t index) { return (index + 1u) << ADC_SQR1_SQ1_Pos; }
static_assert(sqr1_of(0) == 0x40 && sqr1_of(3) == 0x100, "one conversion of channel 1 to 4");

// What ADC1's CR must read in the current state, and what it may show on top.
FW_FAST_CODE bool cr_as_expected(da_state s) {
  constexpr uint32_t on = ADC_CR_ADVREGEN | ADC_CR_ADEN;
  switch (s) {
    case DA_REGULATOR:
    case DA_CAL_GAP: return cr_is(ADC1, ADC_CR_ADVREGEN, 0u);
    case DA_CALIBRATION: return cr_is(ADC1, ADC_CR_ADVREGEN, ADC_CR_ADCAL);
    case DA_CONVERT: return cr_is(ADC1, on, ADC_CR_ADSTART);
    default: return cr_is(ADC1, on, 0u);
  }
}

// The ports and AHB2ENR are read once for the whole check.
FW_FAST_CODE bool da_config_ok() {
  const drill_drive_view v = drill_drive_read();
  return drill_spi_available(v) && dc_feedback_ready(&drill_config) && analog_and_driver_pins_ok<kInputs>(v) &&
         adc12_clocked(v.ahb2enr) && mmio::read(ADC12_COMMON->CCR) == kIndependent &&
         mmio::read(ADC2->CR) == ADC_CR_DEEPPWD && adc_holds(ADC1, {0u, DA_SMPR, sqr1_of(da_channel)}) &&
         cr_as_expected(drill_adc_state);
}

FW_FAST_CODE void da_fail(da_error e) {
  drill_spi_abort();
  drill_config.state = DC_FAILED;
  drill_config.error = DC_INTERLOCK;
  adc12_release();
  da_pending = da_sample{};
  drill_adc_error = e;
  drill_adc_state = DA_FAILED;
}

FW_FAST_CODE void convert(uint32_t now, uint32_t isr) {
  if (now - da_phase > DA_CONVERSION_US) {
    da_fail(DA_TIME);
    return;
  }
  if ((isr & ADC_ISR_EOC) == 0u) {
    if ((isr & ADC_ISR_EOS) != 0u) {
      da_fail(DA_FLAGS);
    }
    return;
  }
  if ((isr & ADC_ISR_EOS) == 0u || (mmio::read(ADC1->CR) & ADC_CR_ADSTART) != 0u) {
    da_fail(DA_FLAGS);
    return;
  }
  const uint32_t dr = mmio::read(ADC1->DR);
  if (dr > kMaxResult) {
    da_fail(DA_RANGE);
    return;
  }
  da_pending.raw[da_channel] = static_cast<uint16_t>(dr);
  da_pending.observed_us[da_channel] = now;
  mmio::write(ADC1->ISR, END_FLAGS);
  mmio::dmb();
  if (da_channel == DA_CHANNELS - 1u) {
    da_pending.completed_us = now;
    da_pending.sequence = ++da_sequence;
    drill_adc_state = DA_DONE;
    return;
  }
  ++da_channel;
  mmio::write(ADC1->SQR1, sqr1_of(da_channel));
  cr_action(ADC1, ADC_CR_ADSTART);
  da_phase = now;
  mmio::dmb();
}

}  // namespace

bool drill_adc_bench_begin(uint32_t now, bool qualified) {
  if (!qualified || drill_adc_state != DA_IDLE || !dc_feedback_ready(&drill_config) || !drill_spi_available() ||
      drill_spi_active() || !adc12_free()) {
    return false;
  }
  make_analog<kInputs>();
  mmio::dmb();
  adc12_take();
  mmio::write(ADC12_COMMON->CCR, kIndependent);
  adc_write(ADC1, {0u, DA_SMPR, sqr1_of(0)});
  power_up(ADC1);
  mmio::dmb();
  da_origin = da_phase = da_last = now;
  da_channel = 0;
  da_sequence = 0;
  da_pending = da_sample{};
  drill_adc_error = DA_NONE;
  drill_adc_state = DA_REGULATOR;
  if (!da_config_ok()) {
    da_fail(DA_CONFIG);
    return false;
  }
  return true;
}

FW_FAST_CODE void drill_adc_poll(uint32_t now) {
  const da_state s = drill_adc_state;
  if (s == DA_IDLE || s == DA_FAILED) {
    return;
  }
  if (before(now, da_last)) {
    da_fail(DA_TIME);
    return;
  }
  da_last = now;
  if (!da_config_ok()) {
    da_fail(DA_CONFIG);
    return;
  }
  const uint32_t isr = mmio::read(ADC1->ISR);
  if ((isr & ERROR_FLAGS) != 0u) {
    da_fail(DA_FLAGS);
    return;
  }
  if (s >= DA_REGULATOR && s <= DA_ENABLE && now - da_origin > DA_BRING_UP_US) {
    da_fail(DA_TIME);
    return;
  }
  switch (s) {
    case DA_REGULATOR:
      if (now - da_phase >= kRegulatorUs) {
        cr_action(ADC1, ADC_CR_ADCAL);
        da_phase = now;
        drill_adc_state = DA_CALIBRATION;
      }
      break;
    case DA_CALIBRATION:
      if ((mmio::read(ADC1->CR) & ADC_CR_ADCAL) == 0u) {
        da_phase = now;
        drill_adc_state = DA_CAL_GAP;
      }
      break;
    case DA_CAL_GAP:
      if (now - da_phase >= kCalGapUs) {
        mmio::write(ADC1->ISR, ADC_ISR_ADRDY);
        mmio::dmb();
        cr_action(ADC1, ADC_CR_ADEN);
        da_phase = now;
        drill_adc_state = DA_ENABLE;
      }
      break;
    case DA_ENABLE:
      if ((isr & ADC_ISR_ADRDY) != 0u) {
        drill_adc_state = DA_READY;
      }
      break;
    case DA_CONVERT: convert(now, isr); break;
    default: break;  // DA_READY, DA_DONE
  }
}

bool drill_adc_capture_start(uint32_t now) {
  if (drill_adc_state != DA_READY) {
    return false;
  }
  drill_adc_poll(now);
  if (drill_adc_state != DA_READY || drill_spi_active()) {
    return false;
  }
  da_channel = 0;
  da_pending = da_sample{};
  mmio::write(ADC1->SQR1, sqr1_of(0));
  mmio::write(ADC1->ISR, END_FLAGS);
  mmio::dmb();
  cr_action(ADC1, ADC_CR_ADSTART);
  da_phase = now;
  drill_adc_state = DA_CONVERT;
  mmio::dmb();
  return true;
}

bool drill_adc_take(da_sample* out, uint32_t now) {
  if (out == nullptr || drill_adc_state != DA_DONE) {
    return false;
  }
  drill_adc_poll(now);
  if (drill_adc_state != DA_DONE) {
    return false;
  }
  if (now - da_pending.completed_us > DA_TAKE_US) {
    da_fail(DA_TIME);
    return false;
  }
  *out = da_pending;
  da_pending = da_sample{};
  drill_adc_state = DA_READY;
  return true;
}

FW_FAST_CODE bool drill_adc_busy(void) {
  const da_state s = drill_adc_state;
  return (s >= DA_REGULATOR && s <= DA_ENABLE) || s == DA_CONVERT;
}

FW_FAST_CODE void drill_adc_abort(void) {
  const da_state s = drill_adc_state;
  if (s != DA_IDLE && s != DA_FAILED) {
    da_fail(DA_TIME);
  }
}
