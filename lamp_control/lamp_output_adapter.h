// Guard output adapter: turns the lamp guard's state into a safe sequence of
// commands for an LED backend (blank, write the frame in 24-channel blocks,
// request LED power, unblank once power is good) and falls back to off
// whenever the guard stops asking for light. Every failure latches; a latched
// adapter forces the outputs off on every sync until a later session
// recovers it.
//
// The adapter gates on the guard's flags as they stand (armed, output enable,
// mode, hand, the four interlock inputs, channel count) and never checks the
// guard's clocks itself: the owner must call lg_poll on the guard before each
// lg_output_sync, so that an expired run or a late poll has already cleared
// those flags.
#ifndef LAMP_CONTROL_LAMP_OUTPUT_ADAPTER_H
#define LAMP_CONTROL_LAMP_OUTPUT_ADAPTER_H

#include <stdbool.h>
#include <stdint.h>

#include "lamp_control/lamp_guard.h"
#include "stm32_shared/include/fw_c_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LG_OUTPUT_CHANNELS_PER_CHIP 24u
#define LG_OUTPUT_MAX_CHIPS ((LG_MAX_CHANNELS + 23u) / 24u)

// The backend; every callback returns true when done. The adapter writes
// blocks 0, 1, ... in order, each zero-filled beyond the guard's channels.
typedef struct lg_output_io {
  void* context;                               // may be null
  bool (*set_oe_n)(void* context, bool high);  // high blanks every output
  bool (*set_power_request)(void* context, bool enabled);
  bool (*write_chip_pwm)(void* context, uint8_t chip, const uint8_t* pwm);  // 24 bytes
  bool (*power_good)(void* context);
} lg_output_io;

/* clang-format off */
FW_ENUM8_VALUES(lg_output_status){
    LG_OUTPUT_OFF = 0,
    LG_OUTPUT_PENDING = 1,  // frame written, waiting for power good
    LG_OUTPUT_ON = 2,
    LG_OUTPUT_LATCHED_FAULT = 3,
};
/* clang-format on */
FW_ENUM8_TYPE(lg_output_status);

typedef struct lg_output {
  lg_output_io io;
  uint32_t power_ready_timeout_ms;  // 1..0x7FFFFFFE
  uint32_t power_wait_started_ms;
  uint64_t fault_session_id;  // session charged with the latched fault, 0 for none
  uint64_t owner_session_id;
  uint16_t written_channels;
  uint8_t written_pwm[LG_MAX_CHANNELS];  // last frame written, zero beyond written_channels
  bool initialized;
  bool fault_latched;
  bool oe_n_high;  // the last successful output-enable command was high
  bool power_requested;
  bool waiting_for_power;
  bool pwm_written;
  bool session_bound;
} lg_output;

// Clears *o; false (left cleared) for a null io or callback or a timeout
// outside 1..0x7FFFFFFE. Then forces the outputs off: a failed off command
// leaves it initialised but latched, and returns false.
bool lg_output_init(lg_output* o, const lg_output_io* io, uint32_t power_ready_timeout_ms);

// One step of the output sequence for the guard (read only).
lg_output_status lg_output_sync(lg_output* o, const lg_guard* g, uint32_t now_ms);

// True when lg_output_recover would be allowed: an initialised adapter and an
// idle guard (not armed, LG_OFF) whose non-zero session is not the one
// charged with the fault. Touches nothing.
bool lg_output_recover_allowed(const lg_output* o, const lg_guard* g);

// When allowed, forces off and, if both off commands succeed, clears the
// latch and binds the adapter to the guard's session.
bool lg_output_recover(lg_output* o, const lg_guard* g);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(lg_output_io, 20);
FW_PIN_OFFSET(lg_output_io, set_oe_n, 4);
FW_PIN_OFFSET(lg_output_io, set_power_request, 8);
FW_PIN_OFFSET(lg_output_io, write_chip_pwm, 12);
FW_PIN_OFFSET(lg_output_io, power_good, 16);
FW_PIN_SIZE(lg_output, 184);
FW_PIN_OFFSET(lg_output, power_ready_timeout_ms, 20);
FW_PIN_OFFSET(lg_output, power_wait_started_ms, 24);
FW_PIN_OFFSET(lg_output, fault_session_id, 32);
FW_PIN_OFFSET(lg_output, owner_session_id, 40);
FW_PIN_OFFSET(lg_output, written_channels, 48);
FW_PIN_OFFSET(lg_output, written_pwm, 50);
FW_PIN_OFFSET(lg_output, initialized, 172);
FW_PIN_OFFSET(lg_output, fault_latched, 173);
FW_PIN_OFFSET(lg_output, oe_n_high, 174);
FW_PIN_OFFSET(lg_output, power_requested, 175);
FW_PIN_OFFSET(lg_output, waiting_for_power, 176);
FW_PIN_OFFSET(lg_output, pwm_written, 177);
FW_PIN_OFFSET(lg_output, session_bound, 178);

#ifdef __cplusplus
}
#endif

#endif
