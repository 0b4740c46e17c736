/*
 * Drives IS31FL3236A LED driver chips over I2C through a table of callbacks, one chip at a time or
 * as a group that shares one io table and SDB line. Each driver record tracks four flags
 * (initialized, frame_loaded, outputs_enabled, fault_latched), and the calls must come in order:
 * initialize, write a frame while outputs are off, then enable; to change a frame, disable first.
 * A failed bus write or SDB readback latches the fault and forces outputs off through the
 * callback, and a latched record refuses further work until is31fl3236a_initialize clears it.
 * is31fl3236a_update_group runs the group calls as disable, stage, then enable.
 */
#include "lamp_control/is31fl3236a.h"

#include <string.h>

// The frequency value is written to the chip as a single register byte, so the enum must fit in
// one byte.
static_assert(sizeof(is31fl3236a_pwm_frequency) == 1, "one-byte frequency");

namespace {

// Chip register map.
constexpr uint8_t REG_SHUTDOWN = 0x00;
constexpr uint8_t SHUTDOWN_SOFTWARE = 0;
constexpr uint8_t SHUTDOWN_NORMAL = 1;
constexpr uint8_t REG_PWM_FIRST = 0x01;
constexpr uint8_t REG_PWM_UPDATE = 0x25;
constexpr uint8_t REG_CHANNEL_CONTROL_FIRST = 0x26;
constexpr uint8_t CHANNEL_CONTROL_MASK = 7;
constexpr uint8_t REG_GLOBAL_CONTROL = 0x4A;
constexpr uint8_t GLOBAL_ENABLE = 0;
constexpr uint8_t GLOBAL_SHUTDOWN = 1;
constexpr uint8_t REG_FREQUENCY = 0x4B;
constexpr uint8_t REG_RESET = 0x4F;
constexpr uint8_t REGISTER_RESET = 0;

// These pin each bank's IS31FL3236A_CHANNELS registers so that they end exactly at the next named
// register.
static_assert(REG_PWM_FIRST + IS31FL3236A_CHANNELS == REG_PWM_UPDATE, "PWM bank ends at the update register");
static_assert(REG_CHANNEL_CONTROL_FIRST + IS31FL3236A_CHANNELS == REG_GLOBAL_CONTROL, "control bank");

// The context pointer is not checked, so it may be null.
bool io_valid(const is31fl3236a_io* io) {
  return io != nullptr && io->write_transaction != nullptr && io->sdb_is_low != nullptr &&
         io->driver_supply_is_valid != nullptr && io->output_permit_is_active != nullptr &&
         io->set_sdb_low != nullptr && io->force_outputs_off != nullptr;
}

// Group members must match in every callback and in the context, because the group calls read SDB,
// supply and permit only through drivers[0].io.
bool same_io(const is31fl3236a_io& a, const is31fl3236a_io& b) {
  return a.context == b.context && a.write_transaction == b.write_transaction && a.sdb_is_low == b.sdb_is_low &&
         a.driver_supply_is_valid == b.driver_supply_is_valid &&
         a.output_permit_is_active == b.output_permit_is_active && a.set_sdb_low == b.set_sdb_low &&
         a.force_outputs_off == b.force_outputs_off;
}

bool sdb_low(const is31fl3236a_io& io) { return io.sdb_is_low(io.context); }
bool permit(const is31fl3236a_io& io) { return io.output_permit_is_active(io.context); }
// Registers are written only while this holds, so SDB keeps the outputs off while they change.
bool hardware_safe_for_i2c(const is31fl3236a_io& io) {
  return io.sdb_is_low(io.context) && io.driver_supply_is_valid(io.context);
}
// SDB driven low and read back low.
bool pull_sdb(const is31fl3236a_io& io) { return io.set_sdb_low(io.context, true) && sdb_low(io); }

bool write_register(const is31fl3236a_driver* d, uint8_t reg, uint8_t value) {
  const uint8_t bytes[2] = {reg, value};
  return d->io.write_transaction(d->io.context, d->address_7bit, bytes, sizeof bytes);
}

// Sends one transaction: the first register's address, then IS31FL3236A_CHANNELS values.
bool write_bank(const is31fl3236a_driver* d, uint8_t first, const uint8_t* values) {
  uint8_t bytes[IS31FL3236A_MAX_TRANSACTION_BYTES];
  bytes[0] = first;
  memcpy(&bytes[1], values, IS31FL3236A_CHANNELS);
  return d->io.write_transaction(d->io.context, d->address_7bit, bytes, sizeof bytes);
}

// Software then global shutdown.
bool park(const is31fl3236a_driver* d) {
  return write_register(d, REG_SHUTDOWN, SHUTDOWN_SOFTWARE) && write_register(d, REG_GLOBAL_CONTROL, GLOBAL_SHUTDOWN);
}

// Clears the state before calling force_outputs_off. It always returns false, so callers can
// return its result directly. It sends the shutdown writes only while SDB is low and the supply is
// valid.
bool force_off_and_latch_fault(is31fl3236a_driver* d) {
  d->outputs_enabled = false;
  d->frame_loaded = false;
  d->fault_latched = true;
  (void)d->io.force_outputs_off(d->io.context, true);
  if (hardware_safe_for_i2c(d->io)) {
    // Best effort: the results change nothing, the chip is latched anyway.
    (void)write_register(d, REG_SHUTDOWN, SHUTDOWN_SOFTWARE);
    (void)write_register(d, REG_GLOBAL_CONTROL, GLOBAL_SHUTDOWN);
  }
  return false;
}

// frame_required is used by enable and outputs_off_required by stage and enable. Addresses are
// compared pairwise, so a group of 0x3C, 0x3D, 0x3C is refused at k = 2.
bool group_members_valid(const is31fl3236a_driver* drivers, size_t count, bool frame_required,
                         bool outputs_off_required) {
  if (drivers == nullptr || count < 1u || count > IS31FL3236A_MAX_GROUP_CHIPS) {
    return false;
  }
  for (size_t k = 0; k < count; ++k) {
    const is31fl3236a_driver& m = drivers[k];
    if (!m.initialized || m.fault_latched || !io_valid(&m.io) || (frame_required && !m.frame_loaded) ||
        (outputs_off_required && m.outputs_enabled)) {
      return false;
    }
    if (k == 0u) {
      continue;
    }
    if (!same_io(m.io, drivers[0].io) || m.pwm_frequency != drivers[0].pwm_frequency) {
      return false;
    }
    for (size_t j = 0; j < k; ++j) {
      if (drivers[j].address_7bit == m.address_7bit) {
        return false;
      }
    }
  }
  return true;
}

// Unlike the single-chip latch, this sends no I2C writes. It pulls the shared SDB low once for the
// whole group, and every member is latched even if only one chip failed.
bool group_latch_fault(is31fl3236a_driver* drivers, size_t count) {
  if (drivers == nullptr || count < 1u || count > IS31FL3236A_MAX_GROUP_CHIPS || !io_valid(&drivers[0].io)) {
    return false;
  }
  const is31fl3236a_io& io = drivers[0].io;
  (void)io.set_sdb_low(io.context, true);
  (void)io.force_outputs_off(io.context, true);
  for (size_t k = 0; k < count; ++k) {
    drivers[k].outputs_enabled = false;
    drivers[k].frame_loaded = false;
    drivers[k].fault_latched = true;
  }
  return false;
}

// A permit that drops while staging discards the frames but latches nothing.
bool discard_frames(is31fl3236a_driver* drivers, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    drivers[k].frame_loaded = false;
  }
  return false;
}

}  // namespace

