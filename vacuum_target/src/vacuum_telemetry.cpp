/*
 * Turns raw ADC counts into pin, supply, bus and current readings, and picks a timer reload, all
 * in integer arithmetic. The bus and current conversions first reduce the count to millivolts
 * through vacuum_adc_count_to_mv and then scale by the board constants; vacuum_vdda_from_vrefint
 * gives a measured reference to pass as vref_mv.
 */
#include "vacuum_target/src/vacuum_telemetry.h"

namespace {

constexpr uint64_t kVbusDividerTotalOhm = VACUUM_VBUS_DIVIDER_TOP_OHM + VACUUM_VBUS_DIVIDER_BOTTOM_OHM;
constexpr uint64_t kCurrentUohmGain = static_cast<uint64_t>(VACUUM_SHUNT_UOHM) * VACUUM_CURRENT_AMP_GAIN;
// The sums 330000 + 56000 and 10000 × 20 are pinned here, so a changed board constant fails the
// build rather than shifting the scales below unnoticed.
static_assert(kVbusDividerTotalOhm == 386000u && kCurrentUohmGain == 200000u, "board constants");

constexpr uint32_t kVrefMinMv = 1000;
constexpr uint32_t kVrefMaxMv = 3600;

// Adding half the divisor before truncating makes halves round up: 7 / 2 gives 4.
uint64_t divide_rounded(uint64_t numerator, uint64_t divisor) { return (numerator + divisor / 2u) / divisor; }

}  // namespace

bool vacuum_adc_count_to_mv(uint16_t raw, uint16_t vref_mv, uint32_t* millivolts) {
  if (millivolts == nullptr || raw > VACUUM_ADC_MAX_COUNT || vref_mv < kVrefMinMv || vref_mv > kVrefMaxMv) {
    return false;
  }
  *millivolts = static_cast<uint32_t>(divide_rounded(static_cast<uint64_t>(raw) * vref_mv, VACUUM_ADC_MAX_COUNT));
  return true;
}

bool vacuum_vdda_from_vrefint(uint16_t vrefint_raw, uint16_t vrefint_cal_raw, uint32_t* vdda_mv) {
  if (vdda_mv == nullptr || vrefint_raw == 0u || vrefint_raw > VACUUM_ADC_MAX_COUNT || vrefint_cal_raw == 0u ||
      vrefint_cal_raw > VACUUM_ADC_MAX_COUNT) {
    return false;
  }
  // Scales the factory reference by the ratio of counts: a calibration count of 1500 and a raw
  // count of 1364 give 4500000 / 1364, which rounds to 3299 mV.
  const uint64_t v = divide_rounded(static_cast<uint64_t>(vrefint_cal_raw) * VACUUM_VREFINT_CAL_VREF_MV, vrefint_raw);
  if (v < VACUUM_VDDA_MIN_MV || v > VACUUM_VDDA_MAX_MV) {
    return false;
  }
  *vdda_mv = static_cast<uint32_t>(v);
  return true;
}

bool vacuum_vbus_count_to_mv(uint16_t raw, uint16_t vref_mv, uint32_t* vbus_mv) {
  uint32_t adc_mv = 0;
  if (vbus_mv == nullptr || !vacuum_adc_count_to_mv(raw, vref_mv, &adc_mv)) {
    return false;
  }
  *vbus_mv = static_cast<uint32_t>(divide_rounded(adc_mv * kVbusDividerTotalOhm, VACUUM_VBUS_DIVIDER_BOTTOM_OHM));
  return true;
}

bool vacuum_current_count_to_ma(uint16_t raw, uint16_t vref_mv, uint32_t* current_ma) {
  uint32_t adc_mv = 0;
  if (current_ma == nullptr || !vacuum_adc_count_to_mv(raw, vref_mv, &adc_mv)) {
    return false;
  }
  *current_ma = static_cast<uint32_t>(divide_rounded(adc_mv * uint64_t{1000000}, kCurrentUohmGain));
  return true;
}

bool vacuum_timer_autoreload(uint32_t timer_clock_hz, uint32_t requested_hz, uint16_t* auto_reload) {
  if (auto_reload == nullptr || timer_clock_hz == 0u || requested_hz == 0u || timer_clock_hz < requested_hz) {
    return false;
  }
  // A 72 MHz clock for 20 kHz gives a period of 3600 counts and so ARR 3599; a period of 65536
  // still fits as ARR 65535.
  const uint64_t period = divide_rounded(timer_clock_hz, requested_hz);
  if (period < 2u || period > 65536u) {
    return false;
  }
  *auto_reload = static_cast<uint16_t>(period - 1u);
  return true;
}
