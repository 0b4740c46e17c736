/*
 * Checks pv_tracker, which follows one pressure read from pv_begin to pv_complete and then ages
 * its reading on pv_tick. pv_init must succeed before any other call has an effect. pv_complete
 * stores the reading only for a valid answer to a pending read that came within the time-out.
 * pv_tick turns a pending read into a time-out and a fresh reading into an expired one. Whenever
 * the state is anything but fresh, the stored reading is zero. All times are 32-bit milliseconds
 * compared by unsigned difference, so the cases also cross the counter's wrap.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vacuum_target/src/pressure_age.h"

namespace {

constexpr xp_reading kGood{1048576, 500000, true, true};

void expect_zero_reading(const pv_tracker& t) {
  EXPECT_EQ(t.reading.raw, 0);
  EXPECT_EQ(t.reading.pressure_mpa, 0);
  EXPECT_FALSE(t.reading.valid);
  EXPECT_FALSE(t.reading.stale);
}

// Each limit must lie in 1 to 0x7FFFFFFF. Filling the tracker with 0xA5 first shows that pv_init
// writes every field even when it fails: the state, the limits as given, both times at zero and a
// zeroed reading.
TEST(PressureAge, InitLimits) {
  struct Case {
    uint32_t max_age, timeout;
    bool ok;
  };
  const Case cases[] = {
      {1000, 100, true},         {1, 1, true},     {0x7FFFFFFF, 0x7FFFFFFF, true},
      {0, 100, false},           {1000, 0, false}, {0x80000000, 100, false},
      {1000, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_age << " " << c.timeout);
    pv_tracker t;
    std::memset(&t, 0xA5, sizeof t);
    EXPECT_EQ(pv_init(&t, c.max_age, c.timeout), c.ok);
    EXPECT_EQ(t.state, c.ok ? PV_EMPTY : PV_UNCONFIGURED);
    EXPECT_EQ(t.max_age_ms, c.max_age);
    EXPECT_EQ(t.timeout_ms, c.timeout);
    EXPECT_EQ(t.started_ms, 0u);
    EXPECT_EQ(t.completed_ms, 0u);
    expect_zero_reading(t);
  }
  EXPECT_FALSE(pv_init(nullptr, 1000, 100));
}

// While unconfigured, begin, complete and tick change nothing and tick reports no change. A later
// successful init makes the tracker usable, and null trackers are ignored.
TEST(PressureAge, UnconfiguredIgnoresEverythingButInit) {
  pv_tracker t;
  ASSERT_FALSE(pv_init(&t, 0, 100));
  pv_begin(&t, 10);
  EXPECT_EQ(t.state, PV_UNCONFIGURED);
  EXPECT_EQ(t.started_ms, 0u);
  pv_complete(&t, &kGood, 20);
  EXPECT_EQ(t.state, PV_UNCONFIGURED);
  EXPECT_EQ(t.completed_ms, 0u);
  expect_zero_reading(t);
  EXPECT_FALSE(pv_tick(&t, 5000));
  EXPECT_EQ(t.state, PV_UNCONFIGURED);

  ASSERT_TRUE(pv_init(&t, 1000, 100));
  pv_begin(&t, 10);
  EXPECT_EQ(t.state, PV_PENDING);

  pv_begin(nullptr, 0);
  pv_complete(nullptr, &kGood, 0);
  EXPECT_FALSE(pv_tick(nullptr, 0));
}

// Begun at `begin`, completed after `took`, ticked `ticked` after completion.
struct Timing {
  // The case's name for SCOPED_TRACE; the remaining fields are described by the comment above the
  // struct.
  const char* name;
  uint32_t begin;
  uint32_t took;
  bool valid;
  pv_state after_complete;
  uint32_t ticked;
  bool tick_changes;
  pv_state after_tick;
};

// Limits: 1000 ms age, 100 ms time-out.
const Timing kTimings[] = {
    {"fresh", 5000, 99, true, PV_FRESH, 999, false, PV_FRESH},
    {"expires at the age limit", 5000, 99, true, PV_FRESH, 1000, true, PV_EXPIRED},
    {"slow read times out", 5000, 100, true, PV_TIMEOUT, 5000, false, PV_TIMEOUT},
    {"invalid reading", 5000, 10, false, PV_REJECTED, 5000, false, PV_REJECTED},
    {"fresh across the wrap", 0xFFFFFFC0u, 99, true, PV_FRESH, 999, false, PV_FRESH},
    {"expires across the wrap", 0xFFFFFC00u, 50, true, PV_FRESH, 1000, true, PV_EXPIRED},
    {"times out across the wrap", 0xFFFFFFC0u, 100, true, PV_TIMEOUT, 0, false, PV_TIMEOUT},
    {"a counter far ahead is old", 5000, 0, true, PV_FRESH, 0x80000000u, true, PV_EXPIRED},
};

// A read taking 99 ms is fresh and one taking 100 ms, the time-out, is not. A fresh reading
// expires exactly 1000 ms after completion. Worked wrap: 0xFFFFFFC0 + 99 wraps to 0x23, yet the
// unsigned difference is still 99. A tick 0x80000000 ahead of completion also counts as old.
TEST(PressureAge, Timings) {
  for (const Timing& c : kTimings) {
    SCOPED_TRACE(c.name);
    pv_tracker t;
    ASSERT_TRUE(pv_init(&t, 1000, 100));
    pv_begin(&t, c.begin);
    EXPECT_EQ(t.state, PV_PENDING);
    EXPECT_EQ(t.started_ms, c.begin);
    xp_reading r = kGood;
    r.valid = c.valid;
    const uint32_t done = c.begin + c.took;
    pv_complete(&t, &r, done);
    EXPECT_EQ(t.state, c.after_complete);
    EXPECT_EQ(t.completed_ms, done);
    if (c.after_complete == PV_FRESH) {
      EXPECT_EQ(t.reading.raw, kGood.raw);
      EXPECT_EQ(t.reading.pressure_mpa, kGood.pressure_mpa);
      EXPECT_TRUE(t.reading.valid);
      EXPECT_FALSE(t.reading.stale);
    } else {
      expect_zero_reading(t);
    }
    EXPECT_EQ(pv_tick(&t, done + c.ticked), c.tick_changes);
    EXPECT_EQ(t.state, c.after_tick);
    if (c.after_tick != PV_FRESH) {
      expect_zero_reading(t);
    }
    // Much later a fresh reading has expired; the other states last until
    // the next read.
    EXPECT_EQ(pv_tick(&t, done + c.ticked + 100000), c.after_tick == PV_FRESH);
    EXPECT_EQ(t.state, c.after_tick == PV_FRESH ? PV_EXPIRED : c.after_tick);
  }
}

// 0xFFFFFFF0 + 100 wraps to 0x54, and the difference of 100 reaches the time-out.
TEST(PressureAge, PendingReadTimesOutOnTick) {
  pv_tracker t;
  ASSERT_TRUE(pv_init(&t, 1000, 100));
  pv_begin(&t, 0xFFFFFFF0u);
  EXPECT_FALSE(pv_tick(&t, 0xFFFFFFF0u + 99));
  EXPECT_EQ(t.state, PV_PENDING);
  EXPECT_TRUE(pv_tick(&t, 0xFFFFFFF0u + 100));
  EXPECT_EQ(t.state, PV_TIMEOUT);
  // The late answer of that read is refused.
  pv_complete(&t, &kGood, 0xFFFFFFF0u + 101);
  EXPECT_EQ(t.state, PV_REJECTED);
  expect_zero_reading(t);
}

// Completing with no read pending is rejected and leaves completed_ms at 0.
TEST(PressureAge, CompletionWithoutPendingReadIsRejected) {
  pv_tracker t;
  ASSERT_TRUE(pv_init(&t, 1000, 100));
  pv_complete(&t, &kGood, 10);
  EXPECT_EQ(t.state, PV_REJECTED);
  EXPECT_EQ(t.completed_ms, 0u);
  expect_zero_reading(t);

  // A second completion of one read is refused and drops the first reading.
  pv_begin(&t, 20);
  pv_complete(&t, &kGood, 30);
  ASSERT_EQ(t.state, PV_FRESH);
  pv_complete(&t, &kGood, 40);
  EXPECT_EQ(t.state, PV_REJECTED);
  EXPECT_EQ(t.completed_ms, 30u);
  expect_zero_reading(t);

  // A null reading ends the pending read as rejected.
  pv_begin(&t, 50);
  pv_complete(&t, nullptr, 60);
  EXPECT_EQ(t.state, PV_REJECTED);
  EXPECT_EQ(t.completed_ms, 60u);

  // A new read drops a fresh value at once.
  pv_begin(&t, 70);
  pv_complete(&t, &kGood, 80);
  ASSERT_EQ(t.state, PV_FRESH);
  pv_begin(&t, 90);
  EXPECT_EQ(t.state, PV_PENDING);
  expect_zero_reading(t);
}

}  // namespace