// AD codes 0..3 map to 0x3C..0x3F, so code 2 gives 0x3E. Any larger code gives 0xFF, which
// initialize refuses because it lies above 0x77.
uint8_t is31fl3236a_address_from_ad(uint8_t ad_code) {
  return ad_code <= 3u ? static_cast<uint8_t>(0x3Cu + ad_code) : 0xFFu;
}

bool is31fl3236a_initialize(is31fl3236a_driver* d, const is31fl3236a_io* io, uint8_t address_7bit,
                            is31fl3236a_pwm_frequency pwm_frequency) {
  if (d == nullptr) {
    return false;
  }
  // The record is cleared before validation, so a refused call leaves initialized false and also
  // drops a previous fault latch.
  memset(d, 0, sizeof *d);
  if (!io_valid(io) || address_7bit < 0x08u || address_7bit > 0x77u || pwm_frequency > IS31FL3236A_PWM_22KHZ) {
    return false;
  }
  d->io = *io;
  d->address_7bit = address_7bit;
  d->pwm_frequency = pwm_frequency;
  if (!hardware_safe_for_i2c(d->io)) {
    return force_off_and_latch_fault(d);
  }
  static constexpr uint8_t zeros[IS31FL3236A_CHANNELS] = {};
  // The chip is parked before the frequency and the zeroed banks are written, so it stays shut
  // down throughout. Any failed write latches the fault.
  if (!write_register(d, REG_RESET, REGISTER_RESET) || !park(d) || !write_register(d, REG_FREQUENCY, pwm_frequency) ||
      !write_bank(d, REG_PWM_FIRST, zeros) || !write_bank(d, REG_CHANNEL_CONTROL_FIRST, zeros) ||
      !write_register(d, REG_PWM_UPDATE, 0)) {
    return force_off_and_latch_fault(d);
  }
  d->initialized = true;
  return true;
}

