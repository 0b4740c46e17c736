/*
 * Takes the guard's next ticket, copies its fields into the wire ticket, encodes it and passes the
 * bytes to the send hook. A failed encode, an empty encoding or a refused send stops the guard, so
 * no run goes on waiting for a ticket that was not sent.
 */
#include "lamp_control/lamp_ticket_dispatch.h"

#include "lamp_control/ai_wire.h"

static_assert(sizeof(lamp_ticket_dispatch_status) == 1, "one-byte status");

lamp_ticket_dispatch_status lamp_ticket_dispatch_issue(lg_guard* guard, uint32_t now_ms,
                                                       lamp_ticket_send_fn send_packet, void* send_context) {
  if (guard == nullptr || send_packet == nullptr) {
    return LAMP_TICKET_DISPATCH_INVALID_ARGUMENT;
  }
  lg_frame issued;
  if (!lg_issue_ticket(guard, now_ms, &issued)) {
    return LAMP_TICKET_DISPATCH_NOT_READY;
  }
  // Value-initialised, so every wire field not copied from the guard's ticket is zero.
  aiw_ticket ticket{};
  ticket.session_id = issued.session_id;
  ticket.ticket_id = issued.ticket_id;
  ticket.calibration_id = issued.calibration_id;
  ticket.channels = issued.channels;
  ticket.min_source_frame_seq = issued.min_source_frame_seq;
  uint8_t packet[AIW_TICKET_PACKET_BYTES];
  size_t written = 0;
  if (!aiw_encode_ticket(&ticket, packet, sizeof packet, &written) || written == 0u ||
      !send_packet(send_context, packet, written)) {
    // The guard has counted the ticket; stopping drops it as pending and
    // ends the run.
    lg_stop(guard);
    return LAMP_TICKET_DISPATCH_SEND_FAILED;
  }
  return LAMP_TICKET_DISPATCH_QUEUED;
}
