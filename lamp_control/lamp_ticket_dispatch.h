// Ticket dispatch: asks the guard for the next ticket, frames it and hands
// the 36 bytes to a transmit hook. A ticket that cannot be sent ends the run.
#ifndef LAMP_CONTROL_LAMP_TICKET_DISPATCH_H
#define LAMP_CONTROL_LAMP_TICKET_DISPATCH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lamp_control/lamp_guard.h"

#define LAMP_TICKET_REQUEST_INTERVAL_MS 100u

// Transmit hook: true when the whole frame was taken for sending, false when
// none of it was. Runs inside lamp_ticket_dispatch_issue and must not call
// back into the guard.
typedef bool (*lamp_ticket_send_fn)(void* context, const uint8_t* packet, size_t length);

enum lamp_ticket_dispatch_status : uint8_t {
  LAMP_TICKET_DISPATCH_NOT_READY = 0,  // the guard issued no ticket
  LAMP_TICKET_DISPATCH_QUEUED = 1,
  LAMP_TICKET_DISPATCH_SEND_FAILED = 2,  // the run was stopped
  LAMP_TICKET_DISPATCH_INVALID_ARGUMENT = 3,
};

lamp_ticket_dispatch_status lamp_ticket_dispatch_issue(lg_guard* guard, uint32_t now_ms,
                                                       lamp_ticket_send_fn send_packet, void* send_context);

#endif