bool is31fl3236a_write_frame(is31fl3236a_driver* d, const uint8_t* pwm, const uint8_t* channel_control) {
  // A frame may only be loaded while the outputs are off.
  if (d == nullptr || !d->initialized || d->fault_latched || d->outputs_enabled) {
    return false;
  }
  // This is cleared before the argument checks, so every refusal from here on leaves no frame
  // ready and enable needs a fresh write.
  d->frame_loaded = false;
  if (pwm == nullptr || channel_control == nullptr) {
    return false;
  }
  if (!hardware_safe_for_i2c(d->io)) {
    return force_off_and_latch_fault(d);
  }
  // A control value above 7 refuses without latching, but the frame stays unloaded.
  for (size_t i = 0; i < IS31FL3236A_CHANNELS; ++i) {
    if (channel_control[i] > CHANNEL_CONTROL_MASK) {
      return false;
    }
  }
  if (!write_bank(d, REG_PWM_FIRST, pwm) || !write_bank(d, REG_CHANNEL_CONTROL_FIRST, channel_control) ||
      !write_register(d, REG_PWM_UPDATE, 0)) {
    return force_off_and_latch_fault(d);
  }
  d->frame_loaded = true;
  return true;
}

bool is31fl3236a_enable_outputs(is31fl3236a_driver* d) {
  if (d == nullptr || !d->initialized || d->fault_latched || !d->frame_loaded) {
    return false;
  }
  // An inactive permit or unsafe hardware only refuses here; nothing is latched.
  if (!hardware_safe_for_i2c(d->io) || !permit(d->io)) {
    return false;
  }
  // The chip is enabled over I2C while SDB is still low. SDB is then released and read back, and
  // if it still reads low the fault is latched.
  if (!write_register(d, REG_GLOBAL_CONTROL, GLOBAL_ENABLE) || !write_register(d, REG_SHUTDOWN, SHUTDOWN_NORMAL) ||
      !d->io.set_sdb_low(d->io.context, false) || sdb_low(d->io)) {
    return force_off_and_latch_fault(d);
  }
  d->outputs_enabled = true;
  return true;
}

bool is31fl3236a_disable_outputs(is31fl3236a_driver* d) {
  if (d == nullptr || !d->initialized || d->fault_latched) {
    return false;
  }
  // SDB is pulled low before anything else, so the outputs go off even if the I2C writes that
  // follow fail.
  if (!pull_sdb(d->io)) {
    return force_off_and_latch_fault(d);
  }
  d->outputs_enabled = false;
  // Without a valid supply the I2C park is skipped, since writes need the supply.
  if (!d->io.driver_supply_is_valid(d->io.context)) {
    return true;  // SDB alone holds the outputs off
  }
  if (!park(d)) {
    return force_off_and_latch_fault(d);
  }
  return true;
}

bool is31fl3236a_is_ready(const is31fl3236a_driver* d) {
  return d != nullptr && d->initialized && d->frame_loaded && !d->fault_latched;
}

