/*
 * Writes a decoded AI wire message as its type in two hex digits, followed by the fields of the
 * union member that the type selects, each in fixed-width hex. A type outside the four handled
 * cases prints the type alone.
 */
#include "tools/xcheck/aiw_print.h"

#include "tools/xcheck/xc.h"

void xc_print_message(const aiw_message& m) {
  xc_hex(m.type, 2);
  switch (m.type) {
    case AIW_MESSAGE_RESULT: {
      const aiw_result& r = m.value.result;
      xc_field_hex(r.session_id, 16);
      xc_field_hex(r.ticket_id, 8);
      xc_field_hex(r.calibration_id, 8);
      xc_field_hex(r.channels, 4);
      xc_field_hex(r.capture_baseline_seq, 16);
      xc_field_hex(r.source_frame_seq, 16);
      xc_field_hex(r.status_flags, 2);
      xc_puts(" ");
      // The whole PWM array is dumped, not only the first `channels` entries.
      xc_bytes(r.pwm, sizeof r.pwm);
      break;
    }
    case AIW_MESSAGE_UI_SESSION_OPEN: xc_field_hex(m.value.ui_session_open.session_id, 16); break;
    case AIW_MESSAGE_UI_COMMAND:
      xc_field_hex(m.value.ui_command.session_id, 16);
      xc_field_hex(m.value.ui_command.sequence, 8);
      xc_field_hex(m.value.ui_command.button, 2);
      break;
    case AIW_MESSAGE_UI_ACK:
      xc_field_hex(m.value.ui_ack.session_id, 16);
      xc_field_hex(m.value.ui_ack.sequence, 8);
      xc_field_hex(m.value.ui_ack.status, 2);
      xc_field_hex(m.value.ui_ack.selected_mode, 2);
      xc_field_hex(m.value.ui_ack.flags, 2);
      xc_field_hex(m.value.ui_ack.remaining_ms, 8);
      break;
  }
}
