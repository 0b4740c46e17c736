// The synthetic motor of the compute diagnostic image and the FOC probe's
// fixed cases: a motor with 0.5 ohm phases, a constant alpha/beta current of
// (0.2, -0.1) A and a flux linkage of 0.0003 V s turning at a constant
// electrical speed. The diagnostic image drives the observer and the current
// controller with it on the target; the motor-control tests, cross-check and
// benchmark use the very same signals, so the header stays freestanding
// (no library beyond <stdint.h>).
#ifndef DRILL_DIAG_INCLUDE_MOTOR_SYNTHETIC_H
#define DRILL_DIAG_INCLUDE_MOTOR_SYNTHETIC_H

#include <stdint.h>

#include "drill_driver/drill_smo.h"
#include "drill_driver/motor_foc.h"

constexpr drill_smo_config kSynthObserverConfig = {
    0.5f,       // phase_resistance_ohm
    0.0005f,    // phase_inductance_h
    10.0f,      // sliding_gain_v
    0.25f,      // current_error_sat_a
    1.2e-5f,    // bemf_filter_tau_s
    1800.0f,    // pll_kp_per_s
    400000.0f,  // pll_ki_per_s2
    0.25f,      // min_bemf_v
    7.3f,       // max_phase_voltage_v
    2.0f,       // max_phase_current_a
    50000.0f,   // max_mechanical_rpm
    5e-5f,      // max_dt_s
    0.6f,       // lock_phase_error_rad
    4u,         // pole_pairs
    16u,        // lock_samples
};

constexpr mfoc_config kSynthControllerConfig = {9.0f, 12.6f, 2.0f, 0.2f, 0.25f, 0.0f, 5e-5f, 0.9f};
constexpr mfoc_config kProbeConfig = {9.0f, 12.6f, 2.0f, 0.2f, 0.25f, 0.0f, 0.001f, 0.9f};

constexpr float kSynthDtS = 5e-5f;
constexpr float kSynthSpeedRadS = 20943.0f;  // about 49998 rpm at 4 pole pairs
constexpr float kSynthStartAngleRad = 0.7f;
constexpr uint32_t kSynthSteps = 40000u;

struct synth_motor {
  float theta;
  float speed_rad_s;
  int8_t direction;
};

inline synth_motor synth_start(int8_t direction) {
  return synth_motor{kSynthStartAngleRad, static_cast<float>(direction) * kSynthSpeedRadS, direction};
}

inline drill_smo_input synth_observer_input(const synth_motor& m) {
  float sn = 0.0f;
  float cs = 0.0f;
  drill_smo_sincos(m.theta, &sn, &cs);
  const float k = m.speed_rad_s * 0.0003f;
  drill_smo_input in{};
  in.voltage_alpha_v = 0.1f - k * sn;
  in.voltage_beta_v = k * cs - 0.05f;
  in.current_alpha_a = 0.2f;
  in.current_beta_a = -0.1f;
  in.dt_s = kSynthDtS;
  in.commanded_direction = m.direction;
  return in;
}

// The same alpha/beta current in phase form, the observer's angle, and a q
// reference in the direction of rotation.
inline mfoc_input synth_controller_input(const drill_smo_output& o, int8_t direction) {
  mfoc_input in{};
  in.phase_a_current_a = 0.2f;
  in.phase_b_current_a = -0.18660253f;
  in.phase_c_current_a = -0.01339746f;
  in.sin_electrical_angle = o.sine;
  in.cos_electrical_angle = o.cosine;
  in.bus_voltage_v = 11.1f;
  in.d_current_ref_a = 0.0f;
  in.q_current_ref_a = static_cast<float>(direction) * 0.2f;
  in.dt_s = kSynthDtS;
  return in;
}

inline float synth_wrap(float a) {
  const float pi = 3.14159265358979323846f;
  while (a > pi) {
    a = a - 2.0f * pi;
  }
  while (a < -pi) {
    a = a + 2.0f * pi;
  }
  return a;
}

inline void synth_advance(synth_motor* m) { m->theta = synth_wrap(m->theta + m->speed_rad_s * kSynthDtS); }

// The FOC probe's base input and its four cases, applied in turn to one
// controller: zero references, q reference 0.5 A, phase a at 2.1 A (refused),
// and back to zero.
constexpr mfoc_input kProbeBaseInput = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 11.1f, 0.0f, 0.0f, 0.0001f};

inline mfoc_input probe_case(int index) {
  mfoc_input in = kProbeBaseInput;
  if (index == 1 || index == 2) {
    in.q_current_ref_a = 0.5f;
  }
  if (index == 2) {
    in.phase_a_current_a = 2.1f;
  }
  return in;
}

#endif