bool is31fl3236a_stage_group_frame(is31fl3236a_driver* drivers, size_t count,
                                   const uint8_t (*pwm)[IS31FL3236A_CHANNELS],
                                   const uint8_t (*channel_control)[IS31FL3236A_CHANNELS]) {
  if (pwm == nullptr || channel_control == nullptr || !group_members_valid(drivers, count, false, true)) {
    return false;
  }
  const is31fl3236a_io& io = drivers[0].io;
  if (!hardware_safe_for_i2c(io)) {
    return group_latch_fault(drivers, count);
  }
  // The permit is checked before the loop and again before each chip. If it drops midway, every
  // member's frame is discarded, including the chips already written.
  if (!permit(io)) {
    return discard_frames(drivers, count);
  }
  for (size_t k = 0; k < count; ++k) {
    if (!hardware_safe_for_i2c(io)) {
      return group_latch_fault(drivers, count);
    }
    if (!permit(io)) {
      return discard_frames(drivers, count);
    }
    // Any refusal here latches the whole group, including a control value above 7, which would not
    // latch a single chip on its own.
    if (!is31fl3236a_write_frame(&drivers[k], pwm[k], channel_control[k])) {
      return group_latch_fault(drivers, count);
    }
  }
  if (!hardware_safe_for_i2c(io)) {
    return group_latch_fault(drivers, count);
  }
  // Returns true while the permit holds; otherwise discard_frames returns false.
  return permit(io) || discard_frames(drivers, count);
}

bool is31fl3236a_enable_group(is31fl3236a_driver* drivers, size_t count) {
  if (!group_members_valid(drivers, count, true, true)) {
    return false;
  }
  const is31fl3236a_io& io = drivers[0].io;
  if (!hardware_safe_for_i2c(io) || !permit(io)) {
    return false;
  }
  // Every chip is enabled over I2C first, then SDB is released once, so all chips switch on
  // together.
  for (size_t k = 0; k < count; ++k) {
    if (!write_register(&drivers[k], REG_GLOBAL_CONTROL, GLOBAL_ENABLE) ||
        !write_register(&drivers[k], REG_SHUTDOWN, SHUTDOWN_NORMAL)) {
      return group_latch_fault(drivers, count);
    }
  }
  if (!hardware_safe_for_i2c(io) || !permit(io) || !io.set_sdb_low(io.context, false) || sdb_low(io)) {
    return group_latch_fault(drivers, count);
  }
  for (size_t k = 0; k < count; ++k) {
    drivers[k].outputs_enabled = true;
  }
  return true;
}

bool is31fl3236a_disable_group(is31fl3236a_driver* drivers, size_t count) {
  if (!group_members_valid(drivers, count, false, false)) {
    return false;
  }
  const is31fl3236a_io& io = drivers[0].io;
  if (!pull_sdb(io)) {
    return group_latch_fault(drivers, count);
  }
  for (size_t k = 0; k < count; ++k) {
    drivers[k].outputs_enabled = false;
  }
  if (!io.driver_supply_is_valid(io.context)) {
    return true;  // SDB alone holds the outputs off
  }
  for (size_t k = 0; k < count; ++k) {
    if (!park(&drivers[k])) {
      return group_latch_fault(drivers, count);
    }
  }
  return true;
}

bool is31fl3236a_update_group(is31fl3236a_driver* drivers, size_t count, const uint8_t (*pwm)[IS31FL3236A_CHANNELS],
                              const uint8_t (*channel_control)[IS31FL3236A_CHANNELS]) {
  if (pwm == nullptr || channel_control == nullptr || !group_members_valid(drivers, count, false, false)) {
    return false;
  }
  size_t enabled = 0;
  for (size_t k = 0; k < count; ++k) {
    enabled += drivers[k].outputs_enabled ? 1u : 0u;
  }
  // Members that disagree latch the group; for example, count 3 with 2 enabled.
  if (enabled != 0u && enabled != count) {
    return group_latch_fault(drivers, count);
  }
  if (enabled == count) {
    if (!is31fl3236a_disable_group(drivers, count)) {
      return false;
    }
  } else if (!sdb_low(drivers[0].io)) {
    return group_latch_fault(drivers, count);
  }
  if (!is31fl3236a_stage_group_frame(drivers, count, pwm, channel_control)) {
    return false;
  }
  // Enable can refuse without latching, for example when the permit drops. Clearing frame_loaded
  // on unlatched members then keeps that frame from being enabled later without a fresh stage.
  if (!is31fl3236a_enable_group(drivers, count)) {
    for (size_t k = 0; k < count; ++k) {
      if (!drivers[k].fault_latched) {
        drivers[k].frame_loaded = false;
      }
    }
    return false;
  }
  return true;
}
