// UI dispatcher: one UI session's sequence memory. It answers commands for
// another session, stale and colliding commands without acting, repeats the
// first answer to a repeated command, and resolves each fresh command through
// the button policy to stop or arm the guard.
#ifndef LAMP_CONTROL_LAMP_UI_DISPATCH_H
#define LAMP_CONTROL_LAMP_UI_DISPATCH_H

#include <stdbool.h>
#include <stdint.h>

#include "lamp_control/lamp_guard.h"
#include "lamp_control/lamp_ui_policy.h"

// Same values as the wire's aiw_ui_ack_status 0..5.
enum lamp_ui_ack_status : uint8_t {
  LUID_ACK_ACCEPTED = 0,
  LUID_ACK_NOT_READY = 1,  // the guard refused to arm
  LUID_ACK_INVALID_COMMAND = 2,
  LUID_ACK_BAD_SESSION = 3,
  LUID_ACK_STALE_SEQUENCE = 4,
  LUID_ACK_SEQUENCE_COLLISION = 5,
};

struct lamp_ui_event {
  uint64_t session_id;
  uint32_t sequence;  // non-zero
  lamp_ui_button button;
};

struct lamp_ui_ack {
  uint32_t sequence;
  lamp_ui_ack_status status;
  lg_mode selected_mode;
  bool running;           // the guard is armed (and so not in LG_FAULT)
  uint32_t remaining_ms;  // 0 unless running
  bool duplicate;         // a repeated command, not acted on again
};

struct lamp_ui_dispatcher {
  lg_guard* guard;
  uint64_t session_id;         // non-zero
  uint32_t last_sequence;      // of the last fresh command
  lamp_ui_button last_button;  // of the last fresh command; LUI_BUTTON_INVALID before one
  lamp_ui_ack last_ack;        // given to the last fresh command
  lg_mode selected_mode;       // LG_OFF, LG_AI or LG_MANUAL
  bool sequence_seen;          // a fresh command was handled in this session
};

// Refused (null argument, session 0, mode above LG_MANUAL): false, the
// dispatcher left as it was.
bool lamp_ui_dispatcher_init(lamp_ui_dispatcher* dispatcher, lg_guard* guard, uint64_t session_id,
                             lg_mode selected_mode);

// True when *ack holds an answer to send. Sequences may wrap: a sequence is
// newer than the last when (int32)(sequence - last) > 0.
bool lamp_ui_dispatcher_handle(lamp_ui_dispatcher* dispatcher, const lamp_ui_event* event, uint32_t now_ms,
                               lamp_ui_ack* ack);

#endif
