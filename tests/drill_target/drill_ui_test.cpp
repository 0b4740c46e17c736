/*
 * Exercises the drill UI layer: dui_tick takes each tick's key-release mask, requested rpm,
 * supervisor input snapshot and permission, decodes release bursts on the main and handpiece keys
 * into commands, applies or rejects them, and returns the commands with the supervisor's output.
 * The fixture owns one UI state set up by dui_init, a clock in milliseconds that tick() moves
 * forward, and inputs restamped with that clock on each tick. click() sends a burst and waits out
 * the decode window, so a test reads a command from the single tick that decides it, and start()
 * uses it to reach DS_RUNNING.
 */
#include <gtest/gtest.h>

#include "drill_target/include/drill_ui.h"
#include "tools/models/speed_supervisor_config.h"

namespace {

// A decode window that init accepts; 99 and 1001 are refused.
constexpr uint32_t kWindow = 200;
constexpr uint32_t kTick = 10;  // well inside the supervisor's service gap
constexpr uint32_t kMain = DUI_RELEASE_MAIN;
constexpr uint32_t kHand = DUI_RELEASE_HANDPIECE;

class DrillUi : public ::testing::Test {
 protected:
  ds_config cfg = valid_ds_config();
  dui_state ui{};
  ds_inputs in = good_ds_inputs();
  uint32_t now = 1000;
  uint32_t rpm = 20000;
  bool permitted = true;

  void SetUp() override { ASSERT_TRUE(dui_init(&ui, &cfg, kWindow, now)); }

  // Moves the clock first and stamps the fixture's inputs with the new time so the snapshot is
  // never stale; inputs handed in are passed as they are, so the caller stamps them itself.
  dui_output tick(uint32_t releases = 0, const ds_inputs* inputs = nullptr) {
    now += kTick;
    in.measured_at_ms = now;
    return dui_tick(&ui, now, releases, rpm, inputs != nullptr ? inputs : &in, permitted);
  }
  // `n` releases of the keys in `keys`, one per tick, then ticks until the
  // burst is decoded; the deciding tick's output.
  dui_output click(uint32_t keys, int n = 1) {
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(tick(keys).main_command, DC_NONE);
    }
    // With a 10 ms tick and a 200 ms window this waits 19 ticks, and the 20th tick after the last
    // release is the one that decides.
    for (uint32_t waited = kTick; waited < kWindow; waited += kTick) {
      EXPECT_EQ(tick().main_command, DC_NONE);
    }
    return tick();
  }
  void start() {
    const dui_output o = click(kMain);
    ASSERT_TRUE(o.accepted);
    ASSERT_EQ(o.supervisor_output.state, DS_RUNNING);
  }
};

// A refused init leaves the state unready, and the next tick reports the supervisor's
// configuration fault without accepting or rejecting anything; a null state does the same, and
// dui_stop is handed null as well.
TEST_F(DrillUi, InitStartsForwardInBeginnerModeOrNotAtAll) {
  EXPECT_EQ(ui.direction, 1);
  EXPECT_TRUE(ui.ready);
  EXPECT_TRUE(ui.supervisor.beginner_mode);
  EXPECT_EQ(ui.supervisor.state, DS_DISABLED);

  ds_config bad = cfg;
  // A zero maximum is enough to make the configuration invalid.
  bad.max_rpm = 0;
  const struct {
    const char* what;
    const ds_config* cfg;
    uint32_t window;
  } refused[] = {{"no configuration", nullptr, kWindow},
                 {"bad configuration", &bad, kWindow},
                 {"window 99", &cfg, 99},
                 {"window 1001", &cfg, 1001}};
  for (const auto& r : refused) {
    EXPECT_FALSE(dui_init(&ui, r.cfg, r.window, now)) << r.what;
    EXPECT_FALSE(ui.ready) << r.what;
    const dui_output o = tick(kMain);
    EXPECT_EQ(o.supervisor_output.state, DS_FAULT) << r.what;
    EXPECT_EQ(o.supervisor_output.fault, DS_FAULT_CONFIG) << r.what;
    EXPECT_FALSE(o.accepted || o.rejected) << r.what;
  }
  EXPECT_FALSE(dui_init(nullptr, &cfg, kWindow, now));
  const dui_output o = dui_tick(nullptr, now, 0, rpm, &in, true);
  EXPECT_EQ(o.supervisor_output.state, DS_FAULT);
  EXPECT_EQ(o.supervisor_output.fault, DS_FAULT_CONFIG);
  dui_stop(nullptr);
}

