#include "lamp_target/include/lamp_tx_queue.h"

static_assert((LAMP_TX_QUEUE_CAPACITY & LAMP_TX_QUEUE_MASK) == 0u && LAMP_TX_QUEUE_MASK + 1u == LAMP_TX_QUEUE_CAPACITY,
              "power-of-two queue");
static_assert(LAMP_TX_QUEUE_USABLE == LAMP_TX_QUEUE_CAPACITY - 1u, "one slot stays free");

namespace {

// Indices are u8: every sum is masked back into 0..63, so promotion to int
// never leaks past the mask.
uint8_t masked(unsigned index) { return static_cast<uint8_t>(index & LAMP_TX_QUEUE_MASK); }

size_t count(uint8_t head, uint8_t tail) { return masked(static_cast<unsigned>(head) - tail); }

}  // namespace

void lamp_tx_queue_init(lamp_tx_queue* queue) {
  if (queue == nullptr) {
    return;
  }
  queue->head = 0;
  queue->tail = 0;
}

bool lamp_tx_queue_push(lamp_tx_queue* queue, const uint8_t* bytes, size_t length) {
  if (queue == nullptr || bytes == nullptr || length == 0u || length > LAMP_TX_QUEUE_USABLE) {
    return false;
  }
  const uint8_t head = queue->head;
  if (LAMP_TX_QUEUE_USABLE - count(head, queue->tail) < length) {
    return false;
  }
  uint8_t next = head;
  for (size_t i = 0; i < length; ++i) {
    queue->bytes[next] = bytes[i];
    next = masked(next + 1u);
  }
  LAMP_COMPILER_BARRIER();
  queue->head = next;
  return true;
}

bool lamp_tx_queue_pop(lamp_tx_queue* queue, uint8_t* byte) {
  if (queue == nullptr || byte == nullptr) {
    return false;
  }
  const uint8_t tail = queue->tail;
  if (tail == queue->head) {
    return false;
  }
  *byte = queue->bytes[tail];
  LAMP_COMPILER_BARRIER();
  queue->tail = masked(tail + 1u);
  return true;
}

size_t lamp_tx_queue_count(const lamp_tx_queue* queue) {
  return queue == nullptr ? 0u : count(queue->head, queue->tail);
}
