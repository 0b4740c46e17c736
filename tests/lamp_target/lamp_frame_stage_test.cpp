// Frame staging: its gate on the guard's record and the profile, and a whole
// staging into the three simulated PCA9956B.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "lamp_target/include/lamp_frame_stage.h"
#include "lamp_target/include/lamp_i2c.h"
#include "tests/lamp_target/lamp_board.h"
#include "tests/lamp_target/lit_frame.h"
#include "tools/sim/isolated.h"

namespace {

constexpr uint32_t kNow = 10000;

struct gate_case {
  const char* what;
  std::function<void(lg_guard&, lamp_current_profile&)> change;
  bool taken;
};

// Each case changes one thing of a frame that is taken, at kNow.
const gate_case kGate[] = {
    {"the frame as built", [](lg_guard&, lamp_current_profile&) {}, true},
    {"profile not qualified", [](lg_guard&, lamp_current_profile& p) { p.physically_qualified = false; }, false},
    {"profile without calibration",
     [](lg_guard& g, lamp_current_profile& p) { p.calibration_id = g.cfg.calibration_id = 0; }, false},
    {"guard not configured", [](lg_guard& g, lamp_current_profile&) { g.configured = false; }, false},
    {"guard not armed", [](lg_guard& g, lamp_current_profile&) { g.armed = false; }, false},
    {"no session", [](lg_guard& g, lamp_current_profile&) { g.session_id = 0; }, false},
    {"60 channels", [](lg_guard& g, lamp_current_profile&) { g.cfg.channels = 60; }, false},
    {"another calibration", [](lg_guard& g, lamp_current_profile&) { g.cfg.calibration_id += 1; }, false},
    {"AI mode", [](lg_guard& g, lamp_current_profile&) { g.mode = LG_AI; }, true},
    {"guard off", [](lg_guard& g, lamp_current_profile&) { g.mode = LG_OFF; }, false},
    {"guard faulted", [](lg_guard& g, lamp_current_profile&) { g.mode = LG_FAULT; }, false},
    {"output disabled", [](lg_guard& g, lamp_current_profile&) { g.output_enable = false; }, false},
    {"the AI sees no hand", [](lg_guard& g, lamp_current_profile&) { g.hand_present = false; }, false},
    {"no AI verdict", [](lg_guard& g, lamp_current_profile&) { g.vision_status_seen = false; }, false},
    {"no frame", [](lg_guard& g, lamp_current_profile&) { g.frame_active = false; }, false},
    {"infrared lost", [](lg_guard& g, lamp_current_profile&) { g.inputs.infrared_hand_present = false; }, false},
    {"too hot", [](lg_guard& g, lamp_current_profile&) { g.inputs.temperature_ok = false; }, false},
    {"supply bad", [](lg_guard& g, lamp_current_profile&) { g.inputs.supply_ok = false; }, false},
    {"LED driver bad", [](lg_guard& g, lamp_current_profile&) { g.inputs.led_driver_ok = false; }, false},
    {"interlock open", [](lg_guard& g, lamp_current_profile&) { g.inputs.hardware_interlock_ok = false; }, false},
    {"no poll gap", [](lg_guard& g, lamp_current_profile&) { g.cfg.max_poll_gap_ms = 0; }, false},
    {"last poll at the gap", [](lg_guard& g, lamp_current_profile&) { g.last_poll_ms = kNow - lit_frame::kPollGapMs; },
     true},
    {"last poll past the gap",
     [](lg_guard& g, lamp_current_profile&) { g.last_poll_ms = kNow - lit_frame::kPollGapMs - 1; }, false},
    {"no ticket lifetime", [](lg_guard& g, lamp_current_profile&) { g.cfg.ticket_lifetime_ms = 0; }, false},
    {"verdict just in its lifetime",
     [](lg_guard& g, lamp_current_profile&) { g.vision_status_ms = kNow - lit_frame::kLifetimeMs + 1; }, true},
    {"verdict at its lifetime",
     [](lg_guard& g, lamp_current_profile&) { g.vision_status_ms = kNow - lit_frame::kLifetimeMs; }, false},
    {"frame at its lifetime",
     [](lg_guard& g, lamp_current_profile&) { g.frame_issued_ms = kNow - lit_frame::kLifetimeMs; }, false},
    {"no run length", [](lg_guard& g, lamp_current_profile&) { g.run_duration_ms = 0; }, false},
    {"run in its last millisecond",
     [](lg_guard& g, lamp_current_profile&) { g.run_started_ms = kNow - lit_frame::kRunMs + 1; }, true},
    {"run over", [](lg_guard& g, lamp_current_profile&) { g.run_started_ms = kNow - lit_frame::kRunMs; }, false},
    {"a level without current", [](lg_guard& g, lamp_current_profile& p) { p.iref[5] = 0, g.pwm[5] = 10; }, false},
    {"a dark channel without current", [](lg_guard& g, lamp_current_profile& p) { p.iref[5] = 0, g.pwm[5] = 0; }, true},
};

TEST(LampFrameStageGate, BeginsOnlyForAFrameTheGuardAllows) {
  for (const gate_case& c : kGate) {
    lg_guard g = lit_frame::guard(kNow);
    lamp_current_profile p = lit_frame::profile();
    c.change(g, p);
    lamp_frame_stage s{};
    EXPECT_EQ(lamp_frame_stage_begin(&s, &g, &p, kNow), c.taken) << c.what;
    EXPECT_EQ(s.state, c.taken ? LFS_WRITE_BEGIN : LFS_IDLE) << c.what;
  }
  lg_guard g = lit_frame::guard(kNow);
  const lamp_current_profile p = lit_frame::profile();
  lamp_frame_stage s{};
  EXPECT_FALSE(lamp_frame_stage_begin(nullptr, &g, &p, kNow));
  EXPECT_FALSE(lamp_frame_stage_begin(&s, nullptr, &p, kNow));
  EXPECT_FALSE(lamp_frame_stage_begin(&s, &g, nullptr, kNow));
  ASSERT_TRUE(lamp_frame_stage_begin(&s, &g, &p, kNow));
  EXPECT_FALSE(lamp_frame_stage_begin(&s, &g, &p, kNow));  // already staging
  lamp_frame_stage_abort(&s);
  EXPECT_EQ(s.state, LFS_FAILED);
  EXPECT_FALSE(lamp_frame_stage_begin(&s, &g, &p, kNow));  // failed is final
  lamp_frame_stage_abort(nullptr);
}

class LampFrameStage : public lamp_board::fixture {};

TEST_F(LampFrameStage, WritesTheFrameAndTheCurrentsIntoTheChipsWithReadBack) {
  sim::isolated([&] {
    board_out_of_reset();
    ASSERT_TRUE(lamp_i2c_pins_init());
    ASSERT_TRUE(lamp_i2c_clock_init());
    record_transfers();
    lg_guard g = lit_frame::guard(now());
    const lamp_current_profile p = lit_frame::profile();
    lamp_frame_stage s{};
    ASSERT_TRUE(lamp_frame_stage_begin(&s, &g, &p, now()));
    const uint32_t begun = now();
    for (int i = 0; i < 40000 && s.state != LFS_DONE && s.state != LFS_FAILED; ++i) {
      tick();
      lit_frame::fresh(g, now());
      lamp_frame_stage_poll(&s, &g, &p, now());
    }
    ASSERT_EQ(s.state, LFS_DONE);
    EXPECT_LE(now() - begun, 500u);
    EXPECT_TRUE(lamp_frame_stage_done(&s, &g, &p, now()));

    // Chip k carries channels 24k..24k+23, the last chip up to channel 60:
    // LEDOUT3 of 0x65 holds channel 60 alone.
    const auto value = [](size_t k, uint32_t reg) -> uint32_t {
      const uint32_t c0 = 24u * k;
      if (reg >= 0x02 && reg <= 0x07) {
        const uint32_t c = c0 + 4u * (reg - 0x02);
        return c < 60 ? 0xAA : c == 60 ? 0x02 : 0x00;
      }
      if (reg >= 0x0A && reg <= 0x21) {
        return c0 + reg - 0x0A <= 60 ? c0 + reg - 0x0A + 1 : 0;
      }
      if (reg >= 0x22) {
        return c0 + reg - 0x22 <= 60 ? 0x80 + c0 + reg - 0x22 : 0;
      }
      return 0;
    };
    EXPECT_TRUE(steps == lamp_board::register_programme(value));
    for (size_t chip = 0; chip < 3; ++chip) {
      const size_t read = lamp_board::mode1_read(chip);
      EXPECT_GE(step_ms[read + 1] - step_ms[read], 2u) << chip;
    }
    const sim::pca9956b_target& last = bank.at(0x65);
    EXPECT_EQ(last.chip.value(0x05), 0x02);
    EXPECT_EQ(last.chip.value(0x06) | last.chip.value(0x07), 0x00);
    for (uint8_t n = 13; n < 24; ++n) {
      EXPECT_EQ(last.chip.pwm(n) | last.chip.iref(n), 0x00) << int(n);
    }
    EXPECT_EQ(last.chip.pwm(12), 61);
    EXPECT_EQ(last.chip.iref(12), 0x80 + 60);

    // Finished: true only while polled in time and the frame still the
    // guard's.
    const uint32_t last_poll = now();
    mcu.busy(mcu.ms(5));
    lit_frame::fresh(g, now());
    EXPECT_TRUE(lamp_frame_stage_done(&s, &g, &p, now()));
    g.pwm[0] = 0;  // a new frame, not yet staged
    EXPECT_FALSE(lamp_frame_stage_done(&s, &g, &p, now()));
    g.pwm[0] = 1;
    mcu.busy(mcu.ms(1));
    lit_frame::fresh(g, now());
    ASSERT_EQ(now() - last_poll, 6u);
    EXPECT_FALSE(lamp_frame_stage_done(&s, &g, &p, now()));  // the chips still hold it
  });
}

}  // namespace
