/*
 * Drives up to PCA9956B_MAX_CHIPS LED driver chips through a board I/O table. pca9956b_init checks
 * and copies the addresses, confirms that OE_n is high and the LED rail disabled, and programs
 * each chip dark with individual PWM control. pca9956b_apply_current_profile then loads each
 * chip's IREF values while the hardware is off, and only after that does pca9956b_write_chip_pwm
 * accept PWM bursts. Any failed write or hardware check goes through latch_fault_and_force_off. It
 * sets fault_latched and clears current_profile_loaded, so every later call is refused until
 * pca9956b_init runs again.
 */
#include "lamp_control/pca9956b_register_driver.h"

#include <string.h>

namespace {

// Chip register map and the values written.
constexpr uint8_t REG_MODE1 = 0x00;
constexpr uint8_t REG_MODE2 = 0x01;
constexpr uint8_t REG_LEDOUT0 = 0x02;
constexpr uint8_t REG_PWMALL = 0x3F;
constexpr uint8_t REG_IREFALL = 0x40;
constexpr uint8_t MODE1_AUTOINC_PWM = 0x20;
constexpr uint8_t MODE1_AUTOINC_IREF = 0x40;
constexpr uint8_t MODE2_CHANGE_ON_STOP = 0x00;
constexpr uint8_t LEDOUT_INDIVIDUAL_PWM = 0xAA;
// These control bytes open a burst; write_burst follows them with the chip's channel values.
constexpr uint8_t CONTROL_PWM0_AUTOINC_PWM = 0x8A;
constexpr uint8_t CONTROL_IREF0_AUTOINC_ALL = 0xA2;
constexpr uint8_t kLedoutRegisters = 6;

// write_register checks the chip index; write_burst does not, so its callers check it.
bool write_register(const pca9956b_driver* d, uint8_t chip, uint8_t reg, uint8_t value) {
  if (chip >= d->chip_count) {
    return false;
  }
  // The register address and then the value, sent as one two-byte transaction.
  const uint8_t bytes[2] = {reg, value};
  return d->io.write_transaction(d->io.context, d->address_7bit[chip], bytes, sizeof bytes);
}

bool write_burst(const pca9956b_driver* d, uint8_t chip, uint8_t control, const uint8_t* values) {
  uint8_t bytes[PCA9956B_I2C_MAX_WRITE_BYTES];
  bytes[0] = control;
  memcpy(&bytes[1], values, PCA9956B_CHANNELS_PER_CHIP);
  return d->io.write_transaction(d->io.context, d->address_7bit[chip], bytes, sizeof bytes);
}

// All six LEDOUT registers are written even when one fails, so that as many
// outputs as possible reach the value.
bool write_ledouts(const pca9956b_driver* d, uint8_t chip, uint8_t value) {
  bool all = true;
  for (uint8_t i = 0; i < kLedoutRegisters; ++i) {
    // The write comes before && so that one failure does not skip the remaining registers.
    all = write_register(d, chip, static_cast<uint8_t>(REG_LEDOUT0 + i), value) && all;
  }
  return all;
}

bool hardware_off(const pca9956b_driver* d) {
  // Off means both conditions hold: OE_n high and the LED rail disabled.
  return d->io.oe_n_is_high(d->io.context) && d->io.led_rail_is_disabled(d->io.context);
}

bool latch_fault_and_force_off(pca9956b_driver* d) {
  // The flags change before any hardware call, so the driver is refused even if the calls below
  // fail.
  d->current_profile_loaded = false;
  d->fault_latched = true;
  // If forcing the outputs off fails, or off cannot be confirmed, the chip writes are skipped.
  if (!d->io.force_outputs_off(d->io.context) || !hardware_off(d)) {
    return false;
  }
  // Best effort: every chip dark, each result ignored.
  for (uint8_t chip = 0; chip < d->chip_count; ++chip) {
    (void)write_register(d, chip, REG_MODE1, 0x00);
    (void)write_ledouts(d, chip, 0x00);
    (void)write_register(d, chip, REG_PWMALL, 0x00);
    (void)write_register(d, chip, REG_IREFALL, 0x00);
    (void)write_register(d, chip, REG_MODE2, 0x00);
  }
  // Always false, so a latched fault reaches every caller as a failed operation.
  return false;
}

bool initialize_chip(const pca9956b_driver* d, uint8_t chip) {
  // PWMALL and IREFALL are zeroed before the LEDOUT registers switch outputs to individual PWM.
  // The && chain stops at the first failed write.
  return write_register(d, chip, REG_MODE1, 0x00) && write_register(d, chip, REG_MODE2, MODE2_CHANGE_ON_STOP) &&
         write_ledouts(d, chip, 0x00) && write_register(d, chip, REG_PWMALL, 0x00) &&
         write_register(d, chip, REG_IREFALL, 0x00) && write_ledouts(d, chip, LEDOUT_INDIVIDUAL_PWM) &&
         write_register(d, chip, REG_MODE1, MODE1_AUTOINC_PWM);
}

}  // namespace

