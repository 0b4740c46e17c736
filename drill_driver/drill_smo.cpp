#include "drill_driver/drill_smo.h"

#include <string.h>

#include "stm32_shared/include/fw_fast_code.h"

// The step and what it calls are fast code, as the drill's foreground pass
// is: a motor-control step has 50 us, no wait state to spare. Its failure
// path (a reset) stays in flash.

static_assert(sizeof(drill_smo_config) == 13u * 4u + 4u, "drill_smo_config layout");
static_assert(sizeof(drill_smo_output) == 8u * 4u + 4u, "drill_smo_output layout");

namespace {

constexpr float DS_PI = 3.14159265358979323846f;
constexpr float DS_TWO_PI = 6.28318530717958647692f;
constexpr float DS_HALF_PI = 1.57079632679489661923f;
constexpr float DS_CORDIC_K = 0.60725293500888125617f;  // gain correction for 18 steps
constexpr float DS_FLOAT_MAX = 3.402823466e+38f;
constexpr float kRadSPerRpm = 0.10471976f;  // pi/30
constexpr float kRpmPerRadS = 9.549296f;    // 30/pi
constexpr float kSinCosAngleLimit = 1000000.0f;
constexpr float kAcquisitionWeight = 0.125f;
constexpr uint8_t kAcquisitionBeforeLock = 15u;

constexpr int kCordicSteps = 18;
// atan(2^-i), each rounded to the nearest float.
constexpr float cordic_angles[kCordicSteps] = {0.785398185f,    0.463647604f,     0.244978666f,    0.124354996f,
                                               0.0624188110f,   0.0312398337f,    0.0156237287f,   0.00781234121f,
                                               0.00390623021f,  0.00195312256f,   0.000976562209f, 0.000488281221f,
                                               0.000244140625f, 0.0001220703125f, 6.10351562e-05f, 3.05175781e-05f,
                                               1.52587891e-05f, 7.62939453e-06f};
static_assert(cordic_angles[12] == 1.0f / 4096.0f && cordic_angles[17] == 1.0f / 131072.0f,
              "atan(2^-i) is 2^-i in single precision from i = 12 on");

FW_FAST_CODE bool finite_value(float v) { return v >= -DS_FLOAT_MAX && v <= DS_FLOAT_MAX; }

FW_FAST_CODE float absf_local(float v) { return v < 0.0f ? -v : v; }

FW_FAST_CODE float clamp(float v, float lo, float hi) {
  if (v < lo) {
    return lo;
  }
  if (v > hi) {
    return hi;
  }
  return v;
}

FW_FAST_CODE float wrap_pi(float a) {
  while (a > DS_PI) {
    a = a - DS_TWO_PI;
  }
  while (a < -DS_PI) {
    a = a + DS_TWO_PI;
  }
  return a;
}

FW_FAST_CODE float wrap_two_pi(float a) {
  while (a >= DS_TWO_PI) {
    a = a - DS_TWO_PI;
  }
  while (a < 0.0f) {
    a = a + DS_TWO_PI;
  }
  return a;
}

// Vectoring mode; y = 0 turns the negative way, so (1, 0) gives about -5e-6.
// The shift factor halves each step: exact, and no division in the loop.
FW_FAST_CODE float atan2_cordic(float y, float x) {
  if (x == 0.0f && y == 0.0f) {
    return 0.0f;
  }
  float angle = 0.0f;
  if (x < 0.0f) {
    angle = y >= 0.0f ? DS_PI : -DS_PI;
    x = -x;
    y = -y;
  }
  float scale = 1.0f;
  for (int k = 0; k < kCordicSteps; ++k) {
    const float x_old = x;
    if (y > 0.0f) {
      x = x + scale * y;
      y = y - scale * x_old;
      angle = angle + cordic_angles[k];
    } else {
      x = x - scale * y;
      y = y + scale * x_old;
      angle = angle - cordic_angles[k];
    }
    scale = scale * 0.5f;
  }
  return wrap_pi(angle);
}

// Coefficients of the backward-Euler current model L di/dt = v - R i - z,
// shared by both axes of one step.
struct current_model {
  float h;  // dt / L
  float k;
  float sat;
  float gain_slope;
  float denominator;
  float linear_denominator;
};

// Switching term z = k sat((estimate - measured) / sat).
FW_FAST_CODE float sliding_injection(const current_model& m, float error) {
  return m.k * clamp(error / m.sat, -1.0f, 1.0f);
}

// New current estimate of one axis: the linear-zone solution unless its
// error leaves the zone, then the solution with the switching term at its
// bound on that side.
FW_FAST_CODE float next_estimate(const current_model& m, float estimate, float v, float i) {
  float next = (estimate + (v + m.gain_slope * i) * m.h) / m.linear_denominator;
  if (next - i > m.sat) {
    next = (estimate + (v - m.k) * m.h) / m.denominator;
  } else if (next - i < -m.sat) {
    next = (estimate + (v + m.k) * m.h) / m.denominator;
  }
  return next;
}

// 0 < v <= hi, NaN and infinities refused.
bool positive_up_to(float v, float hi) { return finite_value(v) && v > 0.0f && v <= hi; }

bool config_valid(const drill_smo_config& c) {
  return positive_up_to(c.phase_resistance_ohm, 100.0f) && positive_up_to(c.phase_inductance_h, 1.0f) &&
         positive_up_to(c.sliding_gain_v, 1000.0f) && finite_value(c.current_error_sat_a) &&
         c.current_error_sat_a > 0.0f && positive_up_to(c.bemf_filter_tau_s, 0.01f) &&
         positive_up_to(c.pll_kp_per_s, 50000.0f) && positive_up_to(c.pll_ki_per_s2, 1e9f) &&
         finite_value(c.min_bemf_v) && c.min_bemf_v > 0.0f && positive_up_to(c.max_phase_voltage_v, 100.0f) &&
         c.min_bemf_v < c.max_phase_voltage_v && positive_up_to(c.max_phase_current_a, 8.0f) &&
         c.current_error_sat_a <= c.max_phase_current_a && positive_up_to(c.max_mechanical_rpm, 200000.0f) &&
         positive_up_to(c.max_dt_s, 0.0001f) && finite_value(c.lock_phase_error_rad) && c.lock_phase_error_rad > 0.0f &&
         c.lock_phase_error_rad < DS_HALF_PI && c.pole_pairs >= 1u && c.pole_pairs <= 32u && c.lock_samples >= 4u &&
         // Less than half a turn per step at full speed, or the angle aliases.
         static_cast<float>(c.pole_pairs) * c.max_mechanical_rpm * c.max_dt_s < 30.0f;
}

FW_FAST_CODE bool input_valid(const drill_smo_config& c, const drill_smo_input& in) {
  const float max_i = c.max_phase_current_a;
  const float max_v = c.max_phase_voltage_v;
  return finite_value(in.voltage_alpha_v) && finite_value(in.voltage_beta_v) && finite_value(in.current_alpha_a) &&
         finite_value(in.current_beta_a) && finite_value(in.dt_s) && in.dt_s > 0.0f && in.dt_s <= c.max_dt_s &&
         (in.commanded_direction == 1 || in.commanded_direction == -1) && absf_local(in.current_alpha_a) <= max_i &&
         absf_local(in.current_beta_a) <= max_i &&
         in.current_beta_a * in.current_beta_a + in.current_alpha_a * in.current_alpha_a <= max_i * max_i &&
         absf_local(in.voltage_alpha_v) <= max_v && absf_local(in.voltage_beta_v) <= max_v &&
         in.voltage_beta_v * in.voltage_beta_v + in.voltage_alpha_v * in.voltage_alpha_v <= max_v * max_v;
}

// Field by field: a few stores instead of a byte-wise memset on every step.
FW_FAST_CODE void clear_output(drill_smo_output* o) {
  o->electrical_angle_rad = 0.0f;
  o->electrical_speed_rad_s = 0.0f;
  o->mechanical_speed_rpm = 0.0f;
  o->bemf_alpha_v = 0.0f;
  o->bemf_beta_v = 0.0f;
  o->phase_error_rad = 0.0f;
  o->sine = 0.0f;
  o->cosine = 0.0f;
  o->angle_valid = false;
  o->observer_locked = false;
  o->valid = false;
}

bool fail(drill_smo_state* s) {
  drill_smo_reset(s);
  return false;
}

}  // namespace

