#include "drill_driver/speed_supervisor.h"

#include <stddef.h>
#include <string.h>

// The records cross to C applications that link the drill UI object: one
// layout on every ARM build.
static_assert(sizeof(ds_state) == 1 && sizeof(ds_fault) == 1, "one-byte enums");
static_assert(sizeof(ds_config) == 36, "ds_config layout");
static_assert(offsetof(ds_inputs, measured_rpm) == 12 && sizeof(ds_inputs) == 20, "ds_inputs layout");
static_assert(offsetof(ds_output, active_speed_limit_rpm) == 4 && sizeof(ds_output) == 16, "ds_output layout");
static_assert(offsetof(ds_supervisor, state) == 36 && offsetof(ds_supervisor, direction) == 41 &&
                  offsetof(ds_supervisor, last_service_ms) == 44 && offsetof(ds_supervisor, target_rpm) == 56 &&
                  offsetof(ds_supervisor, integral_q16_ma) == 64 && offsetof(ds_supervisor, q_current_ref_ma) == 72 &&
                  sizeof(ds_supervisor) == 80,
              "ds_supervisor layout");

namespace {

constexpr int64_t Q16_ONE = 65536;
constexpr uint32_t kMsPerS = 1000;  // rates are per second, dt is in ms
constexpr uint32_t kMaxTimeMs = 2147483646u;
constexpr uint32_t kMaxRampRpmPerS = 100000000u;

// Widths of the speed loop, at the extremes of every limit: the error spans
// two speeds within the listing limit, dt at most the longest service gap,
// gains up to 2^32 - 1 and the integral up to the largest current limit.
constexpr int64_t kMaxError = 2 * int64_t{DS_LISTING_MAX_RPM};
constexpr int64_t kMaxIntegral = int64_t{DS_MAX_CURRENT_LIMIT_MA} * Q16_ONE;
static_assert(INT64_MAX / UINT32_MAX / kMaxError >= DS_MAX_SERVICE_GAP_MS, "dt * err * ki fits");
static_assert((INT64_MAX - kMaxIntegral) / kMaxError >= UINT32_MAX, "kp * err + integral fits");
static_assert(uint64_t{kMaxRampRpmPerS} * DS_MAX_SERVICE_GAP_MS < (uint64_t{1} << 48), "ramp total fits");

// |v| as unsigned, so the most negative value has a magnitude too.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }
uint64_t magnitude(int64_t v) { return v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

int8_t sign(int32_t v) { return v > 0 ? int8_t{1} : v < 0 ? int8_t{-1} : int8_t{0}; }

bool opposite(int64_t a, int64_t b) { return (a < 0 && b > 0) || (a > 0 && b < 0); }

// n / 1000 in 16-bit digits, each a 32-bit division the Cortex-M4 does in
// hardware: smaller and faster than the library's general 64-bit division
// (about 800 bytes, and 30 instructions more per update).
uint64_t div1000(uint64_t n, uint32_t* rem) {
  if ((n >> 32) == 0u) {
    *rem = static_cast<uint32_t>(n) % kMsPerS;
    return static_cast<uint32_t>(n) / kMsPerS;
  }
  uint64_t q = 0;
  uint32_t r = 0;
  for (int shift = 48; shift >= 0; shift -= 16) {
    const uint32_t part = (r << 16) | static_cast<uint32_t>((n >> shift) & 0xFFFFu);
    q = (q << 16) | (part / kMsPerS);
    r = part % kMsPerS;
  }
  *rem = r;
  return q;
}

// Signed divisions truncate toward zero; shifting a negative value would
// round it toward minus infinity instead.
int64_t toward_zero(int64_t n, uint64_t magnitude_quotient) {
  return n < 0 ? -static_cast<int64_t>(magnitude_quotient) : static_cast<int64_t>(magnitude_quotient);
}

int64_t per_second(int64_t n) {
  uint32_t unused;
  return toward_zero(n, div1000(magnitude(n), &unused));
}

int64_t q16_to_integer(int64_t v) { return toward_zero(v, magnitude(v) / static_cast<uint64_t>(Q16_ONE)); }

int64_t clamp(int64_t v, int64_t bound) { return v > bound ? bound : v < -bound ? -bound : v; }

int32_t clamp_current(int64_t request, int64_t limit) { return static_cast<int32_t>(clamp(request, limit)); }

bool config_valid(const ds_config& c) {
  return c.max_rpm >= 1u && c.max_rpm <= DS_LISTING_MAX_RPM && c.current_limit_ma >= 1u &&
         c.current_limit_ma <= DS_MAX_CURRENT_LIMIT_MA && c.feedback_max_age_ms >= 1u &&
         c.feedback_max_age_ms <= kMaxTimeMs && c.max_service_gap_ms >= 1u &&
         c.max_service_gap_ms <= DS_MAX_SERVICE_GAP_MS && c.ramp_rpm_per_s >= 1u &&
         c.ramp_rpm_per_s <= kMaxRampRpmPerS && c.zero_speed_rpm <= c.max_rpm && c.zero_speed_dwell_ms >= 1u &&
         c.zero_speed_dwell_ms <= kMaxTimeMs && c.kp_q16_ma_per_rpm != 0u;
}

uint32_t active_speed_limit(const ds_supervisor& s) {
  return s.beginner_mode && s.cfg.max_rpm > DS_BEGINNER_MAX_RPM ? DS_BEGINNER_MAX_RPM : s.cfg.max_rpm;
}

int32_t limit_target(const ds_supervisor& s, int32_t t) {
  const uint32_t limit = active_speed_limit(s);
  if (magnitude(t) <= limit) {
    return t;
  }
  return t < 0 ? -static_cast<int32_t>(limit) : static_cast<int32_t>(limit);
}

bool standstill(const ds_supervisor& s, int32_t rpm) { return magnitude(rpm) <= s.cfg.zero_speed_rpm; }

bool fresh_inputs(const ds_supervisor* s, uint32_t now, const ds_inputs* in) {
  return s != nullptr && in != nullptr && in->power_ok && in->driver_ready && in->observer_locked &&
         in->current_calibrated && in->handpiece_sensor_ok && !in->handpiece_parked && !in->hardware_fault &&
         !in->overcurrent_fault && now - in->measured_at_ms <= s->cfg.feedback_max_age_ms &&
         magnitude(in->measured_rpm) <= s->cfg.max_rpm;
}

ds_output snapshot(const ds_supervisor* s) {
  ds_output o{};
  if (s == nullptr) {
    o.state = DS_FAULT;
    o.fault = DS_FAULT_CONFIG;
    return o;
  }
  o.state = s->state;
  o.fault = s->fault;
  o.run_enable = s->state == DS_RUNNING || s->state == DS_REVERSAL_WAIT;
  o.beginner_mode = s->beginner_mode;
  o.active_speed_limit_rpm = active_speed_limit(*s);
  o.ramped_target_rpm = s->ramped_target_rpm;
  o.q_current_ref_ma = s->q_current_ref_ma;
  return o;
}

// Drops every setpoint and the loop's memory.
void settle(ds_supervisor* s) {
  s->target_rpm = 0;
  s->ramped_target_rpm = 0;
  s->q_current_ref_ma = 0;
  s->integral_q16_ma = 0;
  s->ramp_remainder = 0;
  s->zero_timer_active = false;
}

ds_output latch(ds_supervisor* s, ds_fault fault) {
  s->state = DS_FAULT;
  s->fault = fault;
  settle(s);
  return snapshot(s);
}

// True once the motor may be driven the new way: after standstill held for
// the dwell time. The loop restarts from zero either way.
bool reverse(ds_supervisor* s, int32_t t, uint32_t now, int32_t measured_rpm) {
  s->state = DS_REVERSAL_WAIT;
  s->integral_q16_ma = 0;
  s->ramped_target_rpm = 0;
  s->q_current_ref_ma = 0;
  s->ramp_remainder = 0;
  s->target_rpm = t;
  if (!standstill(*s, measured_rpm)) {
    s->zero_timer_active = false;
    return false;
  }
  if (!s->zero_timer_active) {
    s->zero_timer_active = true;
    s->zero_since_ms = now;
    return false;
  }
  if (now - s->zero_since_ms < s->cfg.zero_speed_dwell_ms) {
    return false;
  }
  s->direction = sign(t);
  s->state = DS_RUNNING;
  s->zero_timer_active = false;
  return true;
}

// Moves the setpoint by rate * dt, carrying what falls below one rpm.
void ramp_toward(ds_supervisor* s, int32_t t, uint32_t dt) {
  s->target_rpm = t;
  uint32_t rem = 0;
  const uint64_t step = div1000(uint64_t{s->cfg.ramp_rpm_per_s} * dt + s->ramp_remainder, &rem);
  s->ramp_remainder = rem;
  const int64_t gap = int64_t{t} - s->ramped_target_rpm;
  if (step >= magnitude(gap)) {
    s->ramped_target_rpm = t;
    s->ramp_remainder = 0;
  } else if (gap > 0) {
    s->ramped_target_rpm += static_cast<int32_t>(step);
  } else {
    s->ramped_target_rpm -= static_cast<int32_t>(step);
  }
}

void speed_pi(ds_supervisor* s, uint32_t dt, const ds_inputs& in) {
  const int64_t err = int64_t{s->ramped_target_rpm} - in.measured_rpm;
  const int64_t limit = s->cfg.current_limit_ma;
  const int64_t candidate =
      clamp(s->integral_q16_ma + per_second(int64_t{dt} * err * int64_t{s->cfg.ki_q16_ma_per_rpm_s}), limit * Q16_ONE);
  const int64_t request = q16_to_integer(int64_t{s->cfg.kp_q16_ma_per_rpm} * err + candidate);
  int32_t command = clamp_current(request, limit);
  // No integration while the output is already pinned the error's way.
  if (!((request > limit && err >= 0) || (request < -limit && err <= 0))) {
    s->integral_q16_ma = candidate;
  }
  // Without regeneration the motor is never braked against its motion.
  if (!in.regen_permitted && opposite(in.measured_rpm, command)) {
    command = 0;
    if (opposite(in.measured_rpm, request)) {
      s->integral_q16_ma = 0;
    }
  }
  s->q_current_ref_ma = command;
}

}  // namespace

extern "C" {

bool ds_init(ds_supervisor* s, const ds_config* cfg, uint32_t now) {
  if (s == nullptr) {
    return false;
  }
  memset(s, 0, sizeof *s);
  s->state = DS_FAULT;
  s->fault = DS_FAULT_CONFIG;
  if (cfg == nullptr || !config_valid(*cfg)) {
    return false;
  }
  s->cfg = *cfg;
  s->state = DS_DISABLED;
  s->fault = DS_FAULT_NONE;
  s->configured = true;
  s->last_service_ms = now;
  return true;
}

bool ds_set_beginner_mode(ds_supervisor* s, bool enabled) {
  if (s == nullptr || !s->configured || s->state != DS_DISABLED || s->fault != DS_FAULT_NONE) {
    return false;
  }
  s->beginner_mode = enabled;
  return true;
}

bool ds_start(ds_supervisor* s, int32_t target_rpm, uint32_t now, const ds_inputs* in) {
  if (s == nullptr || !s->configured || s->state != DS_DISABLED || s->fault != DS_FAULT_NONE ||
      magnitude(target_rpm) > s->cfg.max_rpm || target_rpm == 0 || !fresh_inputs(s, now, in)) {
    return false;
  }
  if (!standstill(*s, in->measured_rpm) && sign(in->measured_rpm) != sign(target_rpm)) {
    return false;
  }
  settle(s);
  s->direction = sign(target_rpm);
  s->target_rpm = limit_target(*s, target_rpm);
  s->state = DS_RUNNING;
  s->last_service_ms = now;
  return true;
}

void ds_stop(ds_supervisor* s) {
  if (s == nullptr || s->state == DS_FAULT) {
    return;
  }
  settle(s);
  s->state = DS_DISABLED;
}

ds_output ds_update(ds_supervisor* s, int32_t target_rpm, uint32_t now, const ds_inputs* in) {
  if (s == nullptr || !s->configured || (s->state != DS_RUNNING && s->state != DS_REVERSAL_WAIT)) {
    return snapshot(s);
  }
  if (in == nullptr || !in->power_ok || !in->driver_ready || !in->current_calibrated || !in->handpiece_sensor_ok) {
    return latch(s, DS_FAULT_INTERLOCK);
  }
  if (in->hardware_fault || in->overcurrent_fault) {
    return latch(s, DS_FAULT_DRIVER);
  }
  if (!in->observer_locked || now - in->measured_at_ms > s->cfg.feedback_max_age_ms) {
    return latch(s, DS_FAULT_FEEDBACK_STALE);
  }
  if (magnitude(in->measured_rpm) > s->cfg.max_rpm) {
    return latch(s, DS_FAULT_OVERSPEED);
  }
  if (in->handpiece_parked) {
    ds_stop(s);
    return snapshot(s);
  }
  const uint32_t dt = now - s->last_service_ms;
  if (dt == 0u) {
    return snapshot(s);
  }
  if (dt > s->cfg.max_service_gap_ms) {
    return latch(s, DS_FAULT_SERVICE_GAP);
  }
  s->last_service_ms = now;
  if (magnitude(target_rpm) > s->cfg.max_rpm) {
    return latch(s, DS_FAULT_TARGET);
  }
  const int32_t t = limit_target(*s, target_rpm);
  if (t != 0 && sign(t) != s->direction) {
    if (!reverse(s, t, now, in->measured_rpm)) {
      return snapshot(s);
    }
  } else if (s->state == DS_REVERSAL_WAIT) {
    s->state = DS_RUNNING;
    s->zero_timer_active = false;
  }
  ramp_toward(s, t, dt);
  if (t == 0 && s->ramped_target_rpm == 0 && standstill(*s, in->measured_rpm)) {
    ds_stop(s);
    return snapshot(s);
  }
  speed_pi(s, dt, *in);
  return snapshot(s);
}

bool ds_clear_fault(ds_supervisor* s, uint32_t now, const ds_inputs* in) {
  if (s == nullptr || !s->configured || s->state != DS_FAULT || !fresh_inputs(s, now, in) ||
      !standstill(*s, in->measured_rpm)) {
    return false;
  }
  settle(s);
  s->state = DS_DISABLED;
  s->fault = DS_FAULT_NONE;
  s->direction = 0;
  s->last_service_ms = now;
  return true;
}

}  // extern "C"
