#include "lamp_target/include/lamp_uart.h"

#include "lamp_target/include/lamp_pins.h"
#include "lamp_target/include/lamp_tx_queue.h"
#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/stm32g030.h"

using namespace stm32g030;

extern "C" {
volatile uint8_t lamp_uart_rx_head;  // handler only
volatile uint8_t lamp_uart_rx_tail;  // main loop only
}

namespace {

constexpr uint32_t RX_RING_SIZE = 256;
constexpr uint32_t RX_RING_MASK = 255;
// The ring's u8 indices wrap at 256 by their width: the mask is the type.
static_assert(RX_RING_MASK + 1u == RX_RING_SIZE && RX_RING_MASK == UINT8_MAX, "u8 ring indices");

constexpr uint32_t kBrrMin = 16;  // oversampling by 16 needs USARTDIV >= 16
constexpr uint32_t kBrrMax = 0xFFFF;
constexpr uint32_t kTxPin = lamp_pins::of(lamp_pin::usart2_tx).number;
constexpr uint32_t kRxPin = lamp_pins::of(lamp_pin::usart2_rx).number;
static_assert(lamp_pins::of(lamp_pin::usart2_tx).gpio == board_pins::port::A &&
                  lamp_pins::of(lamp_pin::usart2_rx).gpio == board_pins::port::A && kTxPin < 8u && kRxPin < 8u,
              "USART2 on GPIOA, AFRL");
constexpr uint32_t kAf1 = 1;
constexpr uint32_t kErrors = USART_ISR_PE | USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE;
constexpr uint32_t kClearErrors = USART_ICR_PECF | USART_ICR_FECF | USART_ICR_NECF | USART_ICR_ORECF;
constexpr uint32_t kRunning = USART_CR1_UE | USART_CR1_RE | USART_CR1_TE | USART_CR1_RXNEIE;
static_assert(kErrors == 0xFu && kClearErrors == 0xFu && kRunning == 0x2Du, "USART2 control words");

uint8_t rx_ring[RX_RING_SIZE];

// Where the stream breaks. A byte lost to a full ring or a line error leaves
// a gap in front of the next slot to fill; the handler marks that slot, and
// the reader stops there until the loop passes the gap, so bytes from both
// sides never meet in one frame. The marks are a queue of their own, one
// writer per index, with free-running u8 indices.
constexpr uint8_t RX_GAP_MARKS = 8;
constexpr uint8_t RX_GAP_MASK = 7;
static_assert((RX_GAP_MARKS & RX_GAP_MASK) == 0u && RX_GAP_MASK + 1u == RX_GAP_MARKS && 256u % RX_GAP_MARKS == 0u,
              "free-running u8 mark indices");
uint8_t rx_gap_at[RX_GAP_MARKS];       // slot in front of which each gap falls
volatile uint8_t rx_gap_head;          // handler only
volatile uint8_t rx_gap_tail;          // main loop only
uint8_t rx_read_end;                   // main loop only: no gap before this slot, counted from the tail
volatile uint32_t rx_dropped_bytes;    // handler only
volatile uint32_t rx_hardware_errors;  // handler only
volatile uint32_t tx_dropped_packets;  // main loop only
lamp_tx_queue tx_queue;

uint8_t next_index(uint8_t index) { return static_cast<uint8_t>(index + 1u); }

// round(clock / baud) without the overflow of clock + baud / 2.
uint32_t divider(uint32_t clock, uint32_t baud) {
  const uint32_t quotient = clock / baud;
  const uint32_t remainder = clock % baud;
  return quotient + (remainder >= baud - baud / 2u ? 1u : 0u);
}

// The gap falls in front of the head. A gap already marked there (nothing
// stored since) is the same gap. With every mark in use, the bytes after the
// newest mark are taken back and counted lost, and that mark stands for this
// gap too: the loop reads nothing beyond the oldest mark it has not passed,
// so it is not reading them.
void mark_gap() {
  const uint8_t head = lamp_uart_rx_head;
  const uint8_t marks = rx_gap_head;
  const uint8_t queued = static_cast<uint8_t>(marks - rx_gap_tail);
  const uint8_t newest = rx_gap_at[static_cast<uint8_t>(marks - 1u) & RX_GAP_MASK];
  if (queued != 0u && newest == head) {
    return;
  }
  if (queued == RX_GAP_MARKS) {
    rx_dropped_bytes = rx_dropped_bytes + static_cast<uint8_t>(head - newest);
    lamp_uart_rx_head = newest;
    return;
  }
  rx_gap_at[marks & RX_GAP_MASK] = head;
  mmio::dmb();
  rx_gap_head = static_cast<uint8_t>(marks + 1u);
}

void count_error() {
  mmio::write(USART2->ICR, kClearErrors);
  rx_hardware_errors = rx_hardware_errors + 1u;
  mark_gap();
}

// Moves the read end from `tail` (where it stands) to the next gap mark or,
// with none, to the head; false when that leaves nothing to read. The head
// is read before the marks: a byte visible in the ring has its mark in place.
bool extend_read_end(uint8_t tail) {
  uint8_t end = lamp_uart_rx_head;
  const uint8_t marks = rx_gap_head;
  mmio::dmb();
  const uint8_t passed = rx_gap_tail;
  if (passed != marks) {
    end = rx_gap_at[passed & RX_GAP_MASK];
  }
  rx_read_end = end;
  return end != tail;
}

}  // namespace

