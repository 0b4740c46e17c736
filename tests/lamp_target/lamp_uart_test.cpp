#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "lamp_target/include/lamp_uart.h"
#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/stm32g030.h"
#include "tools/sim/stm32g030_chip.h"

using namespace stm32g030;

namespace {

constexpr uint32_t kClock = 16000000;
constexpr uint32_t kBaud = 460800;

std::vector<uint8_t> run_of(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<uint8_t>(first + i);
  }
  return v;
}

std::vector<uint8_t> read_all() {
  std::vector<uint8_t> out;
  uint8_t b;
  while (lamp_uart_rx_read(&b)) {
    out.push_back(b);
  }
  return out;
}

// What the loop sees: the bytes, with '|' where it passed a gap.
std::string drain() {
  std::string out;
  for (;;) {
    uint8_t b;
    if (lamp_uart_rx_read(&b)) {
      out += static_cast<char>(b);
    } else if (lamp_uart_rx_pass_gap()) {
      out += '|';
    } else {
      return out;
    }
  }
}

std::vector<uint8_t> text(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

lamp_uart_stats stats() {
  lamp_uart_stats s{};
  lamp_uart_get_stats(&s);
  return s;
}

struct brr_case {
  uint32_t clock;
  uint32_t baud;
  uint32_t brr;  // 0: refused
};

TEST(LampUartInit, DividerIsRoundedAndBoundedTo16Through0xFFFF) {
  const brr_case cases[] = {
      {kClock, kBaud, 35},    // 457142 baud, 0.79 % slow
      {kClock, 2000000, 0},   // 8
      {kClock, 1032258, 16},  // 15.5 rounds up to the smallest divider
      {kClock, 1032259, 0},   // just below 15.5
      {kClock, 245, 65306},
      {kClock, 244, 0},             // 65574
      {0xFFFFFFFFu, 65537, 65535},  // clock + baud / 2 would overflow 32 bits
      {0, kBaud, 0},
      {kClock, 0, 0},
  };
  for (const brr_case& c : cases) {
    sim::stm32g030 chip;
    chip.start_log();
    const bool ok = lamp_uart_init(c.clock, c.baud);
    EXPECT_EQ(ok, c.brr != 0u) << c.clock << " / " << c.baud;
    if (ok) {
      EXPECT_EQ(mmio::read(USART2->BRR), c.brr) << c.clock << " / " << c.baud;
    } else {
      EXPECT_TRUE(chip.log().empty()) << "a refused set-up touches no register";
    }
  }
}

TEST(LampUartInit, ConfiguresPinsUsartAndInterrupt) {
  sim::stm32g030 chip;
  ASSERT_TRUE(lamp_uart_init(kClock, kBaud));
  for (unsigned pin : {2u, 3u}) {
    EXPECT_TRUE(chip.gpioa.routed(pin, 1)) << "PA" << pin;
  }
  EXPECT_EQ(chip.gpioa.pull(2), GPIO_PULL_NONE);
  EXPECT_EQ(chip.gpioa.pull(3), GPIO_PULL_UP);
  EXPECT_EQ(chip.usart2.cr1(), 0x2Du);
  EXPECT_EQ(mmio::read(USART2->CR3), USART_CR3_EIE);
  EXPECT_TRUE(chip.core.irq_enabled(USART2_IRQn));
  EXPECT_EQ(chip.core.priority(16 + USART2_IRQn), 0u);
}

class LampUart : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lamp_uart_init(kClock, kBaud)); }
  void arrive(const std::vector<uint8_t>& bytes, uint32_t errors = 0) {
    chip.usart2.inject(bytes, errors);
    while (chip.usart2.rx_in_flight() != 0u) {
      chip.busy(chip.us(10));
    }
  }
  sim::stm32g030 chip;
};

TEST_F(LampUart, TheRingHolds255AndDropsTheNextByteAtTheWrap) {
  arrive(run_of(256, 0));  // head reaches 255 with tail at 0
  EXPECT_EQ(stats().dropped_bytes, 1u);
  EXPECT_EQ(read_all(), run_of(255, 0));
}

