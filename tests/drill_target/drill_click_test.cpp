/*
 * Checks the click decoder, which gathers timed key releases into a burst per source and turns a
 * burst into one command when polled a full window after its last release. Init accepts windows
 * from 100 to 1000 ms and zeroes the window of a refused decoder, which then accepts no release.
 * The script table replays release and poll steps against a fresh 450 ms decoder. The last test
 * covers an out-of-range source, cancel, and a pending flag without a count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drill_target/include/drill_click.h"

namespace {

constexpr dc_source kMain = DC_MAIN_KEY;
constexpr dc_source kHand = DC_HANDPIECE_KEY;
constexpr dc_source kBad = static_cast<dc_source>(2);
// 256 ms below the 32-bit millisecond wrap, so a release 300 ms later lands past it.
constexpr uint32_t kNearWrap = 0xFFFFFF00u;

// A release expects true or false; a poll expects a command.
struct Step {
  bool release;
  dc_source source;
  uint32_t at_ms;
  // One field serves both kinds of step: 1 or 0 for a release's result, the dc_command value for a
  // poll.
  int expect;
};
constexpr Step rel(dc_source s, uint32_t t, bool ok = true) { return {true, s, t, ok ? 1 : 0}; }
constexpr Step poll(dc_source s, uint32_t t, dc_command c) { return {false, s, t, c}; }

struct Script {
  const char* what;
  std::vector<Step> steps;
};

TEST(DrillClick, WindowsAccepted) {
  const struct {
    uint32_t window;
    bool accepted;
  } cases[] = {{0, false}, {99, false}, {100, true}, {450, true}, {1000, true}, {1001, false}};
  for (const auto& c : cases) {
    dc_decoder d;
    // Filling the record with 0xA5 shows that init sets the window and clears both pending flags
    // even when it refuses.
    memset(&d, 0xA5, sizeof d);
    EXPECT_EQ(dclick_init(&d, c.window), c.accepted) << c.window;
    EXPECT_EQ(d.window_ms, c.accepted ? c.window : 0u) << c.window;
    EXPECT_FALSE(d.channel[0].pending || d.channel[1].pending) << c.window;
    // A refused decoder stays inert.
    EXPECT_EQ(dclick_release(&d, kMain, 0), c.accepted) << c.window;
    // An accepted decoder decodes the single release at 0 as a toggle by 5000 ms.
    EXPECT_EQ(dclick_poll(&d, kMain, 5000), c.accepted ? DC_TOGGLE_RUN_REQUEST : DC_NONE) << c.window;
  }
  EXPECT_FALSE(dclick_init(nullptr, 450));
  EXPECT_FALSE(dclick_release(nullptr, kMain, 0));
  EXPECT_EQ(dclick_poll(nullptr, kMain, 0), DC_NONE);
  dclick_cancel(nullptr);
}

TEST(DrillClick, Bursts) {
  // With the 450 ms window: 300 + 450 = 750 decodes the double click; 0xFFFFFFFF - 449 + 450 wraps
  // to 0; 40 + 450 = 490 for the five releases; a release at 449 moves the deadline to 899, while
  // one at exactly 450 is refused until the poll decodes the first burst.
  const Script scripts[] = {
      {"double click decoded exactly one window after its last release",
       {rel(kMain, 0), rel(kMain, 300), poll(kMain, 749, DC_NONE), poll(kMain, 750, DC_REVERSE_REQUEST),
        poll(kMain, 751, DC_NONE)}},
      {"the same across the millisecond wrap",
       {rel(kMain, kNearWrap), rel(kMain, kNearWrap + 300), poll(kMain, kNearWrap + 749, DC_NONE),
        poll(kMain, kNearWrap + 750, DC_REVERSE_REQUEST)}},
      {"window boundary on the wrap itself",
       {rel(kHand, 0xFFFFFFFFu - 449u), poll(kHand, 0xFFFFFFFFu, DC_NONE), poll(kHand, 0, DC_TOGGLE_RUN_REQUEST)}},
      {"five releases give one rejection",
       {rel(kMain, 0), rel(kMain, 10), rel(kMain, 20), rel(kMain, 30), rel(kMain, 40), poll(kMain, 490, DC_REJECTED),
        poll(kMain, 2000, DC_NONE)}},
      {"main key triple click changes the mode",
       {rel(kMain, 0), rel(kMain, 100), rel(kMain, 200), poll(kMain, 650, DC_MODE_REQUEST)}},
      {"handpiece triple click is rejected",
       {rel(kHand, 0), rel(kHand, 100), rel(kHand, 200), poll(kHand, 650, DC_REJECTED)}},
      {"a release one millisecond inside the window extends the burst",
       {rel(kMain, 0), rel(kMain, 449), poll(kMain, 898, DC_NONE), poll(kMain, 899, DC_REVERSE_REQUEST)}},
      {"a release at the window of an undecoded burst is refused until the poll",
       {rel(kMain, 0), rel(kMain, 450, false), poll(kMain, 450, DC_TOGGLE_RUN_REQUEST), rel(kMain, 450),
        poll(kMain, 899, DC_NONE), poll(kMain, 900, DC_TOGGLE_RUN_REQUEST)}},
      {"the keys keep independent bursts",
       {rel(kMain, 0), rel(kHand, 200), rel(kHand, 300), poll(kMain, 450, DC_TOGGLE_RUN_REQUEST),
        poll(kHand, 450, DC_NONE), poll(kHand, 750, DC_REVERSE_REQUEST), poll(kMain, 750, DC_NONE)}},
  };
  for (const Script& s : scripts) {
    dc_decoder d;
    ASSERT_TRUE(dclick_init(&d, 450));
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const Step& st = s.steps[i];
      if (st.release) {
        EXPECT_EQ(dclick_release(&d, st.source, st.at_ms), st.expect != 0) << s.what << ", step " << i;
      } else {
        EXPECT_EQ(dclick_poll(&d, st.source, st.at_ms), st.expect) << s.what << ", step " << i;
      }
    }
  }
}

TEST(DrillClick, BadSourceAndCancel) {
  dc_decoder d;
  ASSERT_TRUE(dclick_init(&d, 450));
  ASSERT_TRUE(dclick_release(&d, kMain, 10));
  ASSERT_TRUE(dclick_release(&d, kHand, 20));
  dc_decoder before = d;
  EXPECT_FALSE(dclick_release(&d, kBad, 30));
  EXPECT_EQ(dclick_poll(&d, kBad, 5000), DC_NONE);
  // The out-of-range source must leave every byte of the record as it was.
  EXPECT_EQ(memcmp(&before, &d, sizeof d), 0);

  // Cancel drops both pending bursts but keeps the window.
  dclick_cancel(&d);
  EXPECT_EQ(d.window_ms, 450u);
  EXPECT_EQ(dclick_poll(&d, kMain, 5000), DC_NONE);
  EXPECT_EQ(dclick_poll(&d, kHand, 5000), DC_NONE);
  // A corrupted record (pending without a count) decodes to a rejection,
  // never to a command.
  d.channel[0].pending = true;
  EXPECT_EQ(dclick_poll(&d, kMain, 5000), DC_REJECTED);
}

}  // namespace