bool lamp_uart_init(uint32_t peripheral_clock_hz, uint32_t baud) {
  if (peripheral_clock_hz == 0u || baud == 0u) {
    return false;
  }
  const uint32_t brr = divider(peripheral_clock_hz, baud);
  if (brr < kBrrMin || brr > kBrrMax) {
    return false;
  }

  mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOAEN);
  mmio::set_bits(RCC->APBENR1, RCC_APBENR1_USART2EN);
  (void)mmio::read(RCC->APBENR1);

  // Function and pulls first, mode last: the pins never pass through another
  // alternate function.
  mmio::modify(GPIOA->AFRL, gpio_afr_Msk(kTxPin) | gpio_afr_Msk(kRxPin),
               gpio_afr(kTxPin, kAf1) | gpio_afr(kRxPin, kAf1));
  mmio::modify(GPIOA->PUPDR, gpio_field2_Msk(kTxPin) | gpio_field2_Msk(kRxPin),
               gpio_field2(kTxPin, GPIO_PULL_NONE) | gpio_field2(kRxPin, GPIO_PULL_UP));
  mmio::modify(GPIOA->MODER, gpio_field2_Msk(kTxPin) | gpio_field2_Msk(kRxPin),
               gpio_field2(kTxPin, GPIO_MODE_ALTERNATE) | gpio_field2(kRxPin, GPIO_MODE_ALTERNATE));

  // Disabled while configured: 8 data bits, no parity, one stop bit,
  // oversampling by 16, no FIFO; the error interrupt on.
  mmio::write(USART2->CR1, 0u);
  mmio::write(USART2->CR2, 0u);
  mmio::write(USART2->CR3, USART_CR3_EIE);
  mmio::write(USART2->PRESC, 0u);
  mmio::write(USART2->BRR, brr);
  mmio::write(USART2->ICR, kClearErrors);

  lamp_uart_rx_head = 0;
  lamp_uart_rx_tail = 0;
  rx_gap_head = 0;
  rx_gap_tail = 0;
  rx_read_end = 0;
  rx_dropped_bytes = 0;
  rx_hardware_errors = 0;
  tx_dropped_packets = 0;
  lamp_tx_queue_init(&tx_queue);

  cortex_m::nvic_clear_pending_irq(USART2_IRQn);
  mmio::write(USART2->CR1, kRunning);
  cortex_m::nvic_enable_irq(USART2_IRQn);  // priority stays 0, the highest
  return true;
}

bool lamp_uart_rx_read(uint8_t* byte) {
  if (byte == nullptr) {
    return false;
  }
  const uint8_t tail = lamp_uart_rx_tail;
  if (tail == rx_read_end && !extend_read_end(tail)) {
    return false;
  }
  mmio::dmb();
  *byte = rx_ring[tail];
  mmio::dmb();
  lamp_uart_rx_tail = next_index(tail);
  return true;
}

size_t lamp_uart_rx_waiting(void) {
  return rx_gap_head != rx_gap_tail ? RX_RING_SIZE : static_cast<uint8_t>(lamp_uart_rx_head - lamp_uart_rx_tail);
}

bool lamp_uart_rx_pass_gap(void) {
  const uint8_t passed = rx_gap_tail;
  if (passed == rx_gap_head) {
    return false;
  }
  mmio::dmb();
  if (rx_gap_at[passed & RX_GAP_MASK] != lamp_uart_rx_tail) {
    return false;
  }
  rx_gap_tail = static_cast<uint8_t>(passed + 1u);
  return true;
}

bool lamp_uart_tx_enqueue(void* context, const uint8_t* packet, size_t length) {
  (void)context;
  if (!lamp_tx_queue_push(&tx_queue, packet, length)) {
    tx_dropped_packets = tx_dropped_packets + 1u;
    return false;
  }
  mmio::set_bits(USART2->CR1, USART_CR1_TXEIE);
  return true;
}

void lamp_uart_get_stats(lamp_uart_stats* stats) {
  if (stats == nullptr) {
    return;
  }
  stats->dropped_bytes = rx_dropped_bytes;
  stats->dropped_packets = tx_dropped_packets;
  stats->hardware_errors = rx_hardware_errors;
  stats->tx_queued_bytes = static_cast<uint32_t>(lamp_tx_queue_count(&tx_queue));
}

extern "C" void USART2_IRQHandler(void) {
  const uint32_t isr = mmio::read(USART2->ISR);
  const uint32_t errors = isr & kErrors;
  if ((isr & USART_ISR_RXNE) != 0u) {
    const uint8_t byte = static_cast<uint8_t>(mmio::read(USART2->RDR));
    if (errors != 0u) {
      count_error();
    } else {
      const uint8_t head = lamp_uart_rx_head;
      if (next_index(head) == lamp_uart_rx_tail) {
        rx_dropped_bytes = rx_dropped_bytes + 1u;
        mark_gap();
      } else {
        rx_ring[head] = byte;
        mmio::dmb();
        lamp_uart_rx_head = next_index(head);
      }
    }
  } else if (errors != 0u) {
    count_error();
  }
  // TXE is served whether or not its interrupt is enabled, so a receive
  // interrupt also moves the queue along.
  if ((isr & USART_ISR_TXE) != 0u) {
    uint8_t out;
    if (!lamp_tx_queue_empty(tx_queue) && lamp_tx_queue_pop(&tx_queue, &out)) {
      mmio::write(USART2->TDR, out);
    } else {
      mmio::clear_bits(USART2->CR1, USART_CR1_TXEIE);
    }
  }
}
