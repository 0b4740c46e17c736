// UI wire service: decides which UI session may open, routes the open
// session's commands to the UI dispatcher and builds the UI ack for the wire.
// A session opens only while the guard is not armed and, once the guard is
// configured, only under the guard's own session id; re-opening the open
// session is always answered, and a newly accepted session replaces the old
// one (there is no close).
#ifndef LAMP_CONTROL_LAMP_UI_WIRE_SERVICE_H
#define LAMP_CONTROL_LAMP_UI_WIRE_SERVICE_H

#include <stdbool.h>
#include <stdint.h>

#include "lamp_control/ai_wire.h"
#include "lamp_control/lamp_guard.h"
#include "lamp_control/lamp_ui_dispatch.h"

struct lamp_ui_wire_service {
  lg_guard* guard;
  lamp_ui_dispatcher dispatcher;  // the open session's
  bool session_open;
  uint32_t session_open_count;  // accepted opens, re-opens included
  uint32_t rejected_session_count;
  uint32_t command_count;  // every UI command, those for a wrong session included
};

// Refused (null argument): false, the record left as it was.
bool lamp_ui_wire_service_init(lamp_ui_wire_service* service, lg_guard* guard);

// Takes a decoded UI session open or UI command. True when *ack holds an
// answer to send, one that aiw_encode_ui_ack accepts; false means no answer
// (the caller then stops the run).
bool lamp_ui_wire_service_handle(lamp_ui_wire_service* service, const aiw_message* message, uint32_t now_ms,
                                 aiw_ui_ack* ack);

#endif
