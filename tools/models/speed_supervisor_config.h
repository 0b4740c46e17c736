// A speed supervisor configuration that ds_init accepts and an interlock
// snapshot with everything good, for the tests and benchmarks that drive the
// supervisor. Header only and freestanding: the benchmarks run it on the
// Cortex-M4.
#ifndef TOOLS_MODELS_SPEED_SUPERVISOR_CONFIG_H
#define TOOLS_MODELS_SPEED_SUPERVISOR_CONFIG_H

#include "drill_driver/speed_supervisor.h"

// Full speed range, a ramp that reaches any target within 1 ms, standstill
// at 100 rpm held 50 ms before a reversal, 1 mA per rpm and no integral
// term. A case changes the fields it is about.
inline ds_config valid_ds_config() {
  ds_config c{};
  c.max_rpm = 50000u;
  c.current_limit_ma = 10000u;
  c.feedback_max_age_ms = 20u;
  c.max_service_gap_ms = 100u;
  c.ramp_rpm_per_s = 100000000u;
  c.zero_speed_rpm = 100u;
  c.zero_speed_dwell_ms = 50u;
  c.kp_q16_ma_per_rpm = 65536u;
  c.ki_q16_ma_per_rpm_s = 0u;
  return c;
}

// Every interlock good and regeneration allowed; the speed is 0 rpm,
// measured at time 0.
inline ds_inputs good_ds_inputs() {
  ds_inputs in{};
  in.power_ok = true;
  in.driver_ready = true;
  in.observer_locked = true;
  in.current_calibrated = true;
  in.handpiece_sensor_ok = true;
  in.regen_permitted = true;
  return in;
}

#endif
