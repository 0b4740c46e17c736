/*
 * Tests lg_output, which drives the lamp hardware through an lg_output_io table of four callbacks:
 * the active-low output-enable line, the power request, one PWM block write per chip and a
 * power-good query. The recorder logs each call as a string, can fail chosen ones, and take()
 * drains the log. Switching on runs in a fixed order: blank, write every block, request power,
 * query power good, unblank. Any failed command or power-good timeout latches a fault tied to the
 * guard's session and forces blank and power off. Only an idle guard of another session can clear
 * that fault.
 */
#include "lamp_control/lamp_output_adapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/lamp_control/guard_asking_for_light.h"

namespace {

using Calls = std::vector<std::string>;
// The power-good wait limit, in the same units as the now argument to sync.
constexpr uint64_t kSession = 0x5E55u;
constexpr uint32_t kTimeout = 50;

// A backend that records every call and fails the ones it is told to.
struct recorder {
  Calls calls;
  std::vector<std::vector<uint8_t>> blocks;
  bool power_good = true;
  bool fail_oe_high = false;
  bool fail_oe_low = false;
  bool fail_power_on = false;
  bool fail_power_off = false;
  // -1 means every block write succeeds; otherwise the chip index whose write returns false.
  int fail_block = -1;

  static recorder& of(void* c) { return *static_cast<recorder*>(c); }
  static bool set_oe_n(void* c, bool high) {
    of(c).calls.push_back(high ? "oe(1)" : "oe(0)");
    // Fails only the level it is told to fail, so the blank and the unblank can fail separately.
    return !(high ? of(c).fail_oe_high : of(c).fail_oe_low);
  }
  static bool set_power_request(void* c, bool on) {
    of(c).calls.push_back(on ? "power(1)" : "power(0)");
    return !(on ? of(c).fail_power_on : of(c).fail_power_off);
  }
  static bool write_chip_pwm(void* c, uint8_t chip, const uint8_t* pwm) {
    of(c).calls.push_back("block(" + std::to_string(chip) + ")");
    // Copies exactly one chip's worth of levels, the 24 that the block tests check.
    of(c).blocks.emplace_back(pwm, pwm + LG_OUTPUT_CHANNELS_PER_CHIP);
    return of(c).fail_block != chip;
  }
  static bool good(void* c) {
    of(c).calls.push_back("good?");
    return of(c).power_good;
  }
};

class LampOutputAdapter : public ::testing::Test {
 public:
  recorder rec;
  // The initialiser order has to match the field order of lg_output_io: context, then the four
  // callbacks.
  lg_output_io io{&rec, recorder::set_oe_n, recorder::set_power_request, recorder::write_chip_pwm, recorder::good};
  lg_output o{};
  lg_guard g{};

  void SetUp() override {
    // Init itself drives the safe state, blanked with power off, which is checked and drained
    // here.
    ASSERT_TRUE(lg_output_init(&o, &io, kTimeout));
    EXPECT_EQ(take(), (Calls{"oe(1)", "power(0)"}));
    // A guard for kSession and 61 channels whose state asks for light; the channel count gives
    // three blocks.
    g = guard_asking_for_light(kSession, 61);
  }

  Calls take() {
    Calls out;
    out.swap(rec.calls);
    return out;
  }

