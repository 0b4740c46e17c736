/* Speed supervisor: the drill's outer loop. Checks the interlocks and the
 * speed feedback on every step, ramps a signed target (sign = direction),
 * waits at standstill before a reversal and runs a fixed-point PI speed
 * loop (65536 = 1) whose output is the q-axis current reference. Any
 * violation latches a fault that zeroes every setpoint; only an explicit
 * clear at standstill or a new initialisation leaves it.
 * Portable and integer only; all state is in the caller's `ds_supervisor`,
 * time is the caller's millisecond count (wrap-safe). Part of an object that
 * C applications link. */
#ifndef DRILL_DRIVER_SPEED_SUPERVISOR_H
#define DRILL_DRIVER_SPEED_SUPERVISOR_H

#include <stdbool.h>
#include <stdint.h>

#include "stm32_shared/include/fw_c_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DS_LISTING_MAX_RPM 50000u
#define DS_BEGINNER_MAX_RPM 30000u
#define DS_MAX_SERVICE_GAP_MS 1000u
#define DS_MAX_CURRENT_LIMIT_MA 10000000u

/* clang-format off */
FW_ENUM8_VALUES(ds_state){
    DS_DISABLED = 0,
    DS_RUNNING = 1,
    DS_REVERSAL_WAIT = 2,
    DS_FAULT = 3,
};
/* clang-format on */
FW_ENUM8_TYPE(ds_state);

/* clang-format off */
FW_ENUM8_VALUES(ds_fault){
    DS_FAULT_NONE = 0,
    DS_FAULT_CONFIG = 1,
    DS_FAULT_SERVICE_GAP = 2,
    DS_FAULT_FEEDBACK_STALE = 3,
    DS_FAULT_INTERLOCK = 4,
    DS_FAULT_DRIVER = 5,
    DS_FAULT_OVERSPEED = 6,
    DS_FAULT_TARGET = 7,
};
/* clang-format on */
FW_ENUM8_TYPE(ds_fault);

/* Copied by ds_init, which refuses any field outside its range. */
typedef struct ds_config {
  uint32_t max_rpm;             /* 1..50000: speed limit and overspeed threshold */
  uint32_t current_limit_ma;    /* 1..10000000: bound of the current reference */
  uint32_t feedback_max_age_ms; /* 1..2147483646 */
  uint32_t max_service_gap_ms;  /* 1..1000: longest gap between updates */
  uint32_t ramp_rpm_per_s;      /* 1..100000000 */
  uint32_t zero_speed_rpm;      /* 0..max_rpm: at or below is standstill */
  uint32_t zero_speed_dwell_ms; /* 1..2147483646: standstill before a reversal */
  uint32_t kp_q16_ma_per_rpm;   /* non-zero; 65536 = 1 mA per rpm */
  uint32_t ki_q16_ma_per_rpm_s; /* any; 65536 = 1 mA per rpm and second */
} ds_config;

/* Interlock snapshot and speed feedback, fresh for every call that takes it. */
typedef struct ds_inputs {
  bool power_ok;
  bool driver_ready;
  bool observer_locked;
  bool current_calibrated;
  bool hardware_fault;
  bool overcurrent_fault;
  bool regen_permitted;
  bool handpiece_sensor_ok;
  bool handpiece_parked;
  int32_t measured_rpm;
  uint32_t measured_at_ms;
} ds_inputs;

typedef struct ds_output {
  ds_state state;
  ds_fault fault;
  bool run_enable; /* DS_RUNNING or DS_REVERSAL_WAIT */
  bool beginner_mode;
  uint32_t active_speed_limit_rpm;
  int32_t ramped_target_rpm;
  int32_t q_current_ref_ma;
} ds_output;

typedef struct ds_supervisor {
  ds_config cfg;
  ds_state state;
  ds_fault fault;
  bool configured;
  bool beginner_mode;
  bool zero_timer_active;
  int8_t direction; /* +1 or -1 while driven; 0 after a fault clear */
  uint32_t last_service_ms;
  uint32_t zero_since_ms;
  uint32_t ramp_remainder; /* thousandths of an rpm, 0..999 */
  int32_t target_rpm;      /* after the speed limit */
  int32_t ramped_target_rpm;
  int64_t integral_q16_ma; /* within +-current_limit_ma * 65536 */
  int32_t q_current_ref_ma;
} ds_supervisor;