TEST_F(LampUart, LineErrorsAreCountedOnceAndTheirBytesNeverReachTheRing) {
  arrive({0x10});
  arrive({0x66}, sim::stm32_usart::kFramingError);
  arrive({0x67}, sim::stm32_usart::kNoise | sim::stm32_usart::kParityError);
  arrive({0x11});
  EXPECT_EQ(stats().hardware_errors, 2u);
  EXPECT_EQ(drain(), "\x10|\x11");

  // An overrun: two bytes arrive while the handler cannot run. The byte in
  // RDR is discarded with the overrun, counted once.
  mmio::irq_disable();
  arrive({0x20, 0x21});
  mmio::irq_enable();
  EXPECT_EQ(stats().hardware_errors, 3u);
  EXPECT_TRUE(read_all().empty());
  EXPECT_EQ(mmio::read(USART2->ISR) & 0xFu, 0u);
}

TEST_F(LampUart, TheHandlerStoresTheByteBeforeMovingTheHead) {
  bool seen_early = false;
  bool inside = false;
  chip.add_hook([&](sim::access& a) {
    if (!inside && a.kind == sim::op::fence && a.fence == mmio::barrier::dmb &&
        chip.core.active_exception() == 16 + USART2_IRQn) {
      inside = true;
      uint8_t b;
      seen_early = lamp_uart_rx_read(&b);
      inside = false;
    }
  });
  arrive({0x5A});
  EXPECT_FALSE(seen_early);
  EXPECT_EQ(read_all(), (std::vector<uint8_t>{0x5A}));
}

TEST_F(LampUart, AByteArrivingWhileTheLoopReadsAFullRingNeverOverwritesIt) {
  arrive(run_of(255, 0));
  bool armed = true;
  chip.add_hook([&](sim::access& a) {
    if (armed && a.kind == sim::op::fence && chip.core.active_exception() == 0u) {
      armed = false;  // inside the read of the first byte, before the tail moves
      arrive({0xEE});
    }
  });
  EXPECT_EQ(read_all(), run_of(255, 0));
  EXPECT_EQ(stats().dropped_bytes, 1u);
}

TEST_F(LampUart, TheReadStopsExactlyAtEachGapUntilItIsPassed) {
  arrive(text("ab"));
  arrive({0x66}, sim::stm32_usart::kFramingError);
  arrive(text("c"));
  uint8_t b;
  EXPECT_EQ(read_all(), text("ab"));
  EXPECT_FALSE(lamp_uart_rx_read(&b));  // still in front of the gap
  EXPECT_TRUE(lamp_uart_rx_pass_gap());
  EXPECT_FALSE(lamp_uart_rx_pass_gap());
  EXPECT_EQ(read_all(), text("c"));

  // Two errors in a row are one gap, passed before the next byte comes.
  arrive(text("d"));
  arrive({0x66, 0x67}, sim::stm32_usart::kParityError);
  EXPECT_EQ(drain(), "d|");
  arrive(text("e"));
  EXPECT_EQ(drain(), "e");
  EXPECT_EQ(stats().hardware_errors, 3u);
}

TEST_F(LampUart, WaitingCountsTheUnreadBytesAndAGapAsAFullRing) {
  EXPECT_EQ(lamp_uart_rx_waiting(), 0u);
  arrive(run_of(40, 0));
  EXPECT_EQ(lamp_uart_rx_waiting(), 40u);
  uint8_t b;
  ASSERT_TRUE(lamp_uart_rx_read(&b));
  EXPECT_EQ(lamp_uart_rx_waiting(), 39u);
  arrive({0x66}, sim::stm32_usart::kFramingError);
  EXPECT_EQ(lamp_uart_rx_waiting(), 256u);
  read_all();
  ASSERT_TRUE(lamp_uart_rx_pass_gap());
  EXPECT_EQ(lamp_uart_rx_waiting(), 0u);
}