void drill_smo_reset(drill_smo_state* s) {
  if (s != nullptr) {
    // cppcheck-suppress memsetClassFloat ; all bits zero is +0.0f in IEEE 754, the only float format here
    memset(s, 0, sizeof *s);
  }
}

bool drill_smo_init(drill_smo_state* s, const drill_smo_config* cfg) {
  if (s == nullptr) {
    return false;
  }
  drill_smo_reset(s);
  if (cfg == nullptr || !config_valid(*cfg)) {
    return false;
  }
  s->config = *cfg;
  s->initialized = true;
  return true;
}

FW_FAST_CODE void drill_smo_sincos(float angle_rad, float* sine, float* cosine) {
  if (sine == nullptr || cosine == nullptr) {
    return;
  }
  if (!finite_value(angle_rad) || angle_rad < -kSinCosAngleLimit || angle_rad > kSinCosAngleLimit) {
    *sine = 0.0f;
    *cosine = 0.0f;
    return;
  }
  float z = angle_rad;
  if (z > DS_PI || z < -DS_PI) {
    const int32_t turns = static_cast<int32_t>(angle_rad / DS_TWO_PI);
    z = angle_rad - static_cast<float>(turns) * DS_TWO_PI;
    if (z > DS_PI) {
      z = z - DS_TWO_PI;
    } else if (z < -DS_PI) {
      z = z + DS_TWO_PI;
    }
  }
  float sign = 1.0f;
  if (z > DS_HALF_PI) {
    z = z - DS_PI;
    sign = -1.0f;
  } else if (z < -DS_HALF_PI) {
    z = z + DS_PI;
    sign = -1.0f;
  }
  // Rotation mode; z = 0 rotates the positive way.
  float x = DS_CORDIC_K;
  float y = 0.0f;
  float scale = 1.0f;
  for (int k = 0; k < kCordicSteps; ++k) {
    const float x_old = x;
    if (z < 0.0f) {
      x = x + scale * y;
      y = y - scale * x_old;
      z = z + cordic_angles[k];
    } else {
      x = x - scale * y;
      y = y + scale * x_old;
      z = z - cordic_angles[k];
    }
    scale = scale * 0.5f;
  }
  *sine = sign * y;
  *cosine = sign * x;
}

