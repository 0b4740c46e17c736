#include "drill_driver/motor_foc.h"

#include <string.h>

#include "stm32_shared/include/fw_fast_code.h"

// The step and what it calls are fast code, as the drill's foreground pass
// is: a motor-control step has 50 us, no wait state to spare. Its failure
// path (a reset) stays in flash.

namespace {

constexpr float MFOC_SQRT3_OVER_2 = 0.86602540378443864676f;
constexpr float MFOC_INV_SQRT3 = 0.57735026918962576451f;
constexpr float MFOC_INV_SQRT2 = 0.70710678118654752440f;
constexpr float MFOC_FLOAT_MAX = 3.402823466e+38f;
constexpr float kMaxDtS = 0.001f;
constexpr float kMaxModulationCeiling = 0.95f;
// The sine and cosine must describe an angle: squared norm within 0.95^2 to 1.05^2.
constexpr float kMinAngleNorm = 0.9025f;
constexpr float kMaxAngleNorm = 1.1025f;
constexpr float kMinDuty = -1e-6f;
constexpr float kMaxDuty = 1.000001f;

FW_FAST_CODE bool finite_value(float v) { return v >= -MFOC_FLOAT_MAX && v <= MFOC_FLOAT_MAX; }

FW_FAST_CODE bool finite_positive(float v) { return finite_value(v) && v > 0.0f; }

FW_FAST_CODE float absolute(float v) { return v < 0.0f ? -v : v; }

FW_FAST_CODE float clamp_symmetric(float v, float limit) {
  if (v > limit) {
    return limit;
  }
  if (v < -limit) {
    return -limit;
  }
  return v;
}

// Field by field: a few stores instead of a byte-wise memset.
mfoc_output invalid_output() {
  mfoc_output out;
  out.valid = false;
  out.d_current_a = 0.0f;
  out.q_current_a = 0.0f;
  out.d_voltage_v = 0.0f;
  out.q_voltage_v = 0.0f;
  out.alpha_voltage_v = 0.0f;
  out.beta_voltage_v = 0.0f;
  out.duty_a = 0.0f;
  out.duty_b = 0.0f;
  out.duty_c = 0.0f;
  return out;
}

bool config_valid(const mfoc_config& c) {
  return finite_positive(c.min_bus_voltage_v) && finite_positive(c.max_bus_voltage_v) &&
         c.max_bus_voltage_v > c.min_bus_voltage_v && finite_positive(c.max_phase_current_a) &&
         c.max_phase_current_a <= MFOC_BOARD_CURRENT_LIMIT_A && finite_positive(c.phase_sum_tolerance_a) &&
         c.phase_sum_tolerance_a <= c.max_phase_current_a && finite_positive(c.current_kp_v_per_a) &&
         finite_value(c.current_ki_v_per_a_s) && c.current_ki_v_per_a_s >= 0.0f && finite_positive(c.max_dt_s) &&
         c.max_dt_s <= kMaxDtS && finite_positive(c.modulation_ceiling) &&
         c.modulation_ceiling <= kMaxModulationCeiling;
}

FW_FAST_CODE bool input_valid(const mfoc_config& c, const mfoc_input& in) {
  const float max_i = c.max_phase_current_a;
  if (!finite_value(in.phase_a_current_a) || !finite_value(in.phase_b_current_a) ||
      !finite_value(in.phase_c_current_a) || !finite_value(in.sin_electrical_angle) ||
      !finite_value(in.cos_electrical_angle) || !finite_value(in.bus_voltage_v) || !finite_value(in.d_current_ref_a) ||
      !finite_value(in.q_current_ref_a) || !finite_value(in.dt_s)) {
    return false;
  }
  const float reference_current_squared =
      in.q_current_ref_a * in.q_current_ref_a + in.d_current_ref_a * in.d_current_ref_a;
  const float angle_norm =
      in.cos_electrical_angle * in.cos_electrical_angle + in.sin_electrical_angle * in.sin_electrical_angle;
  return in.bus_voltage_v >= c.min_bus_voltage_v && in.bus_voltage_v <= c.max_bus_voltage_v && in.dt_s > 0.0f &&
         in.dt_s <= c.max_dt_s && absolute(in.phase_a_current_a) <= max_i && absolute(in.phase_b_current_a) <= max_i &&
         absolute(in.phase_c_current_a) <= max_i && absolute(in.d_current_ref_a) <= max_i &&
         absolute(in.q_current_ref_a) <= max_i && reference_current_squared <= max_i * max_i &&
         absolute(in.phase_a_current_a + in.phase_b_current_a + in.phase_c_current_a) <= c.phase_sum_tolerance_a &&
         finite_value(angle_norm) && angle_norm >= kMinAngleNorm && angle_norm <= kMaxAngleNorm;
}

// PI with a per-axis limit that keeps the d/q vector within
// `vector_voltage_limit`. The integrator takes no step that would push an
// already saturated output further; one that pulls it back is kept.
FW_FAST_CODE float current_pi(float error, float dt, float vector_voltage_limit, float kp, float ki, float* integral) {
  const float axis_limit = vector_voltage_limit * MFOC_INV_SQRT2;
  float candidate_integral = clamp_symmetric(*integral + ki * error * dt, axis_limit);
  float unsaturated = kp * error + candidate_integral;
  const bool drives_further_into_saturation =
      (unsaturated > axis_limit && error > 0.0f) || (unsaturated < -axis_limit && error < 0.0f);
  if (drives_further_into_saturation) {
    candidate_integral = clamp_symmetric(*integral, axis_limit);
    unsaturated = kp * error + candidate_integral;
  }
  *integral = candidate_integral;
  return clamp_symmetric(unsaturated, axis_limit);
}

FW_FAST_CODE float maximum(float a, float b, float c) {
  const float ab = a > b ? a : b;
  return ab > c ? ab : c;
}

FW_FAST_CODE float minimum(float a, float b, float c) {
  const float ab = a < b ? a : b;
  return ab < c ? ab : c;
}

FW_FAST_CODE bool duty_valid(float duty) { return finite_value(duty) && duty >= kMinDuty && duty <= kMaxDuty; }

FW_FAST_CODE float duty_clamp(float duty) {
  if (duty < 0.0f) {
    return 0.0f;
  }
  if (duty > 1.0f) {
    return 1.0f;
  }
  return duty;
}

mfoc_output fail(mfoc_controller* c) {
  mfoc_reset(c);
  return invalid_output();
}

}  // namespace

