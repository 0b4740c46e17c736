/*
 * Serves the UI's wire messages: lamp_ui_wire_service_handle checks its arguments and sends a
 * session open to open_session and a command to handle_command, and each of them fills *ack.
 * open_session decides from the guard's armed, configured and session_id fields whether a new
 * dispatcher may be set up. handle_command checks the command against the open session, passes it
 * to the dispatcher and copies the dispatcher's answer into the wire ack. The record's
 * session_open flag and dispatcher.session_id are the state both share, and init must run first so
 * that guard is bound.
 */
#include "lamp_control/lamp_ui_wire_service.h"

#include <string.h>

namespace {

// Compares numeric values only, because the two enumerations are distinct types.
constexpr bool same_status(lamp_ui_ack_status ours, aiw_ui_ack_status wire) {
  return static_cast<uint8_t>(ours) == static_cast<uint8_t>(wire);
}

// The dispatcher's statuses and buttons travel on the wire unchanged.
static_assert(same_status(LUID_ACK_ACCEPTED, AIW_UI_ACK_ACCEPTED) &&
                  same_status(LUID_ACK_NOT_READY, AIW_UI_ACK_NOT_READY) &&
                  same_status(LUID_ACK_INVALID_COMMAND, AIW_UI_ACK_INVALID_COMMAND) &&
                  same_status(LUID_ACK_BAD_SESSION, AIW_UI_ACK_BAD_SESSION) &&
                  same_status(LUID_ACK_STALE_SEQUENCE, AIW_UI_ACK_STALE_SEQUENCE) &&
                  same_status(LUID_ACK_SEQUENCE_COLLISION, AIW_UI_ACK_SEQUENCE_COLLISION),
              "ack statuses match the wire");
// With the button ranges tied together, handle_command casts the wire's button byte straight to
// lamp_ui_button.
static_assert(LUI_BUTTON_INVALID == AIW_UI_COMMAND_MAX_BUTTON, "buttons match the wire");

// Answers to opens and to commands of no open session carry only these.
void fill_ack(aiw_ui_ack* ack, uint64_t session_id, uint32_t sequence, aiw_ui_ack_status status) {
  *ack = aiw_ui_ack{};
  // The zeroing above leaves flags, selected_mode and remaining_ms at 0, so handle_command sets a
  // flag bit only when it applies.
  ack->session_id = session_id;
  ack->sequence = sequence;
  ack->status = status;
}

bool open_session(lamp_ui_wire_service* s, uint64_t id, aiw_ui_ack* ack) {
  // Session id 0 gets no ack at all.
  if (id == 0u) {
    return false;
  }
  const lg_guard& guard = *s->guard;
  // A re-open of the open session keeps its sequence memory and mode.
  bool opened = s->session_open && s->dispatcher.session_id == id;
  // A different id opens only while the guard is disarmed and either unconfigured or configured
  // under that same id. For example, with the guard configured for session 7, an open for 9 is
  // rejected and an open for 7 is accepted.
  if (!opened && !guard.armed && (!guard.configured || guard.session_id == id)) {
    // A new session never starts in LG_FAULT; it is given LG_OFF instead.
    const lg_mode selected = guard.mode == LG_FAULT ? LG_OFF : guard.mode;
    opened = lamp_ui_dispatcher_init(&s->dispatcher, s->guard, id, selected);
  }
  if (opened) {
    s->session_open = true;
    ++s->session_open_count;
  } else {
    ++s->rejected_session_count;
  }
  // The open ack carries sequence 0, which no answered command carries, because handle_command
  // refuses sequence 0.
  fill_ack(ack, id, 0u, opened ? AIW_UI_ACK_SESSION_OPENED : AIW_UI_ACK_SESSION_REJECTED);
  return true;
}

bool handle_command(lamp_ui_wire_service* s, const aiw_ui_command& command, uint32_t now_ms, aiw_ui_ack* ack) {
  // Counted before any check, so refused and wrong-session commands are included.
  ++s->command_count;
  // No answer the wire could carry exists for these; the decoder never
  // yields them.
  if (command.session_id == 0u || command.sequence == 0u) {
    return false;
  }
  // A command for no session, or for a session other than the open one, still gets an answer
  // (BAD_SESSION) rather than none.
  if (!s->session_open || command.session_id != s->dispatcher.session_id) {
    fill_ack(ack, command.session_id, command.sequence, AIW_UI_ACK_BAD_SESSION);
    return true;
  }
  const lamp_ui_event event{command.session_id, command.sequence, static_cast<lamp_ui_button>(command.button)};
  lamp_ui_ack answer;
  if (!lamp_ui_dispatcher_handle(&s->dispatcher, &event, now_ms, &answer)) {
    return false;
  }
  // The status is cast value for value, which the static assert on the statuses allows.
  fill_ack(ack, command.session_id, answer.sequence, static_cast<aiw_ui_ack_status>(answer.status));
  ack->selected_mode = answer.selected_mode;
  // remaining_ms is written only for a running recipe and otherwise stays 0.
  if (answer.running) {
    ack->flags = AIW_UI_ACK_FLAG_RUNNING;
    ack->remaining_ms = answer.remaining_ms;
  }
  if (answer.duplicate) {
    ack->flags |= AIW_UI_ACK_FLAG_DUPLICATE;
  }
  return true;
}

}  // namespace

bool lamp_ui_wire_service_init(lamp_ui_wire_service* service, lg_guard* guard) {
  if (service == nullptr || guard == nullptr) {
    return false;
  }
  memset(service, 0, sizeof *service);
  service->guard = guard;
  return true;
}

bool lamp_ui_wire_service_handle(lamp_ui_wire_service* service, const aiw_message* message, uint32_t now_ms,
                                 aiw_ui_ack* ack) {
  // guard is checked because open_session dereferences it.
  if (service == nullptr || service->guard == nullptr || message == nullptr || ack == nullptr) {
    return false;
  }
  switch (message->type) {
    case AIW_MESSAGE_UI_SESSION_OPEN: return open_session(service, message->value.ui_session_open.session_id, ack);
    case AIW_MESSAGE_UI_COMMAND: return handle_command(service, message->value.ui_command, now_ms, ack);
    // Any other message type gets no answer.
    default: return false;
  }
}
