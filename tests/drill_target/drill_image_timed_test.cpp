// The drill image as the firmware build links it, on the timed core
// (pessimistic timing), judged by its own timing record.
#include <gtest/gtest.h>

#include "drill_target/include/drill_timing.h"
#include "tools/timed/scenarios.h"

namespace {

// Idle passes, one per SysTick wake-up, each within its window with a
// quarter of it to spare.
TEST(DrillImageTimed, IdlePassesKeepTheirWindow) {
  const timed::outcome o = timed::drill_idle(timed::setting::pessimistic);
  ASSERT_TRUE(o.fault.empty()) << o.fault;
  for (const std::string& why : o.short_of(0.75)) {
    ADD_FAILURE() << why;
  }
  EXPECT_EQ(o.records.at("fault"), DT_NONE);
  EXPECT_EQ(o.records.at("active_windows"), 0u);
  EXPECT_NEAR(static_cast<double>(o.records.at("windows")),
              static_cast<double>(o.records.at("drill_debug_tick_wakeups")), 1.0);
  EXPECT_LE(o.records.at("max_cycles"), DT_CYCLES);
}

}  // namespace