  // Drains the switch-on calls and blocks, so that a test sees only what happens afterwards.
  void turn_on(uint32_t now = 0) {
    ASSERT_EQ(lg_output_sync(&o, &g, now), LG_OUTPUT_ON);
    take();
    rec.blocks.clear();
  }
};

TEST_F(LampOutputAdapter, InitRefusesBadTablesAndTimeouts) {
  const struct {
    const char* name;
    std::function<void(lg_output_io&, uint32_t&)> edit;
  } cases[] = {
      {"timeout 0", [](lg_output_io&, uint32_t& t) { t = 0; }},
      {"timeout 0x7FFFFFFF", [](lg_output_io&, uint32_t& t) { t = 0x7FFFFFFFu; }},
      {"no oe", [](lg_output_io& i, uint32_t&) { i.set_oe_n = nullptr; }},
      {"no power request", [](lg_output_io& i, uint32_t&) { i.set_power_request = nullptr; }},
      {"no block write", [](lg_output_io& i, uint32_t&) { i.write_chip_pwm = nullptr; }},
      {"no power good", [](lg_output_io& i, uint32_t&) { i.power_good = nullptr; }},
  };
  for (const auto& c : cases) {
    lg_output_io edited = io;
    // 0x7FFFFFFE is accepted as a timeout (see the last init below), so each row fails only for
    // its own edit.
    uint32_t timeout = 0x7FFFFFFEu;
    c.edit(edited, timeout);
    EXPECT_FALSE(lg_output_init(&o, &edited, timeout)) << c.name;
    EXPECT_FALSE(o.initialized) << c.name;
  }
  // A refused init calls no backend function, and sync on an adapter that is not initialised
  // reports LATCHED_FAULT without a call.
  EXPECT_FALSE(lg_output_init(&o, nullptr, kTimeout));
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(lg_output_sync(&o, &g, 0), LG_OUTPUT_LATCHED_FAULT);
  EXPECT_TRUE(take().empty());
  // A failed off command at initialisation leaves the adapter latched.
  rec.fail_power_off = true;
  // The init reports failure but still marks the adapter initialised and latched, so sync stays
  // off.
  EXPECT_FALSE(lg_output_init(&o, &io, 0x7FFFFFFEu));
  EXPECT_TRUE(o.initialized && o.fault_latched);
}

// Blocks are ceil(channels / 24): 61 gives 3, 122 gives 6, and 1 or 24 give 1. Channel c carries
// level c + 1, and unused bytes are zero; for 61 channels, bytes 13 to 23 of block 2 are zero.
TEST_F(LampOutputAdapter, FramesGoOutAsZeroFilledBlocksOfTwentyFour) {
  for (uint16_t channels : {61, 122, 1, 24}) {
    ASSERT_TRUE(lg_output_init(&o, &io, kTimeout));
    g = guard_asking_for_light(kSession, channels);
    take();
    rec.blocks.clear();
    ASSERT_EQ(lg_output_sync(&o, &g, 0), LG_OUTPUT_ON) << channels;
    Calls expected{"oe(1)"};
    const size_t blocks = (channels + 23u) / 24u;
    for (size_t b = 0; b < blocks; ++b) {
      expected.push_back("block(" + std::to_string(b) + ")");
    }
    expected.insert(expected.end(), {"power(1)", "good?", "oe(0)"});
    EXPECT_EQ(take(), expected) << channels;
    ASSERT_EQ(rec.blocks.size(), blocks);
    for (size_t b = 0; b < blocks; ++b) {
      for (size_t i = 0; i < 24; ++i) {
        const size_t c = 24u * b + i;
        EXPECT_EQ(rec.blocks[b][i], c < channels ? c + 1u : 0u) << channels << " channel " << c;
      }
    }
  }
}

// An unchanged frame only queries power good again. Changing channel 40, byte 16 of block 1,
// rewrites all three blocks under blanking, with no new power request.
TEST_F(LampOutputAdapter, SameFrameWritesNothingAndOneChangedLevelRewritesWithoutANewPowerRequest) {
  turn_on();
  EXPECT_EQ(lg_output_sync(&o, &g, 1), LG_OUTPUT_ON);
  EXPECT_EQ(take(), (Calls{"good?"}));
  g.pwm[40] = 0;
  EXPECT_EQ(lg_output_sync(&o, &g, 2), LG_OUTPUT_ON);
  EXPECT_EQ(take(), (Calls{"oe(1)", "block(0)", "block(1)", "block(2)", "good?", "oe(0)"}));
  EXPECT_EQ(rec.blocks[1][16], 0u);
}

TEST_F(LampOutputAdapter, WaitsForPowerGoodUntilTheTimeout) {
  rec.power_good = false;
  // start + kTimeout wraps past zero, so the elapsed time must be taken modulo 2^32.
  const uint32_t start = 0xFFFFFFF0u;  // the wait crosses the clock's wrap
  EXPECT_EQ(lg_output_sync(&o, &g, start), LG_OUTPUT_PENDING);
  EXPECT_EQ(take(), (Calls{"oe(1)", "block(0)", "block(1)", "block(2)", "power(1)", "good?"}));
  // Still pending at 49 ms elapsed; at exactly 50 ms it times out, latching against the guard's
  // session.
  EXPECT_EQ(lg_output_sync(&o, &g, start + kTimeout - 1u), LG_OUTPUT_PENDING);
  EXPECT_EQ(take(), (Calls{"good?"}));
  EXPECT_EQ(lg_output_sync(&o, &g, start + kTimeout), LG_OUTPUT_LATCHED_FAULT);
  EXPECT_EQ(take(), (Calls{"good?", "oe(1)", "power(0)"}));
  EXPECT_EQ(o.fault_session_id, kSession);
  // Once latched, each sync repeats only the forced-off pair and no longer queries power good.
  EXPECT_EQ(lg_output_sync(&o, &g, start + kTimeout + 1u), LG_OUTPUT_LATCHED_FAULT);
  EXPECT_EQ(take(), (Calls{"oe(1)", "power(0)"}));
}

// When power good drops while on, the output is blanked at once but power stays requested. The
// wait restarts at 100, so 149 is still pending, and at 150, with power good back, the output
// unblanks without rewriting blocks.
TEST_F(LampOutputAdapter, PowerLostWhileOnBlanksAtOnceAndRestartsTheWait) {
  turn_on(0);
  rec.power_good = false;
  EXPECT_EQ(lg_output_sync(&o, &g, 100), LG_OUTPUT_PENDING);
  EXPECT_EQ(take(), (Calls{"good?", "oe(1)"}));
  EXPECT_EQ(lg_output_sync(&o, &g, 100 + kTimeout - 1u), LG_OUTPUT_PENDING);
  rec.power_good = true;
  EXPECT_EQ(lg_output_sync(&o, &g, 100 + kTimeout), LG_OUTPUT_ON);
  EXPECT_EQ(take(), (Calls{"good?", "good?", "oe(0)"}));
}

// Each row rebuilds the recorder and reruns SetUp. Any one reason for the guard to stop asking
// gives OFF through a plain off pair, with no latch and no written or requested state left.
TEST_F(LampOutputAdapter, GuardThatStopsAskingSwitchesOff) {
  const struct {
    const char* name;
    std::function<void(lg_guard&)> edit;
  } cases[] = {
      {"unarmed", [](lg_guard& x) { x.armed = false; }},
      {"output disabled", [](lg_guard& x) { x.output_enable = false; }},
      {"mode off", [](lg_guard& x) { x.mode = LG_OFF; }},
      {"mode fault", [](lg_guard& x) { x.mode = LG_FAULT; }},
      {"no hand", [](lg_guard& x) { x.hand_present = false; }},
      {"hot", [](lg_guard& x) { x.inputs.temperature_ok = false; }},
      {"supply", [](lg_guard& x) { x.inputs.supply_ok = false; }},
      {"led driver", [](lg_guard& x) { x.inputs.led_driver_ok = false; }},
      {"interlock", [](lg_guard& x) { x.inputs.hardware_interlock_ok = false; }},
      {"no channels", [](lg_guard& x) { x.cfg.channels = 0; }},
      {"123 channels", [](lg_guard& x) { x.cfg.channels = 123; }},
      {"unconfigured", [](lg_guard& x) { x.configured = false; }},
  };
  for (const auto& c : cases) {
    rec = recorder{};
    SetUp();
    turn_on();
    c.edit(g);
    EXPECT_EQ(lg_output_sync(&o, &g, 1), LG_OUTPUT_OFF) << c.name;
    EXPECT_EQ(take(), (Calls{"oe(1)", "power(0)"})) << c.name;
    EXPECT_FALSE(o.fault_latched || o.pwm_written || o.power_requested) << c.name;
  }
  // A null guard is handled as a guard that asks for nothing.
  EXPECT_EQ(lg_output_sync(&o, nullptr, 2), LG_OUTPUT_OFF);
  // A failed power-off while switching off latches a fault, recorded against the guard's session.
  rec.fail_power_off = true;
  g.configured = true;
  g.armed = false;
  EXPECT_EQ(lg_output_sync(&o, &g, 3), LG_OUTPUT_LATCHED_FAULT);
  EXPECT_EQ(o.fault_session_id, kSession);
}

// Whichever switch-on step fails, the call log ends with the forced-off pair and no frame counts
// as written.
TEST_F(LampOutputAdapter, EveryFailedCommandLatchesAndForcesOff) {
  const struct {
    const char* name;
    std::function<void(recorder&)> fail;
  } cases[] = {
      {"blank", [](recorder& r) { r.fail_oe_high = true; }},
      {"block 2", [](recorder& r) { r.fail_block = 2; }},
      {"power request", [](recorder& r) { r.fail_power_on = true; }},
      {"unblank", [](recorder& r) { r.fail_oe_low = true; }},
  };
  for (const auto& c : cases) {
    rec = recorder{};
    SetUp();
    c.fail(rec);
    EXPECT_EQ(lg_output_sync(&o, &g, 0), LG_OUTPUT_LATCHED_FAULT) << c.name;
    const Calls calls = take();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()), (Calls{"oe(1)", "power(0)"})) << c.name;
    EXPECT_TRUE(o.fault_latched) << c.name;
    EXPECT_EQ(o.fault_session_id, kSession) << c.name;
    EXPECT_FALSE(o.pwm_written) << c.name;
  }
}