TEST_F(DrillUi, RequestIsClampedToTheConfiguredLimit) {
  rpm = 60000;
  tick();
  // 60000 is clamped to the configuration's 50000 even before a start.
  EXPECT_EQ(ui.target_rpm, 50000u);
  start();
  // The supervisor holds beginner mode's 30000 itself.
  const dui_output o = tick();
  EXPECT_EQ(o.supervisor_output.ramped_target_rpm, 30000);
  EXPECT_EQ(ui.target_rpm, 50000u);
}

TEST_F(DrillUi, SingleClickStartsAndStops) {
  start();
  EXPECT_EQ(tick().supervisor_output.ramped_target_rpm, 20000);
  // A stop wins over the other key's command decoded in the same tick.
  tick(kHand);
  const dui_output o = click(kMain | kHand);
  EXPECT_EQ(o.main_command, DC_TOGGLE_RUN_REQUEST);
  EXPECT_EQ(o.handpiece_command, DC_REVERSE_REQUEST);
  EXPECT_TRUE(o.accepted);
  EXPECT_FALSE(o.rejected);
  // The reversal was not applied: the direction is still forward.
  EXPECT_EQ(ui.direction, 1);
  EXPECT_EQ(o.supervisor_output.state, DS_DISABLED);
  EXPECT_EQ(o.supervisor_output.q_current_ref_ma, 0);
}

// The stop is decided on a tick that also carries releases on both keys; those releases must not
// open new bursts.
TEST_F(DrillUi, StopDropsTheReleasesOfItsTick) {
  start();
  tick(kMain);
  // Waits out the window so the next tick is the deciding one.
  for (uint32_t waited = kTick; waited < kWindow; waited += kTick) {
    tick();
  }
  const dui_output stop = tick(kMain | kHand);
  ASSERT_EQ(stop.main_command, DC_TOGGLE_RUN_REQUEST);
  ASSERT_EQ(stop.supervisor_output.state, DS_DISABLED);
  EXPECT_FALSE(ui.clicks.channel[DC_MAIN_KEY].pending || ui.clicks.channel[DC_HANDPIECE_KEY].pending);
}

TEST_F(DrillUi, StartNeedsPermission) {
  permitted = false;
  const dui_output o = click(kMain);
  EXPECT_EQ(o.main_command, DC_TOGGLE_RUN_REQUEST);
  EXPECT_FALSE(o.accepted);
  // Without permission the decoded toggle is rejected and the supervisor stays disabled.
  EXPECT_TRUE(o.rejected);
  EXPECT_EQ(o.supervisor_output.state, DS_DISABLED);
}

TEST_F(DrillUi, DoubleClickReverses) {
  // Disabled: only the direction flips, and the next start runs backwards.
  dui_output o = click(kHand, 2);
  EXPECT_EQ(o.handpiece_command, DC_REVERSE_REQUEST);
  EXPECT_TRUE(o.accepted);
  EXPECT_EQ(ui.direction, -1);
  start();
  EXPECT_EQ(tick().supervisor_output.ramped_target_rpm, -20000);

  // Running: accepted at once, but the tick's second update has dt = 0, so
  // the supervisor still runs; the reversal wait starts with the next tick.
  o = click(kMain, 2);
  EXPECT_TRUE(o.accepted);
  EXPECT_FALSE(o.rejected);
  EXPECT_EQ(ui.direction, 1);
  EXPECT_EQ(o.supervisor_output.state, DS_RUNNING);
  EXPECT_EQ(o.supervisor_output.ramped_target_rpm, -20000);
  o = tick();
  EXPECT_EQ(o.supervisor_output.state, DS_REVERSAL_WAIT);
  EXPECT_EQ(o.supervisor_output.ramped_target_rpm, 0);
}

TEST_F(DrillUi, TripleClickTogglesBeginnerModeOnlyOnTheMainKeyWhileDisabled) {
  dui_output o = click(kMain, 3);
  EXPECT_EQ(o.main_command, DC_MODE_REQUEST);
  EXPECT_TRUE(o.accepted);
  // Three main-key releases switch beginner mode off; the same on the handpiece key decodes as
  // DC_REJECTED.
  EXPECT_FALSE(o.supervisor_output.beginner_mode);

  o = click(kHand, 3);
  EXPECT_EQ(o.handpiece_command, DC_REJECTED);
  EXPECT_FALSE(o.accepted);
  EXPECT_TRUE(o.rejected);

  start();
  o = click(kMain, 3);
  EXPECT_FALSE(o.accepted);
  EXPECT_TRUE(o.rejected);
  EXPECT_FALSE(o.supervisor_output.beginner_mode);
  EXPECT_EQ(o.supervisor_output.state, DS_RUNNING);
}

