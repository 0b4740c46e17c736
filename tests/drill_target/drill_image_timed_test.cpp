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

// A bench step made at the loop's idle point, as the debugger commands make
// it, costs the image no timing fault, and the busy passes it starts keep a
// quarter of their window. (The configuration run itself still ends at its
// first SPI word: the transport's poll gap, which the report shows.)
TEST(DrillImageTimed, ABenchStepAtTheIdlePointStartsBusyPassesWithinTheirWindow) {
  const timed::outcome o = timed::drill_configuration(timed::setting::pessimistic);
  ASSERT_TRUE(o.fault.empty()) << o.fault;
  EXPECT_EQ(o.records.at("fault"), DT_NONE);
  EXPECT_GT(o.records.at("active_windows"), 0u);
  for (const timed::figure& f : o.figures) {
    if (f.what.find("the image's record") != std::string::npos) {
      EXPECT_LE(f.value, 0.75 * f.limit) << f.what << " " << f.unit;
    }
  }
}

}  // namespace