FW_FAST_CODE bool drill_smo_step(drill_smo_state* s, const drill_smo_input* i, drill_smo_output* o) {
  if (o != nullptr) {
    clear_output(o);
  }
  if (s == nullptr || !s->initialized) {
    return false;
  }
  if (o == nullptr || i == nullptr || !input_valid(s->config, *i)) {
    return fail(s);
  }
  const drill_smo_config& c = s->config;
  const float dt = i->dt_s;

  // Current model, alpha then beta.
  current_model m;
  m.h = dt / c.phase_inductance_h;
  m.k = c.sliding_gain_v;
  m.sat = c.current_error_sat_a;
  m.gain_slope = m.k / m.sat;
  m.denominator = 1.0f + m.h * c.phase_resistance_ohm;
  m.linear_denominator = m.denominator + m.h * m.gain_slope;
  const float next_a = next_estimate(m, s->estimated_current_alpha_a, i->voltage_alpha_v, i->current_alpha_a);
  const float inj_a = sliding_injection(m, next_a - i->current_alpha_a);
  const float next_b = next_estimate(m, s->estimated_current_beta_a, i->voltage_beta_v, i->current_beta_a);
  const float inj_b = sliding_injection(m, next_b - i->current_beta_a);
  s->estimated_current_alpha_a = next_a;
  s->estimated_current_beta_a = next_b;
  const float estimate_limit = 2.0f * c.max_phase_current_a;
  if (!finite_value(next_a) || !finite_value(next_b) || absf_local(next_a) > estimate_limit ||
      absf_local(next_b) > estimate_limit) {
    return fail(s);
  }

  // Back-EMF low-pass.
  const float filter_alpha = dt / (dt + c.bemf_filter_tau_s);
  const float ea = s->estimated_bemf_alpha_v + (inj_a - s->estimated_bemf_alpha_v) * filter_alpha;
  const float eb = s->estimated_bemf_beta_v + (inj_b - s->estimated_bemf_beta_v) * filter_alpha;
  s->estimated_bemf_alpha_v = ea;
  s->estimated_bemf_beta_v = eb;
  const float bemf_sq = eb * eb + ea * ea;
  if (!finite_value(bemf_sq)) {
    return fail(s);
  }

  if (bemf_sq < c.min_bemf_v * c.min_bemf_v) {
    // Too little back-EMF for an angle: drop lock and acquisition, keep the
    // last angle, speed and raw angle.
    s->angle_valid = false;
    s->observer_locked = false;
    s->acquisition_samples = 0u;
    s->lock_count = 0u;
    s->unlock_count = 0u;
    s->acquisition_speed_rad_s = 0.0f;
    o->bemf_alpha_v = ea;
    o->bemf_beta_v = eb;
    o->valid = true;
    return true;
  }

  const float d = static_cast<float>(i->commanded_direction);
  const float raw_angle = atan2_cordic(-(d * ea), eb * d);
  const float max_speed = static_cast<float>(c.pole_pairs) * kRadSPerRpm * c.max_mechanical_rpm;

  const bool locked_before = s->observer_locked;
  if (!locked_before) {
    if (s->acquisition_samples > 0u) {
      const float measured_speed = wrap_pi(raw_angle - s->previous_raw_angle_rad) / dt;
      const float acquisition =
          s->acquisition_speed_rad_s + (measured_speed - s->acquisition_speed_rad_s) * kAcquisitionWeight;
      // A tiny dt can overflow the speed; an infinity would poison every
      // later step while the output still claimed to be valid.
      if (!finite_value(measured_speed) || !finite_value(acquisition)) {
        return fail(s);
      }
      s->acquisition_speed_rad_s = acquisition;
      s->electrical_speed_rad_s = clamp(acquisition, -max_speed, max_speed);
      if (s->acquisition_samples != 255u) {
        ++s->acquisition_samples;
      }
    } else {
      s->acquisition_samples = 1u;
    }
  }
  s->previous_raw_angle_rad = raw_angle;

  // Lag of the current model's pole a and the filter's pole q on a signal
  // that turns by speed*dt per step: (1 - a e^-jt)(1 - q e^-jt).
  const float a_pole = 1.0f / m.linear_denominator;
  const float q_pole = 1.0f - filter_alpha;
  float sn = 0.0f;
  float cs = 0.0f;
  drill_smo_sincos(s->electrical_speed_rad_s * dt, &sn, &cs);
  const float phase_real = (1.0f - a_pole * cs) * (1.0f - q_pole * cs) - a_pole * q_pole * (sn * sn);
  const float phase_imag = ((a_pole + q_pole) - 2.0f * a_pole * q_pole * cs) * sn;
  const float phase_lead = atan2_cordic(phase_imag, phase_real);
  const float measured_angle = wrap_pi(raw_angle + phase_lead);

  float phase_error = 0.0f;
  if (!s->angle_valid) {
    s->electrical_angle_rad = measured_angle;
    s->angle_valid = true;
  } else {
    phase_error = wrap_pi(measured_angle - s->electrical_angle_rad);
    const float speed = clamp(s->electrical_speed_rad_s + phase_error * c.pll_ki_per_s2 * dt, -max_speed, max_speed);
    s->electrical_speed_rad_s = speed;
    s->electrical_angle_rad = wrap_two_pi(s->electrical_angle_rad + (speed + c.pll_kp_per_s * phase_error) * dt);
  }
  if (!finite_value(s->electrical_speed_rad_s) || !finite_value(s->electrical_angle_rad)) {
    return fail(s);
  }

  const uint8_t n = c.lock_samples;
  if (!locked_before) {
    if (absf_local(phase_error) <= c.lock_phase_error_rad && d * s->electrical_speed_rad_s > 0.0f &&
        s->acquisition_samples > kAcquisitionBeforeLock) {
      if (s->lock_count < n) {
        ++s->lock_count;
      }
      if (s->lock_count >= n) {
        s->observer_locked = true;
      }
    } else {
      s->lock_count = 0u;
    }
  } else if (absf_local(phase_error) > 2.0f * c.lock_phase_error_rad) {
    if (s->unlock_count < n) {
      ++s->unlock_count;
    }
    if (s->unlock_count >= n) {
      s->observer_locked = false;
      s->lock_count = 0u;
      s->unlock_count = 0u;
    }
  } else {
    s->unlock_count = 0u;
  }

  drill_smo_sincos(s->electrical_angle_rad, &o->sine, &o->cosine);
  o->electrical_angle_rad = s->electrical_angle_rad;
  o->electrical_speed_rad_s = s->electrical_speed_rad_s;
  o->mechanical_speed_rpm = s->electrical_speed_rad_s * kRpmPerRadS / static_cast<float>(c.pole_pairs);
  o->bemf_alpha_v = ea;
  o->bemf_beta_v = eb;
  o->angle_valid = s->angle_valid;
  o->observer_locked = s->observer_locked;
  o->phase_error_rad = phase_error;
  o->valid = true;
  return true;
}

