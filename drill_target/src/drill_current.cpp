#include "drill_target/include/drill_current.h"

#include "drill_target/include/drill_adc_capture.h"
#include "drill_target/include/drill_board.h"
#include "drill_target/include/drill_config_binding.h"
#include "drill_target/include/drill_pass.h"
#include "drill_target/include/drill_spi_transport.h"
#include "drill_target/include/drill_timebase.h"
#include "stm32_shared/include/debug_record.h"
#include "stm32_shared/include/fw_fast_code.h"

using namespace stm32g431;

extern "C" {
volatile cq_record drill_debug_current;  // zero at reset: CQ_IDLE
}

namespace {

constexpr uint32_t kFreshUs = 30;
constexpr uint32_t kSampleGapUs = 100;
constexpr uint32_t kZeroingUs = 20000;
constexpr uint32_t kMaxSpread = 16;
constexpr uint32_t kFullScale = 4095;
constexpr uint32_t kMarginUv = 250000;     // 0.25 V from ground and from the reference
constexpr uint32_t kZeroWindowUv = 40000;  // 40 mV around half the reference

uint32_t cq_origin;
uint32_t cq_last_poll;
uint32_t cq_last_sample;
uint32_t cq_sequence;
bool cq_have_sample;
uint32_t cq_sum_a, cq_sum_b;
uint32_t cq_lo, cq_hi;
uint32_t cq_zero_lo, cq_zero_hi;
uint32_t cq_scale;
uint16_t cq_min_a, cq_max_a, cq_min_b, cq_max_b;

volatile cq_record& rec = drill_debug_current;

// The drive held off: the dual ADC streaming under a verified
// configuration, no PWM output connected, the drive pins low, DRVOFF high,
// the driver awake.
FW_FAST_CODE bool cq_interlock() {
  constexpr uint32_t kDrvoff = drill_pins::of(drill_pin::drvoff).bit();
  static_assert(drill_pins::of(drill_pin::drvoff).gpio == board_pins::port::A, "DRVOFF on GPIOA");
  return drill_dual_state == DU_STREAM && dc_feedback_ready(&drill_config) && mmio::read(TIM1->CCER) == 0u &&
         (mmio::read(TIM1->BDTR) & TIM_BDTR_MOE) == 0u &&
         drill_port_outputs<board_pins::port::A, DRILL_DRIVE_A | kDrvoff, kDrvoff>() &&
         drill_port_outputs<board_pins::port::B, DRILL_DRIVE_B, 0u>() && drill_pin_holds<drill_pin::nsleep, true>();
}

FW_FAST_CODE void cq_fail(cq_fault fault) {
  debug_record_open(rec.epoch);
  rec.magic = CQ_MAGIC;
  rec.version = 1u;
  if (rec.state == CQ_ZEROING && cq_have_sample) {
    rec.peak_a_counts = cq_max_a - cq_min_a;
    rec.peak_b_counts = cq_max_b - cq_min_b;
  }
  rec.state = CQ_FAILED;
  rec.fault = fault;
  rec.flags = rec.flags & ~CQ_FLAG_VALID;
  // An active dual ADC or single ADC fails into the drill safe-off itself:
  // a second one would only drive the same levels again.
  const du_state dual = drill_dual_state;
  const da_state single = drill_adc_state;
  const bool safe_off_follows = (dual != DU_IDLE && dual != DU_FAILED) || (single != DA_IDLE && single != DA_FAILED);
  drill_dual_abort();
  drill_adc_abort();
  if (!safe_off_follows) {
    drill_spi_abort();
  }
  drill_config.state = DC_FAILED;
  drill_config.error = DC_INTERLOCK;
  debug_record_close(rec.epoch);
}

// raw x 256 - zero, times the Q16 scale: mA with 24 fraction bits, rounded
// to the nearest integer with halves away from zero.
FW_FAST_CODE int32_t milliamperes(uint16_t raw, uint32_t zero_q8) {
  const int32_t d = static_cast<int32_t>(uint32_t{raw} << 8) - static_cast<int32_t>(zero_q8);
  const int64_t p = static_cast<int64_t>(d) * static_cast<int64_t>(cq_scale);
  const uint64_t magnitude = static_cast<uint64_t>(p < 0 ? -p : p);
  const auto ma = static_cast<int32_t>((magnitude + 0x800000u) >> 24);
  return p < 0 ? -ma : ma;
}

FW_FAST_CODE bool beyond(int32_t ma, uint32_t limit) {
  return ma > static_cast<int32_t>(limit) || ma < -static_cast<int32_t>(limit);
}

FW_FAST_CODE uint16_t lower(uint16_t a, uint16_t b) { return a < b ? a : b; }
FW_FAST_CODE uint16_t higher(uint16_t a, uint16_t b) { return a > b ? a : b; }

// floor(n / d) for a divisor below 2^22 and a quotient below 2^32, exact,
// in the core's 32-bit divides rather than a 64-bit library division: long
// division in 10-bit digits, each remainder (below d) shifted up by a digit
// staying below 2^32. One copy for its four callers: the CCM SRAM is
// small.
[[gnu::noinline]] FW_FAST_CODE uint32_t divide(uint64_t n, uint32_t d) {
  uint32_t q = static_cast<uint32_t>(n >> 30) / d;
  uint32_t r = static_cast<uint32_t>(n >> 30) % d;
  for (uint32_t shift = 30; shift != 0u;) {
    shift -= 10u;
    const uint32_t digits = (r << 10) | (static_cast<uint32_t>(n >> shift) & 0x3FFu);
    q = (q << 10) | (digits / d);
    r = digits % d;
  }
  return q;
}

}  // namespace

