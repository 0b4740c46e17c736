// Panel keys, UI and the panel runtime that joins them.
#include <gtest/gtest.h>

#include <array>

#include "vacuum_target/src/panel_keys.h"
#include "vacuum_target/src/vacuum_panel_runtime.h"
#include "vacuum_target/src/vacuum_ui.h"

namespace {

constexpr uint16_t kNone = 4000, kPlus = 2000, kMinus = 2800, kBoth = 1600;

// Each band's bounds are inclusive: one count past either edge of any band is invalid, and so are
// 0 and 4096, which lies beyond the none band's top of 4095.
TEST(PanelKeys, LadderBands) {
  struct Case {
    uint16_t raw;
    pk_key key;
  };
  const Case cases[] = {
      {3850, PK_NONE},    {4095, PK_NONE},    {1900, PK_PLUS},    {2200, PK_PLUS},    {2650, PK_MINUS},
      {2970, PK_MINUS},   {1530, PK_BOTH},    {1800, PK_BOTH},    {3849, PK_INVALID}, {2201, PK_INVALID},
      {2649, PK_INVALID}, {2971, PK_INVALID}, {1801, PK_INVALID}, {1899, PK_INVALID}, {1529, PK_INVALID},
      {0, PK_INVALID},    {4096, PK_INVALID},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pk_classify(c.raw), c.key) << c.raw;
  }
}

// Trace: the count starts at 1000, is not yet held at 1010 and is reported at 1020, 20 ms on. From
// 1020 to 1121 is 101 ms, so 1121 starts a new count, reported at 1141. The switch to both at 1151
// starts another, reported at 1171.
TEST(PanelKeys, KeyReportedOnceItsBandHeld20ms) {
  pk_decoder d;
  pk_init(&d);
  EXPECT_FALSE(pk_step(&d, kPlus, true, 1000).valid);
  EXPECT_FALSE(pk_step(&d, kPlus, true, 1010).valid);
  const pk_output o = pk_step(&d, kPlus, true, 1020);
  EXPECT_TRUE(o.valid);
  EXPECT_TRUE(o.plus);
  EXPECT_FALSE(o.minus);
  EXPECT_EQ(o.key, PK_PLUS);
  // A gap of 101 ms restarts the count.
  EXPECT_FALSE(pk_step(&d, kPlus, true, 1121).valid);
  EXPECT_FALSE(pk_step(&d, kPlus, true, 1131).valid);
  EXPECT_TRUE(pk_step(&d, kPlus, true, 1141).valid);
  // A new band restarts it too; both keys report plus and minus.
  EXPECT_FALSE(pk_step(&d, kBoth, true, 1151).valid);
  const pk_output both = pk_step(&d, kBoth, true, 1171);
  EXPECT_TRUE(both.valid && both.plus && both.minus);
  // An invalid count or a failed read resets the decoder.
  for (const bool valid : {true, false}) {
    const pk_output bad = pk_step(&d, valid ? 3000 : kBoth, valid, 1181);
    EXPECT_FALSE(bad.valid);
    EXPECT_EQ(bad.key, PK_INVALID);
    EXPECT_FALSE(d.initialized);
    EXPECT_FALSE(pk_step(&d, kBoth, true, 1191).valid);
  }
  EXPECT_FALSE(pk_step(nullptr, kPlus, true, 0).valid);
}

// Steps the UI every 10 ms from the current time.
struct ui_driver {
  ui_driver() { vui_init(&s); }
  vui_output step(vui_input in, uint32_t dt = 10) {
    now += dt;
    return vui_step(&s, &in, now);
  }
  vui_output hold(vui_input in, uint32_t ms) {
    vui_output o{};
    for (uint32_t t = 0; t < ms; t += 10) {
      o = step(in);
    }
    return o;
  }
  vui_state s;
  uint32_t now = 0;
};

// The first three fields are power, plus and minus; the learning test passes its resources-ready
// flag as the sixth.
constexpr vui_input kIdle{};
constexpr vui_input kPower{true, false, false, false, false, false};
constexpr vui_input kPlusIn{false, true, false, false, false, false};
constexpr vui_input kMinusIn{false, false, true, false, false, false};