bool mfoc_init(mfoc_controller* c, const mfoc_config* cfg) {
  if (c == nullptr) {
    return false;
  }
  // cppcheck-suppress memsetClassFloat ; all bits zero is +0.0f in IEEE 754, the only float format here
  memset(c, 0, sizeof *c);
  if (cfg == nullptr || !config_valid(*cfg)) {
    return false;
  }
  c->cfg = *cfg;
  c->initialized = true;
  return true;
}

void mfoc_reset(mfoc_controller* c) {
  if (c != nullptr) {
    c->d_integral_v = 0.0f;
    c->q_integral_v = 0.0f;
  }
}

FW_FAST_CODE mfoc_output mfoc_step(mfoc_controller* c, const mfoc_input* in) {
  if (c == nullptr || !c->initialized || in == nullptr || !input_valid(c->cfg, *in)) {
    return fail(c);
  }
  const mfoc_config& cfg = c->cfg;
  const float max_current_squared = cfg.max_phase_current_a * cfg.max_phase_current_a;

  // Clarke (amplitude-invariant), then Park.
  const float alpha_current = in->phase_a_current_a;
  const float beta_current = (in->phase_b_current_a - in->phase_c_current_a) * MFOC_INV_SQRT3;
  if (beta_current * beta_current + alpha_current * alpha_current > max_current_squared) {
    return fail(c);
  }
  const float s = in->sin_electrical_angle;
  const float co = in->cos_electrical_angle;
  const float d = beta_current * s + alpha_current * co;
  const float q = beta_current * co - alpha_current * s;

  // Largest vector inside the hexagon's inscribed circle, times the ceiling.
  const float vector_voltage_limit = in->bus_voltage_v * MFOC_INV_SQRT3 * cfg.modulation_ceiling;
  const float vd = current_pi(in->d_current_ref_a - d, in->dt_s, vector_voltage_limit, cfg.current_kp_v_per_a,
                              cfg.current_ki_v_per_a_s, &c->d_integral_v);
  const float vq = current_pi(in->q_current_ref_a - q, in->dt_s, vector_voltage_limit, cfg.current_kp_v_per_a,
                              cfg.current_ki_v_per_a_s, &c->q_integral_v);

  const float alpha_v = vd * co - vq * s;
  const float beta_v = vq * co + vd * s;
  const float phase_a_v = alpha_v;
  const float phase_b_v = -0.5f * alpha_v + MFOC_SQRT3_OVER_2 * beta_v;
  const float phase_c_v = -0.5f * alpha_v - MFOC_SQRT3_OVER_2 * beta_v;

  // Min-max injection centres the three phases inside the bus.
  const float common_mode_v =
      (maximum(phase_a_v, phase_b_v, phase_c_v) + minimum(phase_a_v, phase_b_v, phase_c_v)) * -0.5f;
  const float bus = in->bus_voltage_v;
  const float duty_a = (phase_a_v + common_mode_v) / bus + 0.5f;
  if (!duty_valid(duty_a)) {
    return fail(c);
  }
  const float duty_b = (phase_b_v + common_mode_v) / bus + 0.5f;
  if (!duty_valid(duty_b)) {
    return fail(c);
  }
  const float duty_c = (phase_c_v + common_mode_v) / bus + 0.5f;
  if (!duty_valid(duty_c)) {
    return fail(c);
  }

  mfoc_output out;
  out.valid = true;
  out.d_current_a = d;
  out.q_current_a = q;
  out.d_voltage_v = vd;
  out.q_voltage_v = vq;
  out.alpha_voltage_v = alpha_v;
  out.beta_voltage_v = beta_v;
  out.duty_a = duty_clamp(duty_a);
  out.duty_b = duty_clamp(duty_b);
  out.duty_c = duty_clamp(duty_c);
  return out;
}
