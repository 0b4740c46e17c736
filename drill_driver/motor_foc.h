// Field-oriented current controller of the drill motor: d/q PI with
// conditional integration, inverse Park and min-max common-mode injection to
// three duties centred on 0.5. Single-precision float only; the caller owns
// the controller record and the module keeps no static state.
#ifndef DRILL_DRIVER_MOTOR_FOC_H
#define DRILL_DRIVER_MOTOR_FOC_H

#include <stdbool.h>

#define MFOC_BOARD_CURRENT_LIMIT_A 2.0f

struct mfoc_config {
  float min_bus_voltage_v;      // > 0
  float max_bus_voltage_v;      // > min_bus_voltage_v
  float max_phase_current_a;    // 0 < i <= MFOC_BOARD_CURRENT_LIMIT_A
  float phase_sum_tolerance_a;  // 0 < tol <= max_phase_current_a
  float current_kp_v_per_a;     // > 0
  float current_ki_v_per_a_s;   // >= 0
  float max_dt_s;               // 0 < dt <= 0.001
  float modulation_ceiling;     // 0 < m <= 0.95, share of the linear range
};

struct mfoc_input {
  float phase_a_current_a;
  float phase_b_current_a;
  float phase_c_current_a;
  float sin_electrical_angle;
  float cos_electrical_angle;
  float bus_voltage_v;
  float d_current_ref_a;
  float q_current_ref_a;
  float dt_s;
};

// All zero unless `valid`.
struct mfoc_output {
  bool valid;
  float d_current_a;
  float q_current_a;
  float d_voltage_v;
  float q_voltage_v;
  float alpha_voltage_v;
  float beta_voltage_v;
  float duty_a;
  float duty_b;
  float duty_c;
};

struct mfoc_controller {
  mfoc_config cfg;
  float d_integral_v;
  float q_integral_v;
  bool initialized;
};

// Clears the controller, then validates and copies the configuration; a
// refused configuration leaves it cleared. A null controller is left alone.
bool mfoc_init(mfoc_controller* c, const mfoc_config* cfg);

// Zeroes both integrators; the configuration stays.
void mfoc_reset(mfoc_controller* c);

// One current-control step. Any failure zeroes the integrators and returns
// the all-zero output; the configuration stays, so the next step may succeed.
mfoc_output mfoc_step(mfoc_controller* c, const mfoc_input* in);

#endif