// A session change while on latches against the old session. Recovery is refused while the guard
// is armed or in manual mode, for session 0, or for the faulted session itself.
TEST_F(LampOutputAdapter, NewSessionLatchesAgainstTheOldOneAndRecoversOnlyWhenIdle) {
  turn_on();
  lg_guard next = g;
  next.session_id = kSession + 1u;
  EXPECT_EQ(lg_output_sync(&o, &next, 1), LG_OUTPUT_LATCHED_FAULT);
  EXPECT_EQ(o.fault_session_id, kSession);
  take();

  lg_guard idle = next;
  idle.armed = false;
  idle.mode = LG_OFF;
  const struct {
    const char* name;
    std::function<void(lg_guard&)> edit;
  } refused[] = {
      {"armed", [](lg_guard& x) { x.armed = true; }},
      {"manual", [](lg_guard& x) { x.mode = LG_MANUAL; }},
      {"session 0", [](lg_guard& x) { x.session_id = 0; }},
      {"faulted session", [](lg_guard& x) { x.session_id = kSession; }},
  };
  for (const auto& c : refused) {
    lg_guard x = idle;
    c.edit(x);
    EXPECT_FALSE(lg_output_recover_allowed(&o, &x)) << c.name;
    EXPECT_FALSE(lg_output_recover(&o, &x)) << c.name;
    // Refused recovery calls no backend function and leaves the latch in place.
    EXPECT_TRUE(take().empty()) << c.name;
    EXPECT_TRUE(o.fault_latched) << c.name;
  }
  EXPECT_FALSE(lg_output_recover(&o, nullptr));
  // A successful recovery drives the off pair, clears the latch and adopts the new session as
  // owner; the armed guard of that session can then switch on.
  ASSERT_TRUE(lg_output_recover(&o, &idle));
  EXPECT_EQ(take(), (Calls{"oe(1)", "power(0)"}));
  EXPECT_FALSE(o.fault_latched);
  EXPECT_EQ(o.fault_session_id, 0u);
  EXPECT_EQ(o.owner_session_id, kSession + 1u);
  EXPECT_EQ(lg_output_sync(&o, &next, 2), LG_OUTPUT_ON);
}

}  // namespace
