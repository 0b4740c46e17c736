// Transmit queue of the lamp's serial link: 64 bytes, one slot kept free, so
// at most 63 queued. The main loop is the only producer (it writes `head`),
// the USART2 interrupt the only consumer (it writes `tail`). A frame goes in
// whole or not at all, and its bytes are in place before `head` moves, so
// the consumer never sees part of a frame. Nothing masks interrupts.
#ifndef LAMP_TARGET_LAMP_TX_QUEUE_H
#define LAMP_TARGET_LAMP_TX_QUEUE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "stm32_shared/include/mmio.h"

#define LAMP_TX_QUEUE_CAPACITY 64u
#define LAMP_TX_QUEUE_MASK 63u
#define LAMP_TX_QUEUE_USABLE 63u

// Keeps the compiler from moving the frame's bytes past the index store.
#define LAMP_COMPILER_BARRIER() mmio::compiler_barrier()

struct lamp_tx_queue {
  uint8_t bytes[LAMP_TX_QUEUE_CAPACITY];
  volatile uint8_t head;  // next free slot; producer only
  volatile uint8_t tail;  // next byte to send; consumer only
};

// head = tail = 0; a null queue is ignored.
void lamp_tx_queue_init(lamp_tx_queue* queue);
// All `length` bytes, or nothing: false for a null argument, a length of 0
// or above 63, or a frame that does not fit beside the bytes still queued.
bool lamp_tx_queue_push(lamp_tx_queue* queue, const uint8_t* bytes, size_t length);
// One byte; false when empty or on a null argument.
bool lamp_tx_queue_pop(lamp_tx_queue* queue, uint8_t* byte);
// Bytes queued; 0 for null.
size_t lamp_tx_queue_count(const lamp_tx_queue* queue);
// Nothing queued: inline, for the interrupt that asks on every byte
// received, mostly with nothing to send.
inline bool lamp_tx_queue_empty(const lamp_tx_queue& queue) { return queue.tail == queue.head; }

#endif
