// The dust collector's fan board behind the fan manager's callback table,
// shared by the fan manager's and the output lock's tests and the
// cross-check: each kind of command gets a scripted answer (0 taken, -1
// refused), or the output lock's answer, and every command is logged as text,
// "P1" power on, "P0" power off, "D500" duty 500, separated by spaces.
// Freestanding (fixed storage, no library), so that the cross-check runs it
// on the Cortex-M0+.
#ifndef TOOLS_MODELS_FAN_BOARD_MODEL_H
#define TOOLS_MODELS_FAN_BOARD_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "tools/models/model_text.h"
#include "vacuum_control/fan_manager.h"
#include "vacuum_target/src/vacuum_output_lock.h"

namespace model {

struct fan_board_model {
  int power_on = 0;
  int power_off = 0;
  int duty = 0;       // any non-zero duty
  int duty_zero = 0;  // duty 0
  char log[128] = {};
  size_t length = 0;

  // Answers as scripted above.
  vacuum_fan_io_t io() { return vacuum_fan_io_t{this, scripted_power, scripted_duty}; }
  // Answers as the output lock allows; links the lock.
  vacuum_fan_io_t locked_io() { return vacuum_fan_io_t{this, locked_power, locked_duty}; }
  void clear() {
    length = 0;
    log[0] = '\0';
  }

 private:
  static fan_board_model& of(void* context) { return *static_cast<fan_board_model*>(context); }
  // One command into the log; a log that is full keeps its first commands.
  void note(char kind, uint32_t value) {
    text_line e;
    e.put(kind);
    e.dec(value);
    const size_t need = e.n + (length != 0u ? 1u : 0u);
    if (length + need >= sizeof log) {
      return;
    }
    if (length != 0u) {
      log[length++] = ' ';
    }
    for (size_t i = 0; i < e.n; ++i) {
      log[length++] = e.text[i];
    }
    log[length] = '\0';
  }
  static int scripted_power(void* context, bool enabled) {
    fan_board_model& b = of(context);
    b.note('P', enabled ? 1u : 0u);
    return enabled ? b.power_on : b.power_off;
  }
  static int scripted_duty(void* context, uint16_t duty) {
    fan_board_model& b = of(context);
    b.note('D', duty);
    return duty == 0u ? b.duty_zero : b.duty;
  }
  static int locked_power(void* context, bool enabled) {
    of(context).note('P', enabled ? 1u : 0u);
    return vacuum_output_lock_allows_power(enabled) ? 0 : -1;
  }
  static int locked_duty(void* context, uint16_t duty) {
    of(context).note('D', duty);
    return vacuum_output_lock_allows_duty(duty) ? 0 : -1;
  }
};

}  // namespace model

#endif
