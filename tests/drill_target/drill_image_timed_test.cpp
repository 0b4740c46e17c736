// The drill image as the firmware build links it, on the timed core
// (pessimistic timing), judged by its own records and by the core's clock:
// each bench step made as the debugger makes it, and every figure held to
// its goal. Where every poll must read its registers back the goals are the
// floor the drill can keep: 90 % of a pass while the stream runs, 80 % of
// the transport's take and of the stream's service and latch limits.
#include <gtest/gtest.h>

#include <initializer_list>

#include "drill_target/include/drill_config_async.h"
#include "drill_target/include/drill_current.h"
#include "drill_target/include/drill_dual_adc.h"
#include "drill_target/include/drill_timing.h"
#include "tools/timed/scenarios.h"

namespace {

// Every figure whose name starts with `what`, in `unit`, at most `most`;
// there must be one.
struct goal {
  const char* what;
  const char* unit;
  double most;
};

void expect_goals(const timed::outcome& o, std::initializer_list<goal> goals) {
  ASSERT_TRUE(o.fault.empty()) << o.fault;
  for (const std::string& why : o.failures) {
    ADD_FAILURE() << why;
  }
  EXPECT_EQ(o.records.at("fault"), DT_NONE);
  for (const goal& g : goals) {
    size_t seen = 0;
    for (const timed::figure& f : o.figures) {
      if (f.what.rfind(g.what, 0) == 0 && f.unit == g.unit) {
        ++seen;
        EXPECT_LE(f.value, g.most) << f.what << " (" << f.unit << ")";
      }
    }
    EXPECT_GT(seen, 0u) << "no figure " << g.what << " in " << g.unit;
  }
}

// A quarter of the cycles and microseconds of a pass to spare, and of the
// start to start after a busy one.
constexpr std::initializer_list<goal> kQuarterToSpare = {
    {"pass window", "cycles", 2880},
    {"pass window", "us", 23},
    {"start to start after a busy pass (the image's record)", "us", 23},
};

// Idle passes, one per SysTick wake-up.
TEST(DrillImageTimed, IdlePassesKeepTheirWindow) {
  const timed::outcome o = timed::drill_idle(timed::setting::pessimistic);
  expect_goals(o, kQuarterToSpare);
  EXPECT_EQ(o.records.at("active_windows"), 0u);
  EXPECT_NEAR(static_cast<double>(o.records.at("windows")),
              static_cast<double>(o.records.at("drill_debug_tick_wakeups")), 1.0);
}

// A configuration run to DC_READY: every transaction taken well within its
// 100 us, the poll gap of an open one within its 30 us.
TEST(DrillImageTimed, TheConfigurationRunsToReady) {
  const timed::outcome o = timed::drill_configuration(timed::setting::pessimistic);
  expect_goals(o, kQuarterToSpare);
  expect_goals(o, {{"start to start after a busy pass,", "cycles", 2880},
                   {"SPI transaction, start to take", "us", 80},
                   {"SPI poll gap, a transaction open", "us", 22}});
  EXPECT_EQ(o.records.at("config_state"), DC_READY);
  EXPECT_EQ(o.records.at("drv_awake"), 1u);
}

TEST(DrillImageTimed, TheSingleAdcCapturesItsFourInputs) {
  const timed::outcome o = timed::drill_single_adc(timed::setting::pessimistic);
  expect_goals(o, kQuarterToSpare);
  EXPECT_EQ(o.records.at("raw0"), 100u);
  EXPECT_EQ(o.records.at("raw3"), 4095u);
}

// The stream started with its zero in one halt, the zero taken, then a
// second of live current: every sample published in sequence.
TEST(DrillImageTimed, TheStreamCarriesTheZeroAndASecondOfLiveCurrent) {
  const timed::outcome o = timed::drill_stream(timed::setting::pessimistic);
  expect_goals(o, {{"pass window", "cycles", 3456},
                   {"pass window", "us", 27},
                   {"start to start after a busy pass,", "cycles", 3456},
                   {"start to start after a busy pass (the image's record)", "us", 27},
                   {"stream service gap, the first after the start", "us", 24},
                   {"stream service gap", "us", 24},
                   {"stream latch after the last service", "us", 32}});
  EXPECT_EQ(o.records.at("current_state"), CQ_READY);
  EXPECT_EQ(o.records.at("sense_a_ma"), 269u);
  EXPECT_GE(o.records.at("stream_received"), 20000u);
  EXPECT_EQ(o.records.at("last_sequence"), o.records.at("stream_received"));
}

// A current trip while streaming: the current module's whole failure chain
// in one pass, the sampling chain down, the loop running on.
TEST(DrillImageTimed, ACurrentTripEndsTheSamplingChainInOnePass) {
  const timed::outcome o = timed::drill_current_trip(timed::setting::pessimistic);
  expect_goals(o, {{"failure chain pass (current trip)", "cycles", 3456},
                   {"start to start after a busy pass (the image's record)", "us", 27}});
  EXPECT_EQ(o.records.at("current_fault"), CQ_LIMIT);
  EXPECT_EQ(o.records.at("dual_error"), DU_REASON_ABORT);
  EXPECT_EQ(o.records.at("config_error"), DC_INTERLOCK);
  EXPECT_EQ(o.records.at("config_state"), DC_FAILED);
  EXPECT_GT(o.records.at("windows_after_trip"), 0u);
}

}  // namespace
