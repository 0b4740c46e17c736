#include "lamp_target/include/lamp_measurement.h"

namespace {

constexpr uint32_t ADC_FS = 4095;
constexpr uint32_t CAL_SUPPLY_UV = 3000000;  // the supply at which the factory code was taken
constexpr uint32_t MAX_FRAME_AGE_MS = 20;
constexpr uint16_t kCalMin = 1000;
constexpr uint16_t kCalMax = 2000;
constexpr uint32_t kVddaMinUv = 2700000;
constexpr uint32_t kVddaMaxUv = 3600000;
constexpr uint32_t kGainMarginUv = 500000;  // the sense voltage must stay 0.5 V inside the rails
constexpr uint16_t kNtcNearShort = 16;
constexpr uint16_t kNtcNearOpen = ADC_FS - 16;
constexpr uint32_t kNtcPullUpOhm = 10000;

// The Cortex-M0+ has no divide instruction and its 64-bit division routine
// costs several times the 32-bit one (and the deepest stack of the image), so
// every quotient is taken in 32 bits. cal x 3000000 passes 2^32 from cal 1432
// on: it is carried as whole ADC codes and a remainder instead,
// cal x 3000000 = whole x vrefint + part, and each rounded quotient is the
// sum of the exact quotients of its parts.
struct supply {
  uint32_t whole;  // floor(cal x 3000000 / vrefint)
  uint32_t part;   // cal x 3000000 mod vrefint
};

// n x cal x 3000000 / (vrefint x 4095), rounded half up exactly as the
// 64-bit form rounds it: n x whole x vrefint divides by vrefint without a
// rest, so only n x part and the half-divisor are left to divide by vrefint;
// the sum is then divided by 4095, whole split by 4095 first. n is at most
// 5 x 4094.
uint32_t scaled(uint32_t n, supply s, uint32_t vrefint) {
  const uint32_t d = vrefint * ADC_FS;
  const uint32_t spill = (n * s.part + d / 2u) / vrefint;  // < 5 x 4094 + 2048
  return n * (s.whole / ADC_FS) + (n * (s.whole % ADC_FS) + spill) / ADC_FS;
}

// 5 x 4094 x 4094 (the largest n x part) and 5 x 4094 x 4094 + 4094 x 4095 / 2
// stay below 2^32; whole is at most 3600000 once the supply is in range.
constexpr uint64_t kLargestN = uint64_t{5} * 4094u;
static_assert(kLargestN * 4094u + uint64_t{4094} * ADC_FS / 2u < (uint64_t{1} << 32), "spill in 32 bits");
static_assert(kLargestN * (ADC_FS - 1u) + kLargestN + 2048u < (uint64_t{1} << 32), "rest in 32 bits");
static_assert(kLargestN * (kVddaMaxUv / ADC_FS) < (uint64_t{1} << 32), "whole part in 32 bits");
// The gain window divided through by 500000, which every term carries.
static_assert(CAL_SUPPLY_UV % kGainMarginUv == 0u, "the margin divides the calibration supply");
constexpr uint32_t kSensePerMargin = CAL_SUPPLY_UV / kGainMarginUv;  // 6
static_assert(uint64_t{4094} * kCalMax * kSensePerMargin < (uint64_t{1} << 31), "window in 32 bits");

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

  // cal x 3000000 = q x cal x vrefint + r x cal; with q above 3600 the
  // supply is above 1000 x 3601 uV whatever the rest, and the return there
  // is also what keeps q x cal within 32 bits (a small VREFINT code makes q
  // reach 3000000).
  const uint32_t v = raw->vrefint_raw;
  const uint32_t q = CAL_SUPPLY_UV / v;
  if (q > kVddaMaxUv / kCalMin) {
    return LAMP_MEAS_SUPPLY_RANGE;
  }
  const uint32_t r = (CAL_SUPPLY_UV - q * v) * cal;  // < 2000 x 4094
  const supply s{q * cal + r / v, r % v};
  const uint32_t vdda_uv = q * cal + (r + v / 2u) / v;
  if (vdda_uv < kVddaMinUv || vdda_uv > kVddaMaxUv) {
    return LAMP_MEAS_SUPPLY_RANGE;
  }

  lamp_measurement m{};
  m.estimated_vdda_uv = vdda_uv;
  m.nominal_led_uv = scaled(2u * raw->led_v_raw, s, v);
  m.nominal_led_current_ua = scaled(5u * raw->led_i_raw, s, v);

  // led_i x cal x 3000000 against vrefint x 4095 x 500000 and
  // cal x 4095 x 3000000 less that, all divided by 500000.
  const uint32_t sense = raw->led_i_raw * cal * kSensePerMargin;
  const uint32_t lower = v * ADC_FS;
  if (sense < lower || sense > cal * (ADC_FS * kSensePerMargin) - lower) {
    m.quality_flags |= LAMP_MEAS_CURRENT_OUTSIDE_GAIN_WINDOW;
  }

  if (raw->ntc_raw <= kNtcNearShort) {
    m.quality_flags |= LAMP_MEAS_NTC_NEAR_SHORT;
  } else if (raw->ntc_raw >= kNtcNearOpen) {
    m.quality_flags |= LAMP_MEAS_NTC_NEAR_OPEN;
  } else {
    static_assert(kNtcNearOpen * kNtcPullUpOhm < UINT32_MAX, "the NTC's division fits 32 bits");
    const uint32_t below = ADC_FS - raw->ntc_raw;
    m.nominal_ntc_ohm = (raw->ntc_raw * kNtcPullUpOhm + below / 2u) / below;
  }

  m.first_sample_ms = raw->first_sample_ms;
  m.completed_ms = raw->completed_ms;
  m.sequence = raw->sequence;
  *out = m;
  return LAMP_MEAS_OK;
}
