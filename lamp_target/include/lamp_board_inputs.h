// The lamp's digital inputs sampled once per call into the guard's inputs:
// hardware interlock (PA0, closed = high), thermal contact (PA12, closed =
// high), user key (PB0, pressed = low) and infrared presence (PC15, through
// the infrared filter). An input counts only while its pin is configured
// exactly as the board sets it up; otherwise it is unusable and reads false.
#ifndef LAMP_TARGET_LAMP_BOARD_INPUTS_H
#define LAMP_TARGET_LAMP_BOARD_INPUTS_H

#include <stdbool.h>
#include <stdint.h>

#include "lamp_control/lamp_guard.h"

struct lamp_board_input_snapshot {
  bool thermal_gpio_available;
  bool interlock_gpio_available;
  bool key_gpio_available;
  bool thermal_contact_closed;
  bool hardware_interlock_closed;
  bool user_key_pressed;
  bool infrared_gpio_available;
  bool infrared_raw_high;
  lg_inputs guard_inputs;  // temperature, supply and LED driver health are never reported
};

// Prepares PC15 and clears the filter. False (the infrared input then stays
// unusable) while the LSE oscillator owns PC15, PC15 is locked, or the pin
// does not read back as configured.
bool lamp_board_ir_init(void);
lamp_board_input_snapshot lamp_board_inputs_read(uint32_t now_ms);

#endif
