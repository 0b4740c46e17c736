#include "tools/xcheck/aiw_print.h"

#include "tools/xcheck/xc.h"

namespace {
void field(uint64_t value, unsigned digits) {
  xc_puts(" ");
  xc_hex(value, digits);
}
}  // namespace

void xc_print_message(const aiw_message& m) {
  xc_hex(m.type, 2);
  switch (m.type) {
    case AIW_MESSAGE_RESULT: {
      const aiw_result& r = m.value.result;
      field(r.session_id, 16);
      field(r.ticket_id, 8);
      field(r.calibration_id, 8);
      field(r.channels, 4);
      field(r.capture_baseline_seq, 16);
      field(r.source_frame_seq, 16);
      field(r.status_flags, 2);
      xc_puts(" ");
      xc_bytes(r.pwm, sizeof r.pwm);
      break;
    }
    case AIW_MESSAGE_UI_SESSION_OPEN: field(m.value.ui_session_open.session_id, 16); break;
    case AIW_MESSAGE_UI_COMMAND:
      field(m.value.ui_command.session_id, 16);
      field(m.value.ui_command.sequence, 8);
      field(m.value.ui_command.button, 2);
      break;
    case AIW_MESSAGE_UI_ACK:
      field(m.value.ui_ack.session_id, 16);
      field(m.value.ui_ack.sequence, 8);
      field(m.value.ui_ack.status, 2);
      field(m.value.ui_ack.selected_mode, 2);
      field(m.value.ui_ack.flags, 2);
      field(m.value.ui_ack.remaining_ms, 8);
      break;
  }
}
