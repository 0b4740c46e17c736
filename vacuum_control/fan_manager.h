// Fan manager: the fail-closed policy that decides, once per call, whether
// the dust collector's fan may be powered and at which duty. It knows no
// pins: every command goes through a callback table that the board binds,
// and any doubt ends with the fan commanded off and the fault latched until
// the run request is withdrawn and the fan is confirmed off.
#ifndef VACUUM_CONTROL_FAN_MANAGER_H
#define VACUUM_CONTROL_FAN_MANAGER_H

#include <stdbool.h>
#include <stdint.h>

enum vacuum_fan_status_t : uint8_t {
  VACUUM_FAN_OK = 0,
  VACUUM_FAN_NOT_READY = 1,  // no run request, or measurement, profile or limits not valid
  VACUUM_FAN_STALE_SAMPLE = 2,
  VACUUM_FAN_UNDERVOLTAGE = 3,
  VACUUM_FAN_OVERVOLTAGE = 4,
  VACUUM_FAN_OVERCURRENT = 5,  // also a requested duty above 1000 permille
  VACUUM_FAN_TACH_STALL = 6,
  VACUUM_FAN_IO_FAILURE = 7,       // missing record or callback, or a refused command
  VACUUM_FAN_OFF_UNCONFIRMED = 8,  // the power-off command was not given or failed
};

// One measurement and request, filled by the caller for each step.
struct vacuum_fan_input_t {
  uint32_t sample_age_ms;
  uint32_t now_ms;
  uint32_t vbus_mv;
  uint32_t fan_current_ma;
  uint32_t tach_edges_100ms;  // edges counted over the last 100 ms
  uint16_t control_duty_permille;
  bool measurement_valid;
  bool fan_profile_valid;
  bool run_requested;
};

struct vacuum_fan_limits_t {
  uint32_t min_vbus_mv;
  uint32_t max_vbus_mv;
  uint32_t max_fan_current_ma;
  uint32_t max_sample_age_ms;
  uint32_t min_tach_edges_100ms;
  uint32_t tach_startup_grace_ms;  // 1..60000
};

// Board commands; each returns 0 when carried out, anything else on failure.
struct vacuum_fan_io_t {
  void* context;  // passed first to both callbacks; may be null
  int (*set_fan_power)(void* context, bool enabled);
  int (*set_control_duty_permille)(void* context, uint16_t duty_permille);
};

struct vacuum_fan_manager_t {
  bool fan_power_enabled;            // power-on was commanded and accepted
  bool fan_power_command_confirmed;  // the last power command was accepted
  bool fan_start_time_valid;
  uint32_t fan_started_at_ms;  // now_ms of the step that switched power on
  bool fault_latched;
  vacuum_fan_status_t status;  // the last result
};

// Clears the manager and commands the fan off. It ends latched when the off
// commands cannot be given or fail. A null manager is ignored.
void vacuum_fan_manager_init(vacuum_fan_manager_t* manager, const vacuum_fan_io_t* io);

// One policy step; returns the new status (also left in manager->status,
// except for a null manager, which returns VACUUM_FAN_IO_FAILURE untouched).
vacuum_fan_status_t vacuum_fan_manager_step(vacuum_fan_manager_t* manager, const vacuum_fan_input_t* input,
                                            const vacuum_fan_limits_t* limits, const vacuum_fan_io_t* io);

#endif
