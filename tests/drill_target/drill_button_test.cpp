#include <gtest/gtest.h>

#include "drill_target/include/drill_button.h"

namespace {

constexpr bool kDown = true;
constexpr bool kUp = false;

class DrillButton : public ::testing::Test {
 protected:
  db_state s{};
  uint32_t t = 0xFFFF0000u;  // the microsecond count wraps during the tests
  uint32_t commands = 0;
  dc_command last = DC_NONE;
  uint32_t last_at_ms = 0;  // now_ms of the sample that gave `last`

  void init(bool pressed) { db_init(&s, t, pressed); }
  void sample(bool pressed, uint32_t dt_us) {
    t += dt_us;
    const dc_command c = db_sample(&s, t, pressed);
    if (c != DC_NONE) {
      ++commands;
      last = c;
      last_at_ms = s.now_ms;
    }
  }
  // One sample per millisecond for `ms` milliseconds.
  void hold(bool pressed, uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      sample(pressed, 1000);
    }
  }
  // Down and up, each long enough to be stable.
  void press_and_release() {
    hold(kDown, 30);
    hold(kUp, 30);
  }
  // For a key held down while it is not armed: letting go only arms it, and
  // the next click is the first that counts.
  void release_only_arms_then_click_counts() {
    hold(kUp, 600);
    EXPECT_TRUE(s.released_armed);
    EXPECT_EQ(commands, 0u);
    press_and_release();
    hold(kUp, 600);
    EXPECT_EQ(commands, 1u);
    EXPECT_EQ(last, DC_TOGGLE_RUN_REQUEST);
  }
};

TEST_F(DrillButton, SingleClickDecodedOneWindowAfterTheCountedRelease) {
  init(kUp);
  hold(kUp, 20);
  ASSERT_TRUE(s.released_armed);
  hold(kDown, 30);
  hold(kUp, 21);  // stable 20 ms after the first sample that saw it: counted
  ASSERT_TRUE(s.clicks.channel[DC_MAIN_KEY].pending);
  const uint32_t released_ms = s.clicks.channel[DC_MAIN_KEY].last_ms;
  hold(kUp, 1000);
  EXPECT_EQ(commands, 1u);
  EXPECT_EQ(last, DC_TOGGLE_RUN_REQUEST);
  EXPECT_EQ(last_at_ms, released_ms + DB_CLICK_WINDOW_MS);
}

TEST_F(DrillButton, KeyHeldAtInitialisationOnlyArmsOnItsFirstRelease) {
  init(kDown);
  hold(kDown, 100);
  release_only_arms_then_click_counts();
}

TEST_F(DrillButton, LevelStableForExactly20000UsCounts) {
  init(kUp);
  sample(kUp, 19999);
  EXPECT_FALSE(s.released_armed);
  sample(kUp, 1);
  EXPECT_TRUE(s.released_armed);
  // A bounce restarts the debounce from the latest change.
  sample(kDown, 1000);
  sample(kUp, 5000);
  sample(kDown, 5000);
  sample(kDown, 19999);
  EXPECT_FALSE(s.stable_pressed);
  sample(kDown, 1);
  EXPECT_TRUE(s.stable_pressed);
}

TEST_F(DrillButton, SamplingGapAbove20000UsRestartsTheKey) {
  const struct {
    uint32_t gap_us;
    bool burst_kept;
  } cases[] = {{20000, true}, {20001, false}};
  for (const auto& c : cases) {
    init(kUp);
    hold(kUp, 20);
    press_and_release();
    ASSERT_TRUE(s.clicks.channel[DC_MAIN_KEY].pending);
    const uint32_t ms = s.now_ms;
    sample(kUp, c.gap_us);
    EXPECT_EQ(s.clicks.channel[DC_MAIN_KEY].pending, c.burst_kept) << c.gap_us;
    EXPECT_EQ(s.released_armed, c.burst_kept) << c.gap_us;
    EXPECT_EQ(s.now_ms, c.burst_kept ? ms + 20u : 0u) << c.gap_us;
  }
}

TEST_F(DrillButton, KeyHeldAcrossAGapOnlyReArmsOnItsRelease) {
  init(kUp);
  hold(kUp, 20);
  hold(kDown, 30);
  sample(kDown, 20001);
  ASSERT_FALSE(s.released_armed);
  hold(kDown, 10);
  release_only_arms_then_click_counts();
}

TEST_F(DrillButton, MillisecondClockKeepsTheSubMillisecondRest) {
  init(kUp);
  for (int hundred = 1; hundred <= 3; ++hundred) {
    for (int i = 0; i < 100; ++i) {
      sample(kUp, 30);
    }
    EXPECT_EQ(s.now_ms, 3u * static_cast<uint32_t>(hundred));
    EXPECT_EQ(s.elapsed_us, 0u);
  }
  sample(kUp, 999);
  EXPECT_EQ(s.now_ms, 9u);
  EXPECT_EQ(s.elapsed_us, 999u);
}

TEST_F(DrillButton, NullAndUninitialisedRecordsDecodeNothing) {
  EXPECT_EQ(db_sample(nullptr, 0, kUp), DC_NONE);
  db_init(nullptr, 0, kUp);
  EXPECT_EQ(db_sample(&s, 1000, kUp), DC_NONE);
  EXPECT_EQ(s.last_us, 0u);
}

}  // namespace
