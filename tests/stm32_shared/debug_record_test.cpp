#include <gtest/gtest.h>

#include "stm32_shared/include/debug_record.h"
#include "tools/sim/stm32g030_chip.h"

namespace {

struct record {
  uint32_t a;
  uint16_t b;
  uint16_t c;
  uint32_t d;
};

volatile uint32_t g_epoch;
volatile record g_published;

record copy_of_published() { return record{g_published.a, g_published.b, g_published.c, g_published.d}; }

TEST(DebugRecord, TheEpochIsOddAcrossTheCopyAndEachBarrierSeparatesItFromTheData) {
  sim::stm32g030 chip;  // the barriers are access points of the simulator
  const record before{1, 2, 3, 4};
  const record after{0x11111111u, 0x2222, 0x3333, 0x44444444u};
  debug_record_publish(g_epoch, g_published, before);
  EXPECT_EQ(g_epoch, 2u);

  // What a reader halted at each barrier would see.
  std::vector<std::pair<uint32_t, record>> seen;
  chip.add_hook([&](sim::access& a) {
    if (a.kind == sim::op::fence && a.fence == mmio::barrier::dmb) {
      seen.emplace_back(g_epoch, copy_of_published());
    }
  });
  debug_record_publish(g_epoch, g_published, after);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 3u);
  EXPECT_EQ(seen[0].second.d, before.d);  // nothing copied before the first barrier
  EXPECT_EQ(seen[1].first, 3u);           // still odd once the copy is complete
  EXPECT_EQ(seen[1].second.a, after.a);
  EXPECT_EQ(seen[1].second.c, after.c);
  EXPECT_EQ(seen[1].second.d, after.d);
  EXPECT_EQ(g_epoch, 4u);
}

}  // namespace