TEST_F(LampUart, AGapBehindTheBytesAlreadyReadableStaysInPlace) {
  // The loop has looked at the ring (its read end is at "xy") when the
  // error and the next bytes come.
  arrive(text("xy"));
  uint8_t b;
  ASSERT_TRUE(lamp_uart_rx_read(&b));
  arrive({0x55}, sim::stm32_usart::kFramingError);
  arrive(text("z"));
  EXPECT_EQ(drain(), "y|z");
}

TEST_F(LampUart, AnOverflowGapFollowsTheLastByteTheRingKept) {
  arrive(run_of(200, 0));
  EXPECT_EQ(read_all(), run_of(200, 0));
  arrive(run_of(256, 50));  // head wraps to 199, one below tail; the last byte is lost
  EXPECT_EQ(stats().dropped_bytes, 1u);
  EXPECT_EQ(read_all(), run_of(255, 50));
  EXPECT_EQ(drain(), "|");
  arrive(text("xyz"));
  EXPECT_EQ(drain(), "xyz");
}

TEST_F(LampUart, WithEveryGapMarkInUseTheBytesAfterTheNewestAreLost) {
  // Eight gaps wait in the ring, each after one byte; the ninth takes back
  // the byte after the eighth, and the eighth mark stands for both.
  for (char c = 'a'; c <= 'i'; ++c) {
    arrive({static_cast<uint8_t>(c)});
    arrive({0x00}, sim::stm32_usart::kFramingError);
  }
  arrive(text("j"));
  EXPECT_EQ(stats().dropped_bytes, 1u);
  EXPECT_EQ(drain(), "a|b|c|d|e|f|g|h|j");
  arrive({0x00}, sim::stm32_usart::kFramingError);
  arrive(text("k"));
  EXPECT_EQ(drain(), "|k");
}

TEST_F(LampUart, AQueuedFrameLeavesWholeInOrderAtLineRate) {
  const std::vector<uint8_t> ticket = run_of(36, 0x80);
  ASSERT_TRUE(lamp_uart_tx_enqueue(nullptr, ticket.data(), ticket.size()));
  EXPECT_NE(chip.usart2.cr1() & USART_CR1_TXEIE, 0u);
  chip.busy(chip.ms(2));
  ASSERT_EQ(chip.usart2.sent().size(), 36u);
  for (size_t i = 1; i < 36u; ++i) {
    EXPECT_EQ(chip.usart2.sent()[i].time - chip.usart2.sent()[i - 1].time, 350u);
  }
  EXPECT_EQ(chip.usart2.take_sent(), ticket);
  EXPECT_EQ(chip.usart2.cr1() & USART_CR1_TXEIE, 0u);  // stopped once the queue ran dry
  EXPECT_EQ(stats().tx_queued_bytes, 0u);
}

TEST_F(LampUart, AFrameThatDoesNotFitIsRefusedWholeAndCounted) {
  // Interrupts held back, so nothing drains: a ticket and a UI ack exceed
  // the queue by two bytes.
  const std::vector<uint8_t> ticket = run_of(36, 0);
  const std::vector<uint8_t> ack = run_of(29, 100);
  chip.busy(chip.us(100));  // the idle frame that enabling the transmitter sends is over
  mmio::irq_disable();
  ASSERT_TRUE(lamp_uart_tx_enqueue(nullptr, ticket.data(), ticket.size()));
  EXPECT_FALSE(lamp_uart_tx_enqueue(nullptr, ack.data(), ack.size()));
  EXPECT_FALSE(lamp_uart_tx_enqueue(nullptr, ack.data(), 0));
  EXPECT_EQ(stats().dropped_packets, 2u);
  EXPECT_EQ(stats().tx_queued_bytes, 36u);
  mmio::irq_enable();  // two bytes leave at once: TDR and the shift register
  EXPECT_TRUE(lamp_uart_tx_enqueue(nullptr, ack.data(), ack.size()));
  chip.busy(chip.ms(2));
  std::vector<uint8_t> both = ticket;
  both.insert(both.end(), ack.begin(), ack.end());
  EXPECT_EQ(chip.usart2.take_sent(), both);
}

}  // namespace
