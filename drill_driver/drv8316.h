/* DRV8316 gate driver: its 16-bit SPI word, the register programme the drill
 * writes into it, and a blocking driver that programmes and verifies the
 * device with its outputs held off and later polls its status registers.
 * Portable: the board is reached only through `drv8316_hal`, and the only
 * state is the caller's `drv8316_report`. Any failure holds the outputs off
 * and puts the device to sleep. */
#ifndef DRILL_DRIVER_DRV8316_H
#define DRILL_DRIVER_DRV8316_H

#include <stdbool.h>
#include <stdint.h>

#include "stm32_shared/include/fw_c_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* clang-format off */
FW_ENUM8_VALUES(drv8316_result){
    DRV_OK = 0,
    DRV_INVALID = 1,      /* bad argument, bad address or not configured */
    DRV_IO = 2,           /* transfer failed */
    DRV_DEVICE_FAULT = 3, /* the device reports a fault */
    DRV_READBACK = 4,     /* a register reads back a different value */
};
/* clang-format on */
FW_ENUM8_TYPE(drv8316_result);

typedef struct drv8316_hal {
  void* ctx; /* handed to every callback; may be null */
  /* One full-duplex 16-bit transfer with chip select; false on a transport failure. */
  bool (*transfer16)(void* ctx, uint16_t tx, uint16_t* rx);
  void (*set_off)(void* ctx, bool off);     /* true holds every output off */
  void (*set_awake)(void* ctx, bool awake); /* false puts the device to sleep */
  void (*delay_us)(void* ctx, uint32_t us); /* busy wait */
} drv8316_hal;

typedef struct drv8316_report {
  uint8_t status[3];    /* last values read from status registers 0, 1 and 2 */
  uint8_t last_header;  /* status header of the last reply */
  uint8_t last_address; /* register address of the last word sent */
  bool configured;      /* programmed and verified */
} drv8316_report;

/* Bit 15 read, bits 14..9 address, bit 8 even parity over the whole word,
 * bits 7..0 the data (0 for a read). False, writing nothing, for a null
 * `word` or an address above 63. */
bool drv8316_frame(bool read, uint8_t address, uint8_t data, uint16_t* word);

/* Wakes the device with its outputs held off, checks its status, writes the
 * register programme reading back every register, and checks the status
 * again. On success the device stays awake with its outputs still off. */
drv8316_result drv8316_configure_off(const drv8316_hal* hal, drv8316_report* report);

/* Reads the three status registers of a configured device; a power-on reset
 * since the configuration counts as a fault. */
drv8316_result drv8316_poll_faults(const drv8316_hal* hal, drv8316_report* report);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(drv8316_hal, 20);
FW_PIN_OFFSET(drv8316_hal, transfer16, 4);
FW_PIN_OFFSET(drv8316_hal, set_off, 8);
FW_PIN_OFFSET(drv8316_hal, set_awake, 12);
FW_PIN_OFFSET(drv8316_hal, delay_us, 16);
FW_PIN_SIZE(drv8316_report, 6);
FW_PIN_OFFSET(drv8316_report, last_header, 3);
FW_PIN_OFFSET(drv8316_report, last_address, 4);
FW_PIN_OFFSET(drv8316_report, configured, 5);

#ifdef __cplusplus
}
#endif

#endif
