#include "lamp_target/include/lamp_measurement.h"

namespace {

constexpr uint32_t ADC_FS = 4095;
constexpr uint64_t CAL_SUPPLY_UV = 3000000;  // the supply at which the factory code was taken
constexpr uint32_t MAX_FRAME_AGE_MS = 20;
constexpr uint16_t kCalMin = 1000;
constexpr uint16_t kCalMax = 2000;
constexpr uint32_t kVddaMinUv = 2700000;
constexpr uint32_t kVddaMaxUv = 3600000;
constexpr uint64_t kGainMarginUv = 500000;  // the sense voltage must stay 0.5 V inside the rails
constexpr uint16_t kNtcNearShort = 16;
constexpr uint16_t kNtcNearOpen = ADC_FS - 16;
constexpr uint32_t kNtcPullUpOhm = 10000;

// cal x 3000000 passes 2^32 from cal 1432 on: every product is 64-bit.
static_assert(1432u * CAL_SUPPLY_UV > UINT32_MAX && 1431u * CAL_SUPPLY_UV <= UINT32_MAX, "64-bit products");

// Rounded division, in the narrowest width the operands need: the Cortex-M0+
// divides in run-time routines, and the 64-bit one costs several times the
// 32-bit one.
template <typename T>
constexpr T rounded(T n, T d) {
  return (n + d / 2u) / d;
}

}  // namespace

lamp_measurement_status lamp_measurement_from_frame(const lamp_adc_frame* raw, uint16_t cal, uint32_t now,
                                                    lamp_measurement* out) {
  if (raw == nullptr || out == nullptr) {
    return LAMP_MEAS_ARGUMENT;
  }
  if (cal < kCalMin || cal > kCalMax) {
    return LAMP_MEAS_CALIBRATION;
  }
  // A saturated LED code is no measurement; a saturated NTC code is an open.
  if (raw->ntc_raw > ADC_FS || raw->led_v_raw >= ADC_FS || raw->led_i_raw >= ADC_FS || raw->vrefint_raw == 0u ||
      raw->vrefint_raw >= ADC_FS) {
    return LAMP_MEAS_RAW_RANGE;
  }
  if (raw->sequence == 0u || now - raw->first_sample_ms > MAX_FRAME_AGE_MS ||
      now - raw->completed_ms > MAX_FRAME_AGE_MS || raw->completed_ms - raw->first_sample_ms > MAX_FRAME_AGE_MS) {
    return LAMP_MEAS_STALE;
  }

  const uint64_t ref = cal * CAL_SUPPLY_UV;
  const uint64_t vdda_uv = rounded<uint64_t>(ref, raw->vrefint_raw);
  if (vdda_uv < kVddaMinUv || vdda_uv > kVddaMaxUv) {
    return LAMP_MEAS_SUPPLY_RANGE;
  }

  lamp_measurement m{};
  m.estimated_vdda_uv = static_cast<uint32_t>(vdda_uv);
  const uint64_t d = uint64_t{raw->vrefint_raw} * ADC_FS;
  m.nominal_led_uv = static_cast<uint32_t>(rounded<uint64_t>(raw->led_v_raw * (cal * (2u * CAL_SUPPLY_UV)), d));
  const uint64_t sense = raw->led_i_raw * ref;
  m.nominal_led_current_ua = static_cast<uint32_t>(rounded<uint64_t>(sense * 5u, d));

  const uint64_t lower = d * kGainMarginUv;
  if (sense < lower || sense > cal * (ADC_FS * CAL_SUPPLY_UV) - lower) {
    m.quality_flags |= LAMP_MEAS_CURRENT_OUTSIDE_GAIN_WINDOW;
  }

  if (raw->ntc_raw <= kNtcNearShort) {
    m.quality_flags |= LAMP_MEAS_NTC_NEAR_SHORT;
  } else if (raw->ntc_raw >= kNtcNearOpen) {
    m.quality_flags |= LAMP_MEAS_NTC_NEAR_OPEN;
  } else {
    static_assert(kNtcNearOpen * kNtcPullUpOhm < UINT32_MAX, "the NTC's division fits 32 bits");
    m.nominal_ntc_ohm = rounded<uint32_t>(raw->ntc_raw * kNtcPullUpOhm, ADC_FS - raw->ntc_raw);
  }

  m.first_sample_ms = raw->first_sample_ms;
  m.completed_ms = raw->completed_ms;
  m.sequence = raw->sequence;
  *out = m;
  return LAMP_MEAS_OK;
}