TEST_F(DrillUi, CommandsOnBothKeysInOneTickAreRejectedTogether) {
  // The main burst gets two releases and the handpiece one, so reverse and toggle-run are decoded
  // in the same tick.
  tick(kMain);
  const dui_output o = click(kMain | kHand);
  EXPECT_EQ(o.main_command, DC_REVERSE_REQUEST);
  EXPECT_EQ(o.handpiece_command, DC_TOGGLE_RUN_REQUEST);
  EXPECT_FALSE(o.accepted);
  EXPECT_TRUE(o.rejected);
  EXPECT_EQ(ui.direction, 1);
  EXPECT_EQ(o.supervisor_output.state, DS_DISABLED);
}

TEST_F(DrillUi, ReleaseMaskAboveBothKeysIsRefused) {
  // Mask 4 is refused outright and clears both pending bursts, so the following window decodes
  // nothing.
  const dui_output o = tick(4);
  EXPECT_TRUE(o.rejected);
  EXPECT_FALSE(ui.clicks.channel[DC_MAIN_KEY].pending || ui.clicks.channel[DC_HANDPIECE_KEY].pending);
  EXPECT_EQ(click(0).main_command, DC_NONE);
}

TEST_F(DrillUi, FailedGateStopsAndDropsBursts) {
  const struct {
    const char* what;
    void (*spoil)(ds_inputs&);
  } gates[] = {
      {"handpiece parked", [](ds_inputs& i) { i.handpiece_parked = true; }},
      {"power lost", [](ds_inputs& i) { i.power_ok = false; }},
      {"driver not ready", [](ds_inputs& i) { i.driver_ready = false; }},
      {"current not calibrated", [](ds_inputs& i) { i.current_calibrated = false; }},
      {"handpiece sensor bad", [](ds_inputs& i) { i.handpiece_sensor_ok = false; }},
      {"hardware fault", [](ds_inputs& i) { i.hardware_fault = true; }},
      {"overcurrent", [](ds_inputs& i) { i.overcurrent_fault = true; }},
  };
  for (const auto& g : gates) {
    // Each gate starts from a fresh init so the previous case's latched state does not carry over.
    ASSERT_TRUE(dui_init(&ui, &cfg, kWindow, now));
    // While disabled: the open burst is dropped and nothing is decoded.
    tick(kMain);
    ds_inputs bad = in;
    g.spoil(bad);
    // tick() stamps only the fixture's own inputs, so a handed-in snapshot is stamped with the
    // time that tick will reach.
    bad.measured_at_ms = now + kTick;
    dui_output o = tick(kMain, &bad);
    EXPECT_FALSE(o.accepted || o.rejected) << g.what;
    EXPECT_FALSE(ui.clicks.channel[DC_MAIN_KEY].pending) << g.what;
    // click(0) sends no releases and only waits out the window.
    EXPECT_EQ(click(0).main_command, DC_NONE) << g.what;
    // While running: the drive stops on that tick; a driver fault latches.
    start();
    bad.measured_at_ms = now + kTick;
    o = tick(0, &bad);
    EXPECT_FALSE(o.supervisor_output.run_enable) << g.what;
    EXPECT_EQ(o.supervisor_output.q_current_ref_ma, 0) << g.what;
  }
  // A null snapshot stops the run too (the supervisor latches the interlock).
  ASSERT_TRUE(dui_init(&ui, &cfg, kWindow, now));
  start();
  now += kTick;
  // The main release in the same tick as the null snapshot is dropped as well.
  const dui_output o = dui_tick(&ui, now, kMain, rpm, nullptr, true);
  EXPECT_EQ(o.supervisor_output.state, DS_FAULT);
  EXPECT_EQ(o.supervisor_output.fault, DS_FAULT_INTERLOCK);
  EXPECT_FALSE(ui.clicks.channel[DC_MAIN_KEY].pending);
}

TEST_F(DrillUi, ObserverLockIsLeftToTheSupervisor) {
  in.observer_locked = false;
  // Disabled: the UI's gate holds, but the supervisor refuses the start.
  dui_output o = click(kMain);
  EXPECT_FALSE(o.accepted);
  EXPECT_TRUE(o.rejected);
  // Running: the supervisor latches stale feedback and the gate stops the UI.
  in.observer_locked = true;
  start();
  in.observer_locked = false;
  // The main release in the latching tick is dropped; the next tick reports DS_FAULT.
  tick(kMain);
  EXPECT_FALSE(ui.clicks.channel[DC_MAIN_KEY].pending);
  EXPECT_EQ(ui.supervisor.fault, DS_FAULT_FEEDBACK_STALE);
  o = tick();
  EXPECT_EQ(o.supervisor_output.state, DS_FAULT);
}

}  // namespace
