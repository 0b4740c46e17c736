// The dust collector image as the firmware build links it, on the timed core
// (pessimistic timing): its display frames and pressure reads on the
// bit-banged bus, judged by its own records.
#include <gtest/gtest.h>

#include "tools/timed/scenarios.h"

namespace {

// Every display write and pressure read within three quarters of the bus's
// deadline, and none of them failing.
TEST(VacuumImageTimed, FramesAndPressureReadsKeepAQuarterOfTheirDeadline) {
  const timed::outcome o = timed::vacuum_slots(timed::setting::pessimistic);
  ASSERT_TRUE(o.fault.empty()) << o.fault;
  for (const std::string& why : o.short_of(0.75)) {
    ADD_FAILURE() << why;
  }
  // A frame every 500 ms from 100 ms on, 40 writes 5 ms apart: four in 2 s.
  EXPECT_EQ(o.records.at("g_display_frames"), 4u);
  // A read every 250 ms from 250 ms on.
  EXPECT_GE(o.records.at("g_pressure_attempts"), 7u);
  EXPECT_EQ(o.records.at("pressure reads ok"), o.records.at("g_pressure_attempts"));
}

}  // namespace