FW_FAST_CODE bool drill_current_bench_begin(const cq_profile* p, uint32_t now, bool qualified) {
  if (!qualified || rec.state != CQ_IDLE) {
    return false;
  }
  if (p == nullptr || p->adc_reference_uv < 2800000u || p->adc_reference_uv > 3600000u ||
      p->drv_reference_uv < 3135000u || p->drv_reference_uv > 3465000u || p->limit_ma < 1u || p->limit_ma > 2000u) {
    cq_fail(CQ_ARGUMENT);
    return false;
  }
  if (!cq_interlock() || !drill_spi_sampling_available()) {
    cq_fail(CQ_INTERLOCK);
    return false;
  }
  uint32_t t = 0;
  if (!drill_timebase_get(&t) || t - now > kFreshUs) {
    cq_fail(CQ_TIME);
    return false;
  }
  // The profile's ranges keep every divisor below 2^22 and every quotient
  // below 2^32.
  const uint32_t a = p->adc_reference_uv;
  const uint32_t d = p->drv_reference_uv;
  cq_lo = (kMarginUv * kFullScale + a - 1u) / a;
  const uint32_t hi = divide(uint64_t{d - kMarginUv} * kFullScale, a);
  cq_hi = hi < 4094u ? hi : 4094u;
  cq_zero_lo = divide(uint64_t{d / 2u - kZeroWindowUv} * kFullScale + a - 1u, a);
  cq_zero_hi = divide(uint64_t{d / 2u + kZeroWindowUv} * kFullScale, a);
  // A / 4095 uV per count over 300 uV per mA, in Q16, to the nearest:
  // (A x 65536000 + 614250000) / 1228500000 with both terms halved by 2000.
  cq_scale = divide(uint64_t{a} * 32768u + 307125u, 614250u);
  cq_last_sample = cq_last_poll = cq_origin = t;
  cq_sequence = 0;
  cq_sum_a = cq_sum_b = 0;
  cq_have_sample = false;
  cq_min_a = cq_min_b = 4095;
  cq_max_a = cq_max_b = 0;

  // Written in place, field by field: the record a debugger reads whole.
  debug_record_open(rec.epoch);
  rec.magic = CQ_MAGIC;
  rec.version = 1u;
  rec.state = CQ_ZEROING;
  rec.fault = CQ_NONE;
  rec.count = 0u;
  rec.zero_a_q8 = 0u;
  rec.zero_b_q8 = 0u;
  rec.sense_a_ma = 0;
  rec.sense_b_ma = 0;
  rec.reconstructed_c_ma = 0;
  rec.last_sequence = 0u;
  rec.last_observed_us = 0u;
  rec.flags = 0u;
  rec.limit_ma = p->limit_ma;
  rec.adc_reference_uv = a;
  rec.drv_reference_uv = d;
  rec.peak_a_counts = 0u;
  rec.peak_b_counts = 0u;
  rec.scale_ma_per_count_q16 = cq_scale;
  debug_record_close(rec.epoch);
  return true;
}

