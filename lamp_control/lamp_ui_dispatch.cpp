#include "lamp_control/lamp_ui_dispatch.h"

#include <string.h>

static_assert(sizeof(lamp_ui_ack_status) == 1, "one-byte status");

namespace {

bool running(const lg_guard* guard) { return guard->armed && guard->mode != LG_FAULT; }

// The answer as of now: the status given, the guard's run as it stands.
void fill_live_ack(const lamp_ui_dispatcher& d, uint32_t sequence, lamp_ui_ack_status status, bool duplicate,
                   uint32_t now_ms, lamp_ui_ack* ack) {
  ack->sequence = sequence;
  ack->status = status;
  ack->selected_mode = d.selected_mode;
  ack->running = running(d.guard);
  ack->remaining_ms = ack->running ? lg_remaining_ms(d.guard, now_ms) : 0u;
  ack->duplicate = duplicate;
}

// Wrap-aware: at most 2^31 - 1 ahead counts as newer.
bool newer(uint32_t sequence, uint32_t last) {
  const uint32_t ahead = sequence - last;
  return ahead != 0u && ahead < 0x80000000u;
}

// Carries out a fresh command; the guard is touched only by a resolved one.
lamp_ui_ack_status apply(lamp_ui_dispatcher* d, lamp_ui_button button, uint32_t now_ms) {
  lg_guard* guard = d->guard;
  const lg_mode effective = guard->mode == LG_FAULT ? LG_FAULT : d->selected_mode;
  lamp_ui_command command;
  if (!lamp_ui_resolve_button(effective, button, &command)) {
    return LUID_ACK_INVALID_COMMAND;
  }
  switch (command.kind) {
    case LUI_COMMAND_STOP: lg_stop(guard); return LUID_ACK_ACCEPTED;
    case LUI_COMMAND_SET_MODE:
      if (command.mode != LG_MANUAL) {
        return LUID_ACK_INVALID_COMMAND;
      }
      lg_stop(guard);
      d->selected_mode = LG_MANUAL;
      return LUID_ACK_ACCEPTED;
    case LUI_COMMAND_START_RECIPE:
      // A new recipe replaces the run; if the guard then refuses, the lamp
      // stays off rather than keep the old run.
      if (guard->armed) {
        lg_stop(guard);
      }
      if (!lg_arm(guard, command.mode, command.duration_ms, now_ms)) {
        return LUID_ACK_NOT_READY;
      }
      d->selected_mode = command.mode;
      return LUID_ACK_ACCEPTED;
    default: return LUID_ACK_INVALID_COMMAND;
  }
}

}  // namespace

bool lamp_ui_dispatcher_init(lamp_ui_dispatcher* dispatcher, lg_guard* guard, uint64_t session_id,
                             lg_mode selected_mode) {
  if (dispatcher == nullptr || guard == nullptr || session_id == 0u || selected_mode > LG_MANUAL) {
    return false;
  }
  memset(dispatcher, 0, sizeof *dispatcher);
  dispatcher->guard = guard;
  dispatcher->session_id = session_id;
  dispatcher->selected_mode = selected_mode;
  dispatcher->last_button = LUI_BUTTON_INVALID;
  return true;
}

bool lamp_ui_dispatcher_handle(lamp_ui_dispatcher* dispatcher, const lamp_ui_event* event, uint32_t now_ms,
                               lamp_ui_ack* ack) {
  if (dispatcher == nullptr || event == nullptr || ack == nullptr || dispatcher->guard == nullptr ||
      dispatcher->session_id == 0u || event->sequence == 0u) {
    return false;
  }
  lamp_ui_dispatcher& d = *dispatcher;
  if (event->session_id != d.session_id) {
    fill_live_ack(d, event->sequence, LUID_ACK_BAD_SESSION, false, now_ms, ack);
    return true;
  }
  if (d.sequence_seen && event->sequence == d.last_sequence) {
    // The same command again gets its first status, not a second action.
    const bool duplicate = event->button == d.last_button;
    fill_live_ack(d, event->sequence, duplicate ? d.last_ack.status : LUID_ACK_SEQUENCE_COLLISION, duplicate, now_ms,
                  ack);
    return true;
  }
  if (d.sequence_seen && !newer(event->sequence, d.last_sequence)) {
    fill_live_ack(d, event->sequence, LUID_ACK_STALE_SEQUENCE, false, now_ms, ack);
    return true;
  }
  // The sequence is used up before the command is resolved, so a refused
  // command cannot be replayed under the same number.
  d.sequence_seen = true;
  d.last_sequence = event->sequence;
  d.last_button = event->button;
  const lamp_ui_ack_status status = apply(dispatcher, event->button, now_ms);
  fill_live_ack(d, event->sequence, status, false, now_ms, &d.last_ack);
  *ack = d.last_ack;
  return true;
}
