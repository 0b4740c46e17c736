// What the lamp image's main module exports: its millisecond tick, the
// debug variables a debugger reads by symbol, its ticket send hook and its
// SysTick handler. Every debug variable is zero at reset and only the main
// loop writes it; counters wrap.
#ifndef LAMP_TARGET_LAMP_IMAGE_H
#define LAMP_TARGET_LAMP_IMAGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Milliseconds since SysTick started; written only by SysTick_Handler.
extern volatile uint32_t system_tick_ms;

extern volatile uint32_t lamp_debug_uart_dropped_bytes;      // last seen receive-ring drops
extern volatile uint32_t lamp_debug_uart_hardware_errors;    // last seen line errors
extern volatile uint32_t lamp_debug_crc_valid_frames;        // AI wire messages decoded, any type
extern volatile uint32_t lamp_debug_last_ticket_id;          // ticket_id of the last decoded result
extern volatile uint32_t lamp_debug_guard_rejections;        // results the guard refused
extern volatile uint32_t lamp_debug_ui_session_opens;        // UI session-open messages received
extern volatile uint32_t lamp_debug_ui_commands;             // UI command messages received
extern volatile uint32_t lamp_debug_ui_acks_queued;          // UI acks placed in the transmit queue
extern volatile uint32_t lamp_debug_ui_ack_failures;         // UI messages left unanswered
extern volatile uint32_t lamp_debug_ticket_requests_queued;  // ticket dispatches that queued a ticket
extern volatile uint32_t lamp_debug_ticket_request_failures; // dispatches that failed to send or were refused

void SysTick_Handler(void);
}

// The image's lamp_ticket_send_fn: queues the ticket on the serial link.
bool lamp_send_ticket(void* context, const uint8_t* packet, size_t length);

#endif
