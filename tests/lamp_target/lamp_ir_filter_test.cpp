/*
 * Feeds the IR hand filter timed sample sequences and checks the hand state it returns after each
 * one: a hand needs usable high samples spanning 10 ms with no gap over 5 ms, and the tick
 * arithmetic must hold across the 32-bit wrap.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lamp_target/include/lamp_ir_filter.h"

namespace {

// now is the tick in milliseconds, and hand is what the update must return for this sample.
struct sample {
  uint32_t now;
  bool available;
  bool high;
  bool hand;  // expected
};

// Each run starts from a zeroed filter, so no sequence sees the state another one left behind.
void run(const std::vector<sample>& samples) {
  lamp_ir_filter f{};
  for (const sample& s : samples) {
    EXPECT_EQ(lamp_ir_filter_update(&f, s.available, s.high, s.now), s.hand) << "sample at " << s.now;
  }
}

TEST(LampIrFilter, AHandCountsAfter10msOfHighSamplesAtMost5msApart) {
  std::vector<sample> every_ms;
  for (uint32_t t = 0; t <= 12; ++t) {
    every_ms.push_back({t, true, true, t >= 10});
  }
  run(every_ms);
  run({{0, true, true, false}, {5, true, true, false}, {10, true, true, true}, {15, true, true, true}});
  // Gaps of 6 ms are each late, so every sample restarts the window and it never spans 10 ms.
  run({{0, true, true, false}, {6, true, true, false}, {12, true, true, false}, {18, true, true, false}});
}

TEST(LampIrFilter, ALowUnusableOrLateSampleStartsTheWindowAgain) {
  run({{0, true, true, false},
       {5, true, true, false},
       {10, true, true, true},
       {11, true, false, false},  // one low sample drops the hand
       {12, true, true, false},   // a new window from 12
       {17, true, true, false},
       {22, true, true, true},
       {23, false, true, false},  // unusable reads as low
       {24, true, true, false},
       {30, true, true, false},  // late: the window restarts at 30
       {35, true, true, false},
       {40, true, true, true}});
  // A late low sample still moves the time of the last sample.
  run({{0, true, true, false},
       {20, true, false, false},
       {21, true, true, false},
       {26, true, true, false},
       {31, true, true, true}});
}

TEST(LampIrFilter, TimesWrapAndANullFilterIsRefused) {
  // Gaps of 5, 4 and 1 ticks across the wrap add up to 10 ms from the first sample.
  run({{0xFFFFFFFAu, true, true, false},
       {0xFFFFFFFFu, true, true, false},
       {3u, true, true, false},
       {4u, true, true, true}});
  EXPECT_FALSE(lamp_ir_filter_update(nullptr, true, true, 100));
}

}  // namespace
