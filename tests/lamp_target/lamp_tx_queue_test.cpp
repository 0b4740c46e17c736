#include <gtest/gtest.h>

#include <vector>

#include "lamp_target/include/lamp_tx_queue.h"
#include "tools/sim/stm32g030_chip.h"

namespace {

// The queue's barrier is an access point of the simulator, where a test can
// let the consumer run in the middle of a push.
class LampTxQueue : public ::testing::Test {
 protected:
  void SetUp() override { lamp_tx_queue_init(&q); }

  bool push(size_t length, uint8_t first) {
    std::vector<uint8_t> frame(length == 0u ? 1u : length);
    for (size_t i = 0; i < frame.size(); ++i) {
      frame[i] = static_cast<uint8_t>(first + i);
    }
    return lamp_tx_queue_push(&q, frame.data(), length);
  }
  std::vector<uint8_t> pop(size_t n) {
    std::vector<uint8_t> out;
    uint8_t b;
    while (out.size() < n && lamp_tx_queue_pop(&q, &b)) {
      out.push_back(b);
    }
    return out;
  }

  sim::stm32g030 chip;
  lamp_tx_queue q;
};

std::vector<uint8_t> run_of(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<uint8_t>(first + i);
  }
  return v;
}

struct fit_case {
  const char* what;
  size_t queued;  // bytes pushed first
  size_t sent;    // of those, bytes popped before the frame
  size_t length;
  bool taken;
};

TEST_F(LampTxQueue, TakesAFrameOnlyWholeAndKeepsOneSlotFree) {
  const fit_case cases[] = {
      {"63 bytes into an empty queue", 0, 0, 63, true},
      {"64 bytes never", 0, 0, 64, false},
      {"an empty frame", 0, 0, 0, false},
      {"ticket then UI ack at once", 36, 0, 29, false},
      {"ticket with one byte sent", 36, 1, 29, false},
      {"ticket with two bytes sent", 36, 2, 29, true},
      {"the last free byte", 62, 0, 1, true},
      {"a full queue", 63, 0, 1, false},
  };
  for (const fit_case& c : cases) {
    lamp_tx_queue_init(&q);
    if (c.queued != 0u) {
      ASSERT_TRUE(push(c.queued, 0)) << c.what;
    }
    pop(c.sent);
    const size_t before = lamp_tx_queue_count(&q);
    EXPECT_EQ(push(c.length, 100), c.taken) << c.what;
    EXPECT_EQ(lamp_tx_queue_count(&q), c.taken ? before + c.length : before) << c.what;
    // A refused frame leaves no byte behind; a taken one follows the rest.
    std::vector<uint8_t> expected = run_of(c.queued - c.sent, static_cast<uint8_t>(c.sent));
    if (c.taken) {
      const std::vector<uint8_t> frame = run_of(c.length, 100);
      expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(pop(64), expected) << c.what;
  }
}

TEST_F(LampTxQueue, IndicesWrapAt63WithoutLosingCountOrOrder) {
  // Park both indices at 40, then fill across the wrap: head ends at 39,
  // one below tail, which only the masked u8 arithmetic sees as full.
  ASSERT_TRUE(push(40, 0));
  pop(40);
  ASSERT_TRUE(push(63, 7));
  EXPECT_EQ(lamp_tx_queue_count(&q), 63u);
  EXPECT_FALSE(push(1, 0));
  EXPECT_EQ(pop(30), run_of(30, 7));
  EXPECT_EQ(lamp_tx_queue_count(&q), 33u);
  ASSERT_TRUE(push(30, 200));
  std::vector<uint8_t> expected = run_of(33, 37);
  const std::vector<uint8_t> tail = run_of(30, 200);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(pop(64), expected);
  EXPECT_EQ(lamp_tx_queue_count(&q), 0u);
}

TEST_F(LampTxQueue, AConsumerRunningBetweenTheBytesAndTheIndexSeesNoPartOfTheFrame) {
  ASSERT_TRUE(push(3, 1));
  bool armed = true;
  size_t count_inside = 0;
  std::vector<uint8_t> drained_inside;
  chip.add_hook([&](sim::access& a) {
    if (armed && a.kind == sim::op::fence) {
      armed = false;  // the push's barrier: its bytes are written, head not yet
      count_inside = lamp_tx_queue_count(&q);
      drained_inside = pop(64);
    }
  });
  ASSERT_TRUE(push(5, 50));
  EXPECT_EQ(count_inside, 3u);
  EXPECT_EQ(drained_inside, run_of(3, 1));
  EXPECT_EQ(pop(64), run_of(5, 50));
}

TEST_F(LampTxQueue, NullArgumentsAreRefused) {
  uint8_t b = 0;
  lamp_tx_queue_init(nullptr);
  EXPECT_FALSE(lamp_tx_queue_push(nullptr, &b, 1));
  EXPECT_FALSE(lamp_tx_queue_push(&q, nullptr, 1));
  EXPECT_FALSE(lamp_tx_queue_pop(&q, &b));
  EXPECT_FALSE(lamp_tx_queue_pop(nullptr, &b));
  ASSERT_TRUE(push(1, 9));
  EXPECT_FALSE(lamp_tx_queue_pop(&q, nullptr));
  EXPECT_EQ(lamp_tx_queue_count(nullptr), 0u);
  EXPECT_EQ(lamp_tx_queue_count(&q), 1u);
}

}  // namespace
