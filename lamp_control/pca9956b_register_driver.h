/* PCA9956B register driver: brings one to six PCA9956B LED drivers into a
 * known state, loads their output currents (IREF) and writes their PWM
 * values through one blocking I2C write transaction. The bus has no register
 * read, so the driver trusts the chips only while the board's pins confirm
 * the outputs blanked (output enable, active low, reads high) and, where a
 * change could light an LED, the LED rail off. Any failure latches, forces
 * the outputs off and, once the pins confirm that, writes every chip dark.
 * The driver never lights the outputs itself. */
#ifndef LAMP_CONTROL_PCA9956B_REGISTER_DRIVER_H
#define LAMP_CONTROL_PCA9956B_REGISTER_DRIVER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCA9956B_CHANNELS_PER_CHIP 24u
#define PCA9956B_MAX_CHIPS 6u
#define PCA9956B_I2C_MAX_WRITE_BYTES 25u /* control byte and 24 data bytes */

/* One blocking write transaction (2 or 25 bytes); true when it completed. */
typedef bool (*pca9956b_i2c_write_fn)(void* context, uint8_t address_7bit, const uint8_t* bytes, size_t length);
/* Reads one pin state back; true when the state holds. */
typedef bool (*pca9956b_pin_state_fn)(void* context);
/* Commands the outputs off in hardware (output enable high, LED rail off). */
typedef bool (*pca9956b_force_off_fn)(void* context);

typedef struct pca9956b_io {
  void* context; /* may be null */
  pca9956b_i2c_write_fn write_transaction;
  pca9956b_pin_state_fn oe_n_is_high;         /* the outputs are blanked */
  pca9956b_pin_state_fn led_rail_is_disabled; /* the LED supply is off */
  pca9956b_force_off_fn force_outputs_off;
} pca9956b_io;

typedef struct pca9956b_driver {
  pca9956b_io io;
  uint8_t chip_count; /* 1..6 */
  uint8_t address_7bit[PCA9956B_MAX_CHIPS];
  bool initialized;
  bool current_profile_loaded;
  bool fault_latched;
} pca9956b_driver;

/* Clears the driver, validates (1..6 distinct addresses 0x08..0x77; a refusal
 * latches nothing), requires the outputs blanked and the rail off, and sets
 * every chip to individual PWM control at zero PWM and zero current. */
bool pca9956b_init(pca9956b_driver* d, const pca9956b_io* io, const uint8_t* addresses_7bit, size_t chip_count);
/* 24 IREF bytes per chip, chip k's from index 24k; outputs blanked, rail off. */
bool pca9956b_apply_current_profile(pca9956b_driver* d, const uint8_t* iref_values, size_t values_length);
/* PWM0..PWM23 of one chip; `context` is the driver. Needs the outputs
 * blanked but not the rail off. Shaped as the output adapter's block write. */
bool pca9956b_write_chip_pwm(void* context, uint8_t chip_index, const uint8_t* pwm);
bool pca9956b_is_ready(const pca9956b_driver* d);

#ifdef __cplusplus
}
#endif

#endif