bool pca9956b_init(pca9956b_driver* d, const pca9956b_io* io, const uint8_t* addresses_7bit, size_t chip_count) {
  if (d == nullptr) {
    return false;
  }
  // Cleared first, so a refused driver has initialized false and is refused by every other call.
  memset(d, 0, sizeof *d);
  if (io == nullptr || io->write_transaction == nullptr || io->oe_n_is_high == nullptr ||
      io->led_rail_is_disabled == nullptr || io->force_outputs_off == nullptr || addresses_7bit == nullptr ||
      chip_count < 1u || chip_count > PCA9956B_MAX_CHIPS) {
    return false;
  }
  for (size_t k = 0; k < chip_count; ++k) {
    // Each pair of addresses is compared once, so a duplicate address anywhere is refused.
    if (addresses_7bit[k] < 0x08u || addresses_7bit[k] > 0x77u) {
      return false;
    }
    for (size_t j = 0; j < k; ++j) {
      if (addresses_7bit[j] == addresses_7bit[k]) {
        return false;
      }
    }
  }
  d->io = *io;
  d->chip_count = static_cast<uint8_t>(chip_count);
  memcpy(d->address_7bit, addresses_7bit, chip_count);
  // The hardware must already be off before any chip is written.
  if (!hardware_off(d)) {
    return latch_fault_and_force_off(d);
  }
  for (uint8_t chip = 0; chip < d->chip_count; ++chip) {
    if (!initialize_chip(d, chip)) {
      return latch_fault_and_force_off(d);
    }
  }
  d->initialized = true;
  return true;
}

bool pca9956b_apply_current_profile(pca9956b_driver* d, const uint8_t* iref_values, size_t values_length) {
  // The length must match exactly: with 3 chips it must be 3 × PCA9956B_CHANNELS_PER_CHIP bytes.
  if (d == nullptr || iref_values == nullptr || !d->initialized || d->fault_latched ||
      values_length != PCA9956B_CHANNELS_PER_CHIP * static_cast<size_t>(d->chip_count)) {
    return false;
  }
  if (!hardware_off(d)) {
    return latch_fault_and_force_off(d);
  }
  // Cleared before writing, so a partly loaded profile never counts as loaded.
  d->current_profile_loaded = false;
  for (uint8_t chip = 0; chip < d->chip_count; ++chip) {
    // MODE1 switches to IREF auto-increment for the burst and then back to PWM auto-increment, the
    // mode the PWM burst uses. Chip 1's values start at iref_values[PCA9956B_CHANNELS_PER_CHIP].
    if (!write_register(d, chip, REG_MODE1, MODE1_AUTOINC_IREF) ||
        !write_burst(d, chip, CONTROL_IREF0_AUTOINC_ALL, &iref_values[PCA9956B_CHANNELS_PER_CHIP * chip]) ||
        !write_register(d, chip, REG_MODE1, MODE1_AUTOINC_PWM)) {
      return latch_fault_and_force_off(d);
    }
  }
  d->current_profile_loaded = true;
  return true;
}

bool pca9956b_write_chip_pwm(void* context, uint8_t chip_index, const uint8_t* pwm) {
  // context is void* so the function can be used as a callback that receives the driver record.
  pca9956b_driver* d = static_cast<pca9956b_driver*>(context);
  if (d == nullptr || !d->initialized || d->fault_latched || !d->current_profile_loaded || pwm == nullptr ||
      chip_index >= d->chip_count) {
    return false;
  }
  // The PWM registers alone cannot light a blanked output: the rail is not
  // consulted here.
  if (!d->io.oe_n_is_high(d->io.context) || !write_burst(d, chip_index, CONTROL_PWM0_AUTOINC_PWM, pwm)) {
    // OE_n low, or a failed burst, latches the fault and returns false.
    return latch_fault_and_force_off(d);
  }
  return true;
}

bool pca9956b_is_ready(const pca9956b_driver* d) {
  // Ready only once a profile is loaded and no fault is latched.
  return d != nullptr && d->initialized && d->current_profile_loaded && !d->fault_latched;
}