bool drill_smo_svpwm_to_ab(float duty_a, float duty_b, float duty_c, float bus_voltage_v, float* voltage_alpha_v,
                           float* voltage_beta_v) {
  if (voltage_alpha_v == nullptr || voltage_beta_v == nullptr) {
    return false;
  }
  *voltage_alpha_v = 0.0f;
  *voltage_beta_v = 0.0f;
  if (!finite_value(duty_a) || !finite_value(duty_b) || !finite_value(duty_c) || !finite_value(bus_voltage_v) ||
      duty_a < 0.0f || duty_a > 1.0f || duty_b < 0.0f || duty_b > 1.0f || duty_c < 0.0f || duty_c > 1.0f ||
      bus_voltage_v <= 0.0f || bus_voltage_v > 100.0f) {
    return false;
  }
  // Remove the common mode, then the amplitude-invariant Clarke transform
  // (2/3 and 1/sqrt(3), multiplied rather than divided).
  const float common_duty = (duty_a + duty_b + duty_c) / 3.0f;
  const float phase_a_v = (duty_a - common_duty) * bus_voltage_v;
  const float phase_b_v = (duty_b - common_duty) * bus_voltage_v;
  const float phase_c_v = (duty_c - common_duty) * bus_voltage_v;
  *voltage_alpha_v = (phase_a_v - 0.5f * phase_b_v - 0.5f * phase_c_v) * 0.6666667f;
  *voltage_beta_v = (phase_b_v - phase_c_v) * 0.57735026f;
  return true;
}