// The idle first step gives the UI a released key to compare with. Only the press edge toggles: on
// at the press, unchanged through a 3 s hold and its release, off at the next press. After one
// more press turns it on, a power press together with the fault input leaves the request off, and
// the idle step after it keeps it off.
TEST(VacuumUi, PowerPressTogglesOnceHoweverLongHeld) {
  ui_driver u;
  u.step(kIdle);
  EXPECT_TRUE(u.step(kPower).run_requested);
  EXPECT_TRUE(u.hold(kPower, 3000).run_requested);
  EXPECT_TRUE(u.step(kIdle).run_requested);
  EXPECT_FALSE(u.step(kPower).run_requested);
  u.step(kIdle);
  // A press during a fault does not toggle, and the fault drops the request.
  EXPECT_TRUE(u.step(kPower).run_requested);
  u.step(kIdle);
  vui_input faulted = kPower;
  faulted.fault = true;
  EXPECT_FALSE(u.step(faulted).run_requested);
  EXPECT_FALSE(u.step(kIdle).run_requested);
}

// A key already down at the first call is taken as held, so it toggles nothing. A 100 ms step
// still counts as continuous; the 101 ms gap drops the request and takes the still-held power key
// as held again, so the next step does not toggle. A null input returns level 0 and clears the
// stored request.
TEST(VacuumUi, DiscontinuityDropsTheRequestAndTakesHeldKeysAsHeld) {
  ui_driver u;
  EXPECT_EQ(u.step(kPower).run_requested, false);  // first call: held, not pressed
  EXPECT_FALSE(u.step(kPower).run_requested);
  u.step(kIdle);
  EXPECT_TRUE(u.step(kPower).run_requested);
  EXPECT_TRUE(u.step(kPower, 100).run_requested);  // 100 ms: still continuous
  const vui_output gap = u.step(kPower, 101);
  EXPECT_FALSE(gap.run_requested);
  EXPECT_EQ(u.s.last_ms, u.now);  // every call counts as a sample
  EXPECT_FALSE(u.step(kPower).run_requested);
  const vui_output nul = vui_step(&u.s, nullptr, u.now + 10);
  EXPECT_EQ(nul.level, 0);
  EXPECT_FALSE(u.s.run_requested);
}

// The level starts at 1 and minus cannot take it lower. Each plus press adds one up to 4, where it
// stops; a 500 ms hold adds nothing more.
TEST(VacuumUi, LevelSteps) {
  ui_driver u;
  u.step(kIdle);
  EXPECT_EQ(u.step(kMinusIn).level, 1);  // at 1 already
  u.step(kIdle);
  for (uint8_t expect : {2, 3, 4, 4}) {
    EXPECT_EQ(u.step(kPlusIn).level, expect);
    EXPECT_EQ(u.hold(kPlusIn, 500).level, expect);  // held: one step only
    u.step(kIdle);
  }
  EXPECT_EQ(u.step(kMinusIn).level, 3);
}

// Run is switched on first. The hold starts at `start`; no request appears before 5000 ms have
// passed, and the request comes at 5001 ms only when resources are ready, in which case run drops.
// Either way the hold is consumed and does not fire again. The level stays 1 throughout, so
// neither key of the hold counts as a level step.
TEST(VacuumUi, BothKeysHeldAskForLearningAfter5s) {
  for (const bool ready : {true, false}) {
    SCOPED_TRACE(ready ? "resources ready" : "resources not ready");
    ui_driver u;
    u.step(kIdle);
    u.step(kPower);
    u.step(kIdle);
    const vui_input both{false, true, true, false, false, ready};
    u.step(both);  // the hold starts here
    const uint32_t start = u.now;
    vui_output o{};
    while (u.now - start < 5000) {
      o = u.step(both);
      EXPECT_FALSE(o.learning_request);
    }
    EXPECT_TRUE(u.s.hold_active);
    EXPECT_TRUE(o.run_requested);
    o = u.step(both, 1);  // 5001 ms
    EXPECT_EQ(o.learning_request, ready);
    EXPECT_EQ(o.run_requested, !ready);
    EXPECT_TRUE(u.s.hold_consumed);
    EXPECT_FALSE(u.step(both).learning_request);
    // Releasing one key of the consumed hold and pressing it again starts nothing.
    u.step(kPlusIn);
    u.hold(both, 6000);
    EXPECT_TRUE(u.s.hold_consumed);
    EXPECT_FALSE(u.s.hold_active);
    EXPECT_EQ(u.s.level, 1);
  }
}