FW_FAST_CODE void drill_current_poll(uint32_t now) {
  if (!drill_current_active()) {
    return;
  }
  // The feed's poll and the pass's own run in one pass: the later one
  // shares the interlock the earlier one passed.
  if (!drill_pass_shares(DRILL_PASS_CURRENT) && !cq_interlock()) {
    cq_fail(CQ_INTERLOCK);
    return;
  }
  drill_pass_mark(DRILL_PASS_CURRENT);
  uint32_t t = 0;
  if (!drill_timebase_get(&t) || t - now > kFreshUs || static_cast<int32_t>(t - cq_last_poll) < 0) {
    cq_fail(CQ_TIME);
    return;
  }
  cq_last_poll = t;
  if (t - cq_last_sample > kSampleGapUs || (rec.state == CQ_ZEROING && t - cq_origin > kZeroingUs)) {
    cq_fail(CQ_TIME);
  }
}

FW_FAST_CODE void drill_current_feed(const du_sample* s, uint32_t now) {
  if (!drill_current_active()) {
    return;
  }
  drill_current_poll(now);
  if (!drill_current_active()) {
    return;
  }
  if (s == nullptr) {
    cq_fail(CQ_ARGUMENT);
    return;
  }
  if (cq_last_poll - s->observed_us > kFreshUs) {
    cq_fail(CQ_TIME);
    return;
  }
  if (cq_have_sample && (s->sequence != cq_sequence + 1u || s->observed_us - cq_last_sample < 1u ||
                         s->observed_us - cq_last_sample > kSampleGapUs)) {
    cq_fail(CQ_SEQUENCE);
    return;
  }
  const uint16_t ia = s->ia_raw;
  const uint16_t ib = s->ib_raw;
  if (ia < cq_lo || ia > cq_hi || ib < cq_lo || ib > cq_hi) {
    cq_fail(CQ_RANGE);
    return;
  }
  const bool zeroing = rec.state == CQ_ZEROING;
  if (zeroing) {
    if (ia < cq_zero_lo || ia > cq_zero_hi || ib < cq_zero_lo || ib > cq_zero_hi) {
      cq_fail(CQ_OFFSET);
      return;
    }
    cq_min_a = lower(cq_min_a, ia);
    cq_max_a = higher(cq_max_a, ia);
    cq_min_b = lower(cq_min_b, ib);
    cq_max_b = higher(cq_max_b, ib);
    if (cq_max_a - cq_min_a > static_cast<int>(kMaxSpread) || cq_max_b - cq_min_b > static_cast<int>(kMaxSpread)) {
      cq_fail(CQ_NOISE);
      return;
    }
  }
  cq_have_sample = true;
  cq_sequence = s->sequence;
  cq_last_sample = s->observed_us;
  debug_record_open(rec.epoch);
  rec.last_sequence = s->sequence;
  rec.last_observed_us = s->observed_us;
  if (zeroing) {
    cq_sum_a += ia;
    cq_sum_b += ib;
    rec.count = rec.count + 1u;
    rec.peak_a_counts = cq_max_a - cq_min_a;
    rec.peak_b_counts = cq_max_b - cq_min_b;
    if (rec.count == CQ_ZERO_SAMPLES) {
      rec.zero_a_q8 = cq_sum_a;
      rec.zero_b_q8 = cq_sum_b;
      rec.flags = CQ_FLAG_ZERO;
      rec.state = CQ_READY;
    }
    debug_record_close(rec.epoch);
    return;
  }
  const int32_t a = milliamperes(ia, rec.zero_a_q8);
  const int32_t b = milliamperes(ib, rec.zero_b_q8);
  const int32_t c = -a - b;
  rec.sense_a_ma = a;
  rec.sense_b_ma = b;
  rec.reconstructed_c_ma = c;
  rec.flags = CQ_FLAG_ZERO | CQ_FLAG_VALID | CQ_FLAG_LIVE;
  debug_record_close(rec.epoch);
  const uint32_t limit = rec.limit_ma;
  if (beyond(a, limit) || beyond(b, limit) || beyond(c, limit)) {
    cq_fail(CQ_LIMIT);
  }
}

FW_FAST_CODE bool drill_current_active(void) {
  const uint32_t s = drill_debug_current.state;
  return s == CQ_ZEROING || s == CQ_READY;
}

FW_FAST_CODE void drill_current_abort(void) {
  if (drill_current_active()) {
    cq_fail(CQ_INTERLOCK);
  }
}
