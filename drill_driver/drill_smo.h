// Sliding-mode back-EMF observer: rotor electrical angle and speed of the
// drill motor from stator voltage and current in the alpha/beta frame, with
// its own CORDIC sine, cosine and arctangent. Single-precision float only;
// the caller owns every record and the module keeps no mutable static data.
#ifndef DRILL_DRIVER_DRILL_SMO_H
#define DRILL_DRIVER_DRILL_SMO_H

#include <stdbool.h>
#include <stdint.h>

struct drill_smo_config {
  float phase_resistance_ohm;  // 0 < R <= 100
  float phase_inductance_h;    // 0 < L <= 1
  float sliding_gain_v;        // 0 < k <= 1000
  float current_error_sat_a;   // 0 < sat <= max_phase_current_a
  float bemf_filter_tau_s;     // 0 < tau <= 0.01
  float pll_kp_per_s;          // 0 < kp <= 50000
  float pll_ki_per_s2;         // 0 < ki <= 1e9
  float min_bemf_v;            // 0 < e < max_phase_voltage_v
  float max_phase_voltage_v;   // 0 < v <= 100
  float max_phase_current_a;   // 0 < i <= 8
  float max_mechanical_rpm;    // 0 < n <= 200000
  float max_dt_s;              // 0 < dt <= 0.0001
  float lock_phase_error_rad;  // 0 < e < pi/2
  uint8_t pole_pairs;          // 1 to 32
  uint8_t lock_samples;        // >= 4; steps in a row to lock and to unlock
};

struct drill_smo_input {
  float voltage_alpha_v;
  float voltage_beta_v;
  float current_alpha_a;
  float current_beta_a;
  float dt_s;
  int8_t commanded_direction;  // +1 forward, -1 reverse
};

struct drill_smo_output {
  float electrical_angle_rad;
  float electrical_speed_rad_s;
  float mechanical_speed_rpm;
  float bemf_alpha_v;
  float bemf_beta_v;
  float phase_error_rad;
  float sine;
  float cosine;
  bool angle_valid;
  bool observer_locked;
  bool valid;
};

struct drill_smo_state {
  drill_smo_config config;
  float estimated_current_alpha_a;
  float estimated_current_beta_a;
  float estimated_bemf_alpha_v;
  float estimated_bemf_beta_v;
  // After the step that makes the angle valid: the measured angle, in
  // [-pi, pi]. After every later step: the tracking loop's prediction for
  // the next sample, in [0, 2pi]; exactly 2pi when a tiny negative angle
  // wraps up and rounds.
  float electrical_angle_rad;
  float electrical_speed_rad_s;
  float previous_raw_angle_rad;
  float acquisition_speed_rad_s;
  uint8_t acquisition_samples;  // saturates at 255
  uint8_t lock_count;
  uint8_t unlock_count;
  bool initialized;
  bool angle_valid;
  bool observer_locked;
};

// Resets the state, then validates and copies the configuration. A refused
// configuration leaves the state reset; a null state is left alone.
bool drill_smo_init(drill_smo_state* s, const drill_smo_config* cfg);

// Zeroes the whole state, configuration included.
void drill_smo_reset(drill_smo_state* s);

// One observer step. The output, when given, is zeroed first. False for a
// null or uninitialised state (left as it is) and for every refused step,
// which also resets the state so that it must be initialised again.
bool drill_smo_step(drill_smo_state* s, const drill_smo_input* i, drill_smo_output* o);

// CORDIC sine and cosine. Null destinations: nothing written. A non-finite
// angle or one beyond +-1000000 rad gives 0 and 0.
void drill_smo_sincos(float angle_rad, float* sine, float* cosine);

// Applied phase duties (0 to 1) and bus voltage (0 < v <= 100) to the
// stationary-frame voltages. Both outputs are written 0 first; false leaves
// them at 0, and a null output gives false with nothing written.
bool drill_smo_svpwm_to_ab(float duty_a, float duty_b, float duty_c, float bus_voltage_v, float* voltage_alpha_v,
                           float* voltage_beta_v);

#endif
