// The dust collector's shared I2C bus (OLED at 0x3C, pressure sensor at
// 0x58): the bit-banged master bound to PA6 (SCL) and PA7 (SDA), open drain
// with external pull-ups, timed by TIM14 counting microseconds.
#ifndef VACUUM_TARGET_DISPLAY_BUS_H
#define VACUUM_TARGET_DISPLAY_BUS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vacuum_target/src/soft_i2c.h"

// Needs the 16 MHz core clock with AHB and APB undivided; false otherwise.
bool display_bus_init();
// The display's bus write (context ignored); false while the bus is not up,
// which leaves the status untouched.
bool display_bus_write(void* context, uint8_t addr, const uint8_t* data, size_t n);
// While the bus is not up: SI_ARGUMENT, out zeroed, false.
bool display_bus_read_register(uint8_t addr, uint8_t reg, uint8_t* out, size_t n);
si_status display_bus_last_status();

#endif
