/* IS31FL3236A driver: 36-channel LED drivers over a blocking I2C write
 * transaction and board pin callbacks, one chip at a time or as a group of up
 * to four chips on one bus and one shutdown line (SDB, active low). The bus
 * has no register read, so the pins stand in for read-back: registers are
 * written only while SDB reads low and the supply reads valid, outputs light
 * only by releasing SDB with the board's permit active, and SDB is read back
 * after every command to it. Any failure latches the chip or the group and
 * forces the outputs off in hardware; refusals latch nothing. */
#ifndef LAMP_CONTROL_IS31FL3236A_H
#define LAMP_CONTROL_IS31FL3236A_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "stm32_shared/include/fw_c_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IS31FL3236A_CHANNELS 36u
#define IS31FL3236A_MAX_TRANSACTION_BYTES (IS31FL3236A_CHANNELS + 1u)
#define IS31FL3236A_MAX_GROUP_CHIPS 4u

/* clang-format off */
FW_ENUM8_VALUES(is31fl3236a_pwm_frequency){
    IS31FL3236A_PWM_3KHZ = 0,
    IS31FL3236A_PWM_22KHZ = 1,
};
/* clang-format on */
FW_ENUM8_TYPE(is31fl3236a_pwm_frequency);

/* One blocking write transaction of `length` bytes (2 or 37); true when done. */
typedef bool (*is31fl3236a_i2c_write_fn)(void* context, uint8_t address_7bit, const uint8_t* bytes, size_t length);
typedef bool (*is31fl3236a_pin_read_fn)(void* context);
typedef bool (*is31fl3236a_pin_write_fn)(void* context, bool value);

typedef struct is31fl3236a_io {
  void* context; /* may be null */
  is31fl3236a_i2c_write_fn write_transaction;
  is31fl3236a_pin_read_fn sdb_is_low; /* chip in hardware shutdown */
  is31fl3236a_pin_read_fn driver_supply_is_valid;
  is31fl3236a_pin_read_fn output_permit_is_active; /* the board permits lighting */
  is31fl3236a_pin_write_fn set_sdb_low;            /* true drives SDB low, false releases it */
  is31fl3236a_pin_write_fn force_outputs_off;      /* true commands the outputs off in hardware */
} is31fl3236a_io;

typedef struct is31fl3236a_driver {
  is31fl3236a_io io;
  uint8_t address_7bit;
  is31fl3236a_pwm_frequency pwm_frequency;
  bool initialized;
  bool frame_loaded; /* PWM and control registers written and loaded */
  bool outputs_enabled;
  bool fault_latched;
} is31fl3236a_driver;

/* 0x3C + code for an AD pin code 0..3, else 0xFF. */
uint8_t is31fl3236a_address_from_ad(uint8_t ad_code);

/* Resets one chip and parks it: software and global shutdown, every PWM and
 * control register 0. Clears the driver first. */
bool is31fl3236a_initialize(is31fl3236a_driver* d, const is31fl3236a_io* io, uint8_t address_7bit,
                            is31fl3236a_pwm_frequency pwm_frequency);
/* 36 PWM bytes and 36 control values (0..7), loaded with the outputs still
 * disabled. */
bool is31fl3236a_write_frame(is31fl3236a_driver* d, const uint8_t* pwm, const uint8_t* channel_control);
/* Single-chip enable and disable command the SDB line that the chip's group
 * shares. */
bool is31fl3236a_enable_outputs(is31fl3236a_driver* d);
bool is31fl3236a_disable_outputs(is31fl3236a_driver* d);
bool is31fl3236a_is_ready(const is31fl3236a_driver* d);

/* Groups: `count` consecutive drivers that share one io (context, bus and
 * pins, read through the first member), one PWM frequency and distinct
 * addresses; row k of `pwm` and `channel_control` is member k's. */
bool is31fl3236a_stage_group_frame(is31fl3236a_driver* drivers, size_t count,
                                   const uint8_t (*pwm)[IS31FL3236A_CHANNELS],
                                   const uint8_t (*channel_control)[IS31FL3236A_CHANNELS]);
bool is31fl3236a_enable_group(is31fl3236a_driver* drivers, size_t count);
bool is31fl3236a_disable_group(is31fl3236a_driver* drivers, size_t count);
/* Disable if enabled, stage, enable. */
bool is31fl3236a_update_group(is31fl3236a_driver* drivers, size_t count, const uint8_t (*pwm)[IS31FL3236A_CHANNELS],
                              const uint8_t (*channel_control)[IS31FL3236A_CHANNELS]);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(is31fl3236a_io, 28);
FW_PIN_OFFSET(is31fl3236a_io, write_transaction, 4);
FW_PIN_OFFSET(is31fl3236a_io, sdb_is_low, 8);
FW_PIN_OFFSET(is31fl3236a_io, driver_supply_is_valid, 12);
FW_PIN_OFFSET(is31fl3236a_io, output_permit_is_active, 16);
FW_PIN_OFFSET(is31fl3236a_io, set_sdb_low, 20);
FW_PIN_OFFSET(is31fl3236a_io, force_outputs_off, 24);
FW_PIN_SIZE(is31fl3236a_driver, 36);
FW_PIN_OFFSET(is31fl3236a_driver, address_7bit, 28);
FW_PIN_OFFSET(is31fl3236a_driver, pwm_frequency, 29);
FW_PIN_OFFSET(is31fl3236a_driver, initialized, 30);
FW_PIN_OFFSET(is31fl3236a_driver, frame_loaded, 31);
FW_PIN_OFFSET(is31fl3236a_driver, outputs_enabled, 32);
FW_PIN_OFFSET(is31fl3236a_driver, fault_latched, 33);

#ifdef __cplusplus
}
#endif

#endif
