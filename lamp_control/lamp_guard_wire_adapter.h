// Guard wire adapter: offers a received AI result to the guard. A malformed
// result still reaches the guard, as a refusal, so that the output goes dark;
// the caller decides whether to stop the run.
#ifndef LAMP_CONTROL_LAMP_GUARD_WIRE_ADAPTER_H
#define LAMP_CONTROL_LAMP_GUARD_WIRE_ADAPTER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lamp_control/ai_wire.h"
#include "lamp_control/lamp_guard.h"

// True when the guard accepted the result.
bool lg_accept_ai_decoded_result(lg_guard* guard, const aiw_result* result, uint32_t now_ms);
// The same for an undecoded result frame.
bool lg_accept_ai_packet(lg_guard* guard, const uint8_t* packet, size_t length, uint32_t now_ms);

#endif
