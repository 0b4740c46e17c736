// The dust collector's board I/O on the STM32G030: fan power switch, fan PWM
// on TIM1 at 25 kHz, tachometer edges on EXTI line 1, the power key, and the
// ADC with the key ladder, bus voltage, fan current and internal reference.
// Every fan command passes the output lock first; every path ends with the
// fan disabled unless the lock admitted more. One instance, static state.
#ifndef VACUUM_TARGET_VACUUM_BOARD_H
#define VACUUM_TARGET_VACUUM_BOARD_H

#include <stdbool.h>
#include <stdint.h>

constexpr uint32_t FAN_PWM_PROBE_HZ = 25000;
constexpr uint32_t ADC_POLL_LIMIT = 100000;  // polls of one ADC flag before giving up

struct vacuum_board_sample_t {
  uint16_t user_adc_raw;
  uint16_t vbus_adc_raw;
  uint16_t current_adc_raw;
  uint16_t vrefint_adc_raw;
  uint32_t estimated_vdda_mv;
  uint32_t estimated_vbus_mv;
  uint32_t estimated_current_ma;
  uint32_t tach_edges_100ms;
  uint32_t sampled_at_ms;
  bool key_pressed;
  bool adc_valid;
  // Filled by the caller from the fan manager.
  uint8_t fan_status;  // a vacuum_fan_status_t
  bool fan_power_enabled;
  bool fan_power_command_confirmed;
  bool fan_fault_latched;
};

// The last published sample, for a debugger (a plain copy).
extern "C" volatile vacuum_board_sample_t g_vacuum_diagnostics;
// Rising tachometer edges since initialisation; written only by
// vacuum_board_note_tach_edge, wraps.
extern "C" volatile uint32_t g_tach_edges;

// False leaves the fan forced off and the ADC unusable.
bool vacuum_board_init();
// Fan power pads low and the PWM pin an input with pull-down.
void vacuum_board_force_off();
// Fan power pads low and, while TIM1 is clocked, compare 0; the PWM pin
// stays on the timer.
void vacuum_board_force_fan_disabled();
// The fan manager's callbacks (context ignored): 0 when the output lock
// admitted and the board carried out the command, -1 when refused.
int vacuum_board_set_fan_power(void* context, bool enabled);
int vacuum_board_set_fan_duty(void* context, uint16_t duty_permille);
// From the EXTI line 0-1 handler.
void vacuum_board_note_tach_edge();
// One key-ladder conversion and the power key (true = pressed); power is not
// written when the read fails.
bool vacuum_board_read_panel(uint16_t* raw, bool* power);
// Converts every channel and takes the tachometer edges since the last
// successful sample; false on any failed conversion or an estimate out of
// range.
bool vacuum_board_sample(vacuum_board_sample_t* sample, uint32_t now_ms);
void vacuum_board_publish_diagnostics(const vacuum_board_sample_t* sample);

#endif
