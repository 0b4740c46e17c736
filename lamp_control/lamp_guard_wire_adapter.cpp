/*
 * Converts a decoded or raw AI result into the guard's frame and offers it to lg_accept_ai. A
 * result that fails decoding or the shape checks is replaced by an all-zero frame, so the guard
 * still goes through its refusal path and darkens, and the caller gets false.
 */
#include "lamp_control/lamp_guard_wire_adapter.h"

#include <string.h>

namespace {

// An all-zero frame fails the guard's pending-ticket or session test, so a
// guard that would take a result goes through its refusal path and darkens.
bool reject_invalid(lg_guard* guard, uint32_t now_ms) {
  lg_frame none;
  memset(&none, 0, sizeof none);
  (void)lg_accept_ai(guard, &none, now_ms);
  return false;
}

// A result is well formed when its channel count is 1..AIW_MAX_CHANNELS, its flags are not above
// AIW_RESULT_ALLOWED_FLAGS, and, with no flags set, every level is zero.
bool well_formed(const aiw_result& r) {
  if (r.channels < 1u || r.channels > AIW_MAX_CHANNELS || r.status_flags > AIW_RESULT_ALLOWED_FLAGS) {
    return false;
  }
  if (r.status_flags == 0u) {
    for (uint16_t i = 0; i < r.channels; ++i) {
      if (r.pwm[i] != 0u) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool lg_accept_ai_decoded_result(lg_guard* guard, const aiw_result* result, uint32_t now_ms) {
  // With no guard there is nothing to darken, so no refusal is offered.
  if (guard == nullptr) {
    return false;
  }
  if (result == nullptr || !well_formed(*result)) {
    return reject_invalid(guard, now_ms);
  }
  lg_frame f;
  memset(&f, 0, sizeof f);
  f.session_id = result->session_id;
  f.ticket_id = result->ticket_id;
  f.capture_baseline_seq = result->capture_baseline_seq;
  f.source_frame_seq = result->source_frame_seq;
  f.hand_present = (result->status_flags & AIW_RESULT_FLAG_HAND_PRESENT) != 0u;
  f.calibration_id = result->calibration_id;
  f.channels = result->channels;
  // Only the first `channels` levels are copied; the rest of f.pwm stays zero from the memset.
  memcpy(f.pwm, result->pwm, result->channels);
  return lg_accept_ai(guard, &f, now_ms);
}

bool lg_accept_ai_packet(lg_guard* guard, const uint8_t* packet, size_t length, uint32_t now_ms) {
  aiw_result result;
  if (!aiw_decode_result(packet, length, &result)) {
    return reject_invalid(guard, now_ms);
  }
  return lg_accept_ai_decoded_result(guard, &result, now_ms);
}