/* False for a null supervisor; a refused configuration leaves the record
 * unusable (DS_FAULT, DS_FAULT_CONFIG) until a later ds_init succeeds. */
bool ds_init(ds_supervisor* s, const ds_config* cfg, uint32_t now);

/* Only while configured, disabled and fault-free; survives runs and clears. */
bool ds_set_beginner_mode(ds_supervisor* s, bool enabled);

/* Starts a run from DS_DISABLED; |target| up to max_rpm, held to the active
 * limit. Refused while the motor turns the other way above standstill. */
bool ds_start(ds_supervisor* s, int32_t target_rpm, uint32_t now, const ds_inputs* in);

void ds_stop(ds_supervisor* s);

/* One step of a run; call at most max_service_gap_ms apart. */
ds_output ds_update(ds_supervisor* s, int32_t target_rpm, uint32_t now, const ds_inputs* in);

/* Leaves a latched fault at standstill with good inputs; DS_FAULT_CONFIG
 * needs a successful ds_init instead. */
bool ds_clear_fault(ds_supervisor* s, uint32_t now, const ds_inputs* in);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(ds_config, 36);
FW_PIN_OFFSET(ds_config, current_limit_ma, 4);
FW_PIN_OFFSET(ds_config, feedback_max_age_ms, 8);
FW_PIN_OFFSET(ds_config, max_service_gap_ms, 12);
FW_PIN_OFFSET(ds_config, ramp_rpm_per_s, 16);
FW_PIN_OFFSET(ds_config, zero_speed_rpm, 20);
FW_PIN_OFFSET(ds_config, zero_speed_dwell_ms, 24);
FW_PIN_OFFSET(ds_config, kp_q16_ma_per_rpm, 28);
FW_PIN_OFFSET(ds_config, ki_q16_ma_per_rpm_s, 32);
FW_PIN_SIZE(ds_inputs, 20);
FW_PIN_OFFSET(ds_inputs, driver_ready, 1);
FW_PIN_OFFSET(ds_inputs, observer_locked, 2);
FW_PIN_OFFSET(ds_inputs, current_calibrated, 3);
FW_PIN_OFFSET(ds_inputs, hardware_fault, 4);
FW_PIN_OFFSET(ds_inputs, overcurrent_fault, 5);
FW_PIN_OFFSET(ds_inputs, regen_permitted, 6);
FW_PIN_OFFSET(ds_inputs, handpiece_sensor_ok, 7);
FW_PIN_OFFSET(ds_inputs, handpiece_parked, 8);
FW_PIN_OFFSET(ds_inputs, measured_rpm, 12);
FW_PIN_OFFSET(ds_inputs, measured_at_ms, 16);
FW_PIN_SIZE(ds_output, 16);
FW_PIN_OFFSET(ds_output, fault, 1);
FW_PIN_OFFSET(ds_output, run_enable, 2);
FW_PIN_OFFSET(ds_output, beginner_mode, 3);
FW_PIN_OFFSET(ds_output, active_speed_limit_rpm, 4);
FW_PIN_OFFSET(ds_output, ramped_target_rpm, 8);
FW_PIN_OFFSET(ds_output, q_current_ref_ma, 12);
FW_PIN_SIZE(ds_supervisor, 80);
FW_PIN_OFFSET(ds_supervisor, state, 36);
FW_PIN_OFFSET(ds_supervisor, fault, 37);
FW_PIN_OFFSET(ds_supervisor, configured, 38);
FW_PIN_OFFSET(ds_supervisor, beginner_mode, 39);
FW_PIN_OFFSET(ds_supervisor, zero_timer_active, 40);
FW_PIN_OFFSET(ds_supervisor, direction, 41);
FW_PIN_OFFSET(ds_supervisor, last_service_ms, 44);
FW_PIN_OFFSET(ds_supervisor, zero_since_ms, 48);
FW_PIN_OFFSET(ds_supervisor, ramp_remainder, 52);
FW_PIN_OFFSET(ds_supervisor, target_rpm, 56);
FW_PIN_OFFSET(ds_supervisor, ramped_target_rpm, 60);
FW_PIN_OFFSET(ds_supervisor, integral_q16_ma, 64);
FW_PIN_OFFSET(ds_supervisor, q_current_ref_ma, 72);

#ifdef __cplusplus
}
#endif

#endif
