// A guard frame built by hand that frame staging takes: a manual run on the
// lamp's 61 channels with every interlock, the hand and a fresh AI verdict,
// channel c at level c + 1, and a qualified current profile with a current
// behind every channel. `fresh` keeps the guard's times at `now`, as its own
// poll and the AI results would.
#ifndef TESTS_LAMP_TARGET_LIT_FRAME_H
#define TESTS_LAMP_TARGET_LIT_FRAME_H

#include "lamp_target/include/lamp_frame_stage.h"
#include "tests/lamp_control/guard_asking_for_light.h"

namespace lit_frame {

constexpr uint32_t kCalibration = 9;
constexpr uint32_t kLifetimeMs = 300;
constexpr uint32_t kPollGapMs = 50;
constexpr uint32_t kRunMs = 60000;

inline void fresh(lg_guard& g, uint32_t now) { g.last_poll_ms = g.vision_status_ms = g.frame_issued_ms = now; }

inline lg_guard guard(uint32_t now) {
  lg_guard g = guard_asking_for_light(7, LAMP_FRAME_CHANNELS);
  g.cfg.calibration_id = kCalibration;
  g.cfg.ticket_lifetime_ms = kLifetimeMs;
  g.cfg.max_poll_gap_ms = kPollGapMs;
  g.vision_status_seen = true;
  g.frame_active = true;
  g.run_started_ms = now;
  g.run_duration_ms = kRunMs;
  fresh(g, now);
  return g;
}

inline lamp_current_profile profile() {
  lamp_current_profile p{};
  p.calibration_id = kCalibration;
  p.physically_qualified = true;
  for (uint32_t c = 0; c < LAMP_FRAME_CHANNELS; ++c) {
    p.iref[c] = static_cast<uint8_t>(0x80u + c);
  }
  return p;
}

}  // namespace lit_frame

#endif
