// The lamp's end of the AI wire at the byte level: USART2 on PA2 (TX) and
// PA3 (RX), 8N1, driven by one interrupt handler at priority 0. Received
// bytes go into a 256-byte ring that the main loop drains, stopping in front
// of each gap in the stream until it passes it; outgoing frames go
// whole into the transmit queue that the handler drains. Each index has one
// writer, with a barrier between data and index; nothing masks interrupts.
#ifndef LAMP_TARGET_LAMP_UART_H
#define LAMP_TARGET_LAMP_UART_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

struct lamp_uart_stats {
  uint32_t dropped_bytes;    // received bytes lost because the ring was full, or taken back when too many gaps wait
  uint32_t dropped_packets;  // frames the transmit queue refused
  uint32_t hardware_errors;  // receive events with a parity, framing, noise or overrun flag
  uint32_t tx_queued_bytes;  // bytes waiting in the transmit queue now
};

// False, nothing touched, for a zero argument or a divider
// round(clock / baud) outside 16..0xFFFF. Otherwise configures the pins,
// USART2 and its interrupt and resets the ring, the queue and the counters.
bool lamp_uart_init(uint32_t peripheral_clock_hz, uint32_t baud);
// Takes one byte from the ring; false when `byte` is null, the ring is
// empty, or the next byte follows a gap not yet passed.
bool lamp_uart_rx_read(uint8_t* byte);
// True, once per gap, when every byte before a gap has been read: the
// caller ends its partial frame here. A gap is one or more bytes lost to a
// full ring or a line error.
bool lamp_uart_rx_pass_gap(void);
// The received bytes waiting in the ring; the ring's size while a gap in
// the stream waits to be passed.
size_t lamp_uart_rx_waiting(void);
// A lamp_ticket_send_fn; `context` is ignored. Queues the whole frame and
// starts sending it, or refuses it whole and counts a dropped packet.
bool lamp_uart_tx_enqueue(void* context, const uint8_t* packet, size_t length);
// A null pointer is ignored.
void lamp_uart_get_stats(lamp_uart_stats* stats);

extern "C" {
void USART2_IRQHandler(void);
// The receive ring's free-running indices, which a debugger reads for its
// fill (head minus tail, modulo 256): the handler writes the head, the
// main loop the tail.
extern volatile uint8_t lamp_uart_rx_head;
extern volatile uint8_t lamp_uart_rx_tail;
}

#endif
