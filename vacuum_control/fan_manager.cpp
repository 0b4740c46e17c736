#include "vacuum_control/fan_manager.h"

static_assert(sizeof(vacuum_fan_status_t) == 1, "one-byte status");

namespace {

constexpr uint16_t kMaxDutyPermille = 1000;
constexpr uint32_t kMaxStartupGraceMs = 60000;

bool io_valid(const vacuum_fan_io_t* io) {
  return io != nullptr && io->set_fan_power != nullptr && io->set_control_duty_permille != nullptr;
}

bool limits_valid(const vacuum_fan_limits_t& l) {
  return l.min_vbus_mv != 0u && l.min_vbus_mv <= l.max_vbus_mv && l.max_fan_current_ma != 0u &&
         l.max_sample_age_ms != 0u && l.min_tach_edges_100ms != 0u && l.tach_startup_grace_ms != 0u &&
         l.tach_startup_grace_ms <= kMaxStartupGraceMs;
}

// Both off commands are always given: a failed power-off must not keep the
// duty from being zeroed. The running state is dropped only once power-off
// was accepted, so a caller still sees a fan that may be running.
vacuum_fan_status_t safe_off(vacuum_fan_manager_t& m, const vacuum_fan_io_t* io) {
  if (!io_valid(io)) {
    m.fan_power_command_confirmed = false;
    return VACUUM_FAN_OFF_UNCONFIRMED;
  }
  const int power = io->set_fan_power(io->context, false);
  const int duty = io->set_control_duty_permille(io->context, 0);
  m.fan_power_command_confirmed = power == 0;
  if (power != 0) {
    return VACUUM_FAN_OFF_UNCONFIRMED;
  }
  m.fan_power_enabled = false;
  m.fan_start_time_valid = false;
  m.fan_started_at_ms = 0;
  return duty == 0 ? VACUUM_FAN_OK : VACUUM_FAN_IO_FAILURE;
}

// A failed off command says more than the reason for switching off.
vacuum_fan_status_t fail_closed(vacuum_fan_manager_t& m, const vacuum_fan_io_t* io, vacuum_fan_status_t reason) {
  const vacuum_fan_status_t off = safe_off(m, io);
  m.fault_latched = true;
  m.status = off != VACUUM_FAN_OK ? off : reason;
  return m.status;
}

}  // namespace

void vacuum_fan_manager_init(vacuum_fan_manager_t* manager, const vacuum_fan_io_t* io) {
  if (manager == nullptr) {
    return;
  }
  *manager = vacuum_fan_manager_t{};
  manager->status = VACUUM_FAN_NOT_READY;
  const vacuum_fan_status_t off = safe_off(*manager, io);
  if (off != VACUUM_FAN_OK) {
    manager->fault_latched = true;
    manager->status = off;
  }
}

vacuum_fan_status_t vacuum_fan_manager_step(vacuum_fan_manager_t* manager, const vacuum_fan_input_t* input,
                                            const vacuum_fan_limits_t* limits, const vacuum_fan_io_t* io) {
  if (manager == nullptr) {
    return VACUUM_FAN_IO_FAILURE;
  }
  vacuum_fan_manager_t& m = *manager;
  if (input == nullptr || limits == nullptr || !io_valid(io)) {
    return fail_closed(m, io, VACUUM_FAN_IO_FAILURE);
  }
  const vacuum_fan_input_t& in = *input;
  const vacuum_fan_limits_t& lim = *limits;

  // Withdrawing the request is the only way out of a latched fault, and only
  // once both off commands were accepted.
  if (!in.run_requested) {
    const vacuum_fan_status_t off = safe_off(m, io);
    m.fault_latched = off != VACUUM_FAN_OK;
    m.status = off != VACUUM_FAN_OK ? off : VACUUM_FAN_NOT_READY;
    return m.status;
  }
  if (m.fault_latched) {
    const vacuum_fan_status_t off = safe_off(m, io);
    if (off != VACUUM_FAN_OK) {
      m.status = off;
    }
    return m.status;
  }

  if (!in.measurement_valid || !in.fan_profile_valid || !limits_valid(lim)) {
    return fail_closed(m, io, VACUUM_FAN_NOT_READY);
  }
  if (in.sample_age_ms > lim.max_sample_age_ms) {
    return fail_closed(m, io, VACUUM_FAN_STALE_SAMPLE);
  }
  if (in.vbus_mv < lim.min_vbus_mv) {
    return fail_closed(m, io, VACUUM_FAN_UNDERVOLTAGE);
  }
  if (in.vbus_mv > lim.max_vbus_mv) {
    return fail_closed(m, io, VACUUM_FAN_OVERVOLTAGE);
  }
  if (in.fan_current_ma > lim.max_fan_current_ma || in.control_duty_permille > kMaxDutyPermille) {
    return fail_closed(m, io, VACUUM_FAN_OVERCURRENT);
  }
  // The unsigned difference keeps the grace right across the counter's wrap.
  if (m.fan_power_enabled && m.fan_start_time_valid && in.now_ms - m.fan_started_at_ms >= lim.tach_startup_grace_ms &&
      in.tach_edges_100ms < lim.min_tach_edges_100ms) {
    return fail_closed(m, io, VACUUM_FAN_TACH_STALL);
  }

  // Duty before power, so that the fan never starts on a stale duty.
  if (io->set_control_duty_permille(io->context, in.control_duty_permille) != 0) {
    return fail_closed(m, io, VACUUM_FAN_IO_FAILURE);
  }
  if (!m.fan_power_enabled) {
    if (io->set_fan_power(io->context, true) != 0) {
      m.fan_power_command_confirmed = false;
      return fail_closed(m, io, VACUUM_FAN_IO_FAILURE);
    }
    m.fan_started_at_ms = in.now_ms;
    m.fan_power_enabled = true;
    m.fan_power_command_confirmed = true;
    m.fan_start_time_valid = true;
  }
  m.status = VACUUM_FAN_OK;
  return m.status;
}