// Level 1 to 4 indexes table[level - 1]. The cases reject a table that does not rise strictly
// (200, 200) or whose top is over 1000, and reject level 0, level 5 and an invalid flag. Every
// failure writes 0 over the 999 in `duty`.
TEST(VacuumUi, LookupDuty) {
  struct Case {
    uint8_t level;
    std::array<uint16_t, 4> table;
    bool valid;
    bool ok;
    uint16_t duty;
  };
  const Case cases[] = {
      {3, {100, 200, 300, 400}, true, true, 300}, {1, {100, 200, 300, 400}, true, true, 100},
      {4, {0, 1, 2, 1000}, true, true, 1000},     {3, {100, 200, 200, 300}, true, false, 0},
      {3, {100, 200, 300, 1001}, true, false, 0}, {0, {100, 200, 300, 400}, true, false, 0},
      {5, {100, 200, 300, 400}, true, false, 0},  {2, {100, 200, 300, 400}, false, false, 0},
  };
  for (const Case& c : cases) {
    uint16_t duty = 999;
    EXPECT_EQ(vui_lookup_duty(c.level, c.table.data(), c.valid, &duty), c.ok) << +c.level;
    EXPECT_EQ(duty, c.duty);
  }
  uint16_t duty = 999;
  EXPECT_FALSE(vui_lookup_duty(1, nullptr, true, &duty));
  EXPECT_EQ(duty, 0);
  EXPECT_FALSE(vui_lookup_duty(1, cases[0].table.data(), true, nullptr));
}

// The runtime stepped every 10 ms, as the main loop does.
struct panel {
  panel() { vpr_init(&s); }
  vpr_output step(uint16_t raw, bool power = false, bool fault = false, uint32_t dt = 10, bool adc_valid = true) {
    now += dt;
    return vpr_step(&s, raw, adc_valid, power, fault, false, false, now);
  }
  vpr_state s;
  uint32_t now = 1000;
};

// The keys become valid only on the third 10 ms step, once the band has been held 20 ms. A change
// of the power input clears keys_valid again until the new level has been held 20 ms, and only
// then does the UI see the press.
TEST(VacuumPanelRuntime, PowerToggleAfterBothDebounces) {
  panel p;
  EXPECT_FALSE(p.step(kNone).keys_valid);
  EXPECT_FALSE(p.step(kNone).keys_valid);
  EXPECT_TRUE(p.step(kNone).keys_valid);  // band held 20 ms
  // The power level must hold 20 ms as well before the UI sees it.
  EXPECT_FALSE(p.step(kNone, true).ui.run_requested);
  EXPECT_FALSE(p.step(kNone, true).keys_valid);
  const vpr_output on = p.step(kNone, true);
  EXPECT_TRUE(on.keys_valid);
  EXPECT_TRUE(on.ui.run_requested);
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(p.step(kNone, true).ui.run_requested);
  }
  // The fault input drops it at once and a press during the fault does nothing.
  p.step(kNone, false, true);
  EXPECT_FALSE(p.step(kNone, false, true).ui.run_requested);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(p.step(kNone, true, true).ui.run_requested);
  }
}

// Setup: three idle steps make the keys valid and give the UI its first step, three plus steps
// raise the level to 2, and three power steps switch run on. Each kind of loss, taken with power
// still held, then drops the request and the key validity but keeps the level, both in the output
// and in the state.
TEST(VacuumPanelRuntime, LossOfThePanelResetsAllButTheLevel) {
  struct Case {
    const char* what;
    uint16_t raw;
    bool adc_valid;
    uint32_t dt;
  };
  const Case cases[] = {
      {"count outside every band", 3000, true, 10},
      {"failed read", kNone, false, 10},
      {"gap of 101 ms", kNone, true, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    panel p;
    p.step(kNone);
    p.step(kNone);
    p.step(kNone);  // the UI's first step
    p.step(kPlus);
    p.step(kPlus);
    EXPECT_EQ(p.step(kPlus).ui.level, 2);
    p.step(kNone);
    p.step(kNone);
    p.step(kNone);
    p.step(kNone, true);
    p.step(kNone, true);
    ASSERT_TRUE(p.step(kNone, true).ui.run_requested);
    const vpr_output lost = p.step(c.raw, true, false, c.dt, c.adc_valid);
    EXPECT_FALSE(lost.ui.run_requested);
    EXPECT_FALSE(lost.keys_valid);
    EXPECT_EQ(lost.ui.level, 2);
    EXPECT_EQ(p.s.ui.level, 2);
    EXPECT_FALSE(p.s.ui.run_requested);
  }
  EXPECT_EQ(vpr_step(nullptr, kNone, true, false, false, false, false, 0).ui.level, 0);
}

}  // namespace
