/*
 * Checks the supervisor that turns a speed target and motor measurements into a run enable and a
 * q-axis current reference. It covers configuration bounds, the ramp and its carried remainder,
 * the Q16 PI terms with their clamps, fault latching and its precedence, parking, stopping,
 * reversal dwell and beginner mode. The fixture holds one config, one supervisor record, one input
 * set and a millisecond clock. `init`, `start` and `step` move that clock and keep the measurement
 * timestamp fresh, so only the field a test edits differs from good inputs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "drill_driver/speed_supervisor.h"
#include "tools/models/speed_supervisor_config.h"

namespace {

// One unit in Q16 fixed point, used to compare the integral, which is kept in mA scaled by 65536.
constexpr int64_t kQ16 = 65536;

class SpeedSupervisor : public ::testing::Test {
 protected:
  ds_config cfg = valid_ds_config();
  ds_supervisor s{};
  ds_inputs in = good_ds_inputs();
  // Starting clock in ms; `step` advances it in unsigned arithmetic, so a test may place it near
  // the wrap.
  uint32_t now = 1000;

  // Stamps the measurement with the current time first, so a start right after it sees fresh
  // feedback.
  void init() {
    in.measured_at_ms = now;
    ASSERT_TRUE(ds_init(&s, &cfg, now));
  }
  // Calls `init` again each time, so a second `start` in one test begins from a freshly
  // initialised record.
  void start(int32_t rpm) {
    init();
    ASSERT_TRUE(ds_start(&s, rpm, now, &in));
  }
  // One update `dt` ms after the last, with a measurement taken just now.
  ds_output step(int32_t target, uint32_t dt = 1) {
    // Unsigned addition, so `now` wraps past UINT32_MAX just as a hardware millisecond counter
    // would.
    now += dt;
    in.measured_at_ms = now;
    return ds_update(&s, target, now, &in);
  }
  // A latched fault zeroes the outputs and also wipes the integral, target, ramp carry and dwell
  // timer, so a later clear or start cannot resume from stale control state.
  void expect_fault(const ds_output& o, ds_fault fault) {
    EXPECT_EQ(o.state, DS_FAULT);
    EXPECT_EQ(o.fault, fault);
    EXPECT_FALSE(o.run_enable);
    EXPECT_EQ(o.ramped_target_rpm, 0);
    EXPECT_EQ(o.q_current_ref_ma, 0);
    EXPECT_EQ(s.integral_q16_ma, 0);
    EXPECT_EQ(s.target_rpm, 0);
    EXPECT_EQ(s.ramp_remainder, 0u);
    EXPECT_FALSE(s.zero_timer_active);
  }
};

// One configuration probe: a label, an edit applied to a valid config, and whether `ds_init`
// should accept the result.
struct ConfigCase {
  const char* what;
  void (*edit)(ds_config&);
  bool accepted;
};

TEST_F(SpeedSupervisor, ConfigurationLimits) {
  // Each bound is probed on both sides, e.g. max_rpm 1 and 50000 pass while 0 and 50001 fail, and
  // the gap passes at 1000 but not at 1001.
  const ConfigCase cases[] = {
      {"max_rpm 0",
       [](ds_config& c) {
         c.max_rpm = 0;
         // zero_speed_rpm is lowered with max_rpm so that only max_rpm is out of range; zero speed
         // above max would fail on its own.
         c.zero_speed_rpm = 0;
       },
       false},
      {"max_rpm 1",
       [](ds_config& c) {
         c.max_rpm = 1;
         // zero_speed_rpm must not exceed max_rpm, so it comes down to 1 to keep this case valid.
         c.zero_speed_rpm = 1;
       },
       true},
      {"max_rpm 50000", [](ds_config& c) { c.max_rpm = 50000; }, true},
      {"max_rpm 50001", [](ds_config& c) { c.max_rpm = 50001; }, false},
      {"current 0", [](ds_config& c) { c.current_limit_ma = 0; }, false},
      {"current 10000000", [](ds_config& c) { c.current_limit_ma = 10000000; }, true},
      {"current 10000001", [](ds_config& c) { c.current_limit_ma = 10000001; }, false},
      {"age 0", [](ds_config& c) { c.feedback_max_age_ms = 0; }, false},
      {"age 2147483646", [](ds_config& c) { c.feedback_max_age_ms = 2147483646; }, true},
      {"age 2147483647", [](ds_config& c) { c.feedback_max_age_ms = 2147483647; }, false},
      {"gap 0", [](ds_config& c) { c.max_service_gap_ms = 0; }, false},
      {"gap 1000", [](ds_config& c) { c.max_service_gap_ms = 1000; }, true},
      {"gap 1001", [](ds_config& c) { c.max_service_gap_ms = 1001; }, false},
      {"ramp 0", [](ds_config& c) { c.ramp_rpm_per_s = 0; }, false},
      {"ramp 100000001", [](ds_config& c) { c.ramp_rpm_per_s = 100000001; }, false},
      {"zero speed 0", [](ds_config& c) { c.zero_speed_rpm = 0; }, true},
      {"zero speed = max", [](ds_config& c) { c.zero_speed_rpm = c.max_rpm; }, true},
      {"zero speed > max", [](ds_config& c) { c.zero_speed_rpm = c.max_rpm + 1; }, false},
      {"dwell 0", [](ds_config& c) { c.zero_speed_dwell_ms = 0; }, false},
      {"dwell 2147483646", [](ds_config& c) { c.zero_speed_dwell_ms = 2147483646; }, true},
      {"dwell 2147483647", [](ds_config& c) { c.zero_speed_dwell_ms = 2147483647; }, false},
      {"kp 0", [](ds_config& c) { c.kp_q16_ma_per_rpm = 0; }, false},
      {"kp max", [](ds_config& c) { c.kp_q16_ma_per_rpm = UINT32_MAX; }, true},
      {"ki max", [](ds_config& c) { c.ki_q16_ma_per_rpm_s = UINT32_MAX; }, true},
  };
  for (const ConfigCase& c : cases) {
    ds_config edited = valid_ds_config();
    c.edit(edited);
    // A refused configuration wipes a record that was running.
    cfg = valid_ds_config();
    // A running record is set up first, so a refused `ds_init` is seen to wipe a live run rather
    // than an idle one.
    start(1000);
    EXPECT_EQ(ds_init(&s, &edited, now), c.accepted) << c.what;
    // One update 1 ms later shows the state the new configuration left behind.
    const ds_output o = ds_update(&s, 1000, now + 1, &in);
    if (c.accepted) {
      EXPECT_EQ(o.state, DS_DISABLED) << c.what;
      EXPECT_EQ(o.fault, DS_FAULT_NONE) << c.what;
      EXPECT_TRUE(s.configured);
    } else {
      EXPECT_EQ(o.state, DS_FAULT) << c.what;
      EXPECT_EQ(o.fault, DS_FAULT_CONFIG) << c.what;
      EXPECT_FALSE(s.configured) << c.what;
      EXPECT_EQ(s.direction, 0) << c.what;
      EXPECT_FALSE(ds_start(&s, 1000, now, &in)) << c.what;
      EXPECT_FALSE(ds_clear_fault(&s, now, &in)) << c.what;
      EXPECT_FALSE(ds_set_beginner_mode(&s, true)) << c.what;
    }
  }
  // A null config still marks the record with a CONFIG fault; a null record can only return false.
  EXPECT_FALSE(ds_init(&s, nullptr, now));
  EXPECT_EQ(s.fault, DS_FAULT_CONFIG);
  EXPECT_FALSE(ds_init(nullptr, &cfg, now));
}

// Every entry point must tolerate a null record. `ds_update` returns a faulted, disabled output
// with a zero speed limit, and `ds_stop` simply returns.
TEST_F(SpeedSupervisor, NullSupervisorFailsClosed) {
  const ds_output o = ds_update(nullptr, 1000, now, &in);
  EXPECT_EQ(o.state, DS_FAULT);
  EXPECT_EQ(o.fault, DS_FAULT_CONFIG);
  EXPECT_FALSE(o.run_enable);
  EXPECT_EQ(o.active_speed_limit_rpm, 0u);
  EXPECT_FALSE(ds_start(nullptr, 1000, now, &in));
  EXPECT_FALSE(ds_set_beginner_mode(nullptr, true));
  EXPECT_FALSE(ds_clear_fault(nullptr, now, &in));
  ds_stop(nullptr);
}

TEST_F(SpeedSupervisor, RampCarriesItsRemainder) {
  cfg.ramp_rpm_per_s = 1500;
  start(1000);
  // 1500 rpm/s over 1 ms gives 1500 thousandths of an rpm per step. Step one gives 1 rpm with 500
  // carried, step two gives 1500 + 500 = 2000, so 2 more reach 3 with nothing carried, and so on.
  const int32_t ramped[] = {1, 3, 4, 6, 7, 9};
  const uint32_t remainder[] = {500, 0, 500, 0, 500, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(step(1000).ramped_target_rpm, ramped[i]) << i;
    EXPECT_EQ(s.ramp_remainder, remainder[i]) << i;
  }
  // A second update at the same time changes nothing, whatever it brings.
  const ds_output before = step(1000);
  ASSERT_EQ(s.ramp_remainder, 500u);
  in.measured_rpm = 10;
  // Same timestamp as the previous update: zero elapsed time, so neither the new target nor the
  // new speed may move the ramp or the command.
  const ds_output again = ds_update(&s, 10, now, &in);
  EXPECT_EQ(again.ramped_target_rpm, before.ramped_target_rpm);
  EXPECT_EQ(again.q_current_ref_ma, before.q_current_ref_ma);
  EXPECT_EQ(s.target_rpm, 1000);
  EXPECT_EQ(s.ramp_remainder, 500u);
  // 1500 + 500 carried = 2000 thousandths, so two rpm to 12.
  EXPECT_EQ(step(1000).ramped_target_rpm, 12);
  // Reaching the target drops the carry of 500.
  EXPECT_EQ(step(13).ramped_target_rpm, 13);
  EXPECT_EQ(s.ramp_remainder, 0u);
}

TEST_F(SpeedSupervisor, SlowestRampMovesOneRpmPerSecond) {
  cfg.ramp_rpm_per_s = 1;
  // The gap is widened to 1000 ms so the final one-second step is allowed.
  cfg.max_service_gap_ms = 1000;
  start(1000);
  // At 1 rpm/s each 1 ms step adds one thousandth, so 999 steps carry 999 and only the thousandth
  // step yields the first rpm.
  for (int i = 0; i < 999; ++i) {
    ASSERT_EQ(step(1000).ramped_target_rpm, 0) << i;
  }
  EXPECT_EQ(s.ramp_remainder, 999u);
  EXPECT_EQ(step(1000).ramped_target_rpm, 1);
  EXPECT_EQ(s.ramp_remainder, 0u);
  // Down again over a whole second, which also ends the run at standstill.
  const ds_output o = step(0, 1000);
  EXPECT_EQ(o.ramped_target_rpm, 0);
  EXPECT_EQ(o.state, DS_DISABLED);
}

TEST_F(SpeedSupervisor, LargestRampOverLongestServiceGap) {
  // rate * dt beyond 32 bits: 4294968 * 1000 wraps to 704 in 32 bits, which
  // would leave the ramp standing.
  for (uint32_t rate : {4294968u, 100000000u}) {
    cfg = valid_ds_config();
    // Either rate over a full second exceeds 50000 rpm, so the ramp should land exactly on the
    // target with no carry.
    cfg.ramp_rpm_per_s = rate;
    cfg.max_service_gap_ms = 1000;
    start(50000);
    const ds_output o = step(50000, 1000);
    EXPECT_EQ(o.state, DS_RUNNING) << rate;
    EXPECT_EQ(o.ramped_target_rpm, 50000) << rate;
    EXPECT_EQ(s.ramp_remainder, 0u) << rate;
  }
  cfg = valid_ds_config();
  // 1999 rpm/s over 999 ms is not a whole number of rpm, which shows the division by 1000 and the
  // carry together.
  cfg.ramp_rpm_per_s = 1999;
  cfg.max_service_gap_ms = 1000;
  start(50000);
  EXPECT_EQ(step(50000, 999).ramped_target_rpm, 1997);  // 1997001 thousandths
  EXPECT_EQ(s.ramp_remainder, 1u);
}

TEST_F(SpeedSupervisor, ServiceGap) {
  cfg.max_service_gap_ms = 10;
  // Starting at 4294967291, a 10 ms step wraps the clock to 5.
  now = UINT32_MAX - 4;  // the gap is measured across the wrap of the clock
  start(1000);
  EXPECT_EQ(step(1000, 10).state, DS_RUNNING);
  EXPECT_EQ(s.last_service_ms, 5u);
  // 11 ms exceeds the 10 ms gap. The faulting update does not record its time as serviced, and the
  // direction stays 1.
  expect_fault(step(1000, 11), DS_FAULT_SERVICE_GAP);
  EXPECT_EQ(s.last_service_ms, 5u);
  EXPECT_EQ(s.direction, 1);
}

// One proportional case: gain in Q16 mA per rpm, current limit, ramp target, measured speed and
// the expected reference.
struct PiCase {
  uint32_t kp;
  uint32_t limit_ma;
  int32_t target;
  int32_t measured;
  int32_t ref_ma;
};

TEST_F(SpeedSupervisor, ProportionalTermTruncatesTowardZero) {
  // The reference is kp times the error divided by 65536, truncated toward zero and clamped to
  // plus or minus the limit. For example, 65536 times 100 gives 100, a limit of 50 clamps that to
  // 50 or -50, and gain 1 times 1000 is 0.015 mA, which becomes 0.
  const PiCase cases[] = {
      {65536, 10000, 1000, 900, 100},  {65536, 50, 1000, 900, 50},   {65536, 50, 1000, 1100, -50},
      {32768, 10000, 1000, 1003, -1},  // -1.5 mA: toward zero, not -2
      {32768, 10000, -1000, -997, -1}, {32768, 10000, 1000, 997, 1}, {1, 10000, 1000, 0, 0},
  };
  for (const PiCase& c : cases) {
    // Each case restarts from a valid config, so only kp and the limit differ.
    cfg = valid_ds_config();
    cfg.kp_q16_ma_per_rpm = c.kp;
    cfg.current_limit_ma = c.limit_ma;
    in.measured_rpm = c.measured;
    start(c.target);
    EXPECT_EQ(step(c.target).q_current_ref_ma, c.ref_ma)
        << "kp " << c.kp << " limit " << c.limit_ma << " error " << c.target - c.measured;
  }
}

TEST_F(SpeedSupervisor, IntegralAccumulatesPerSecondAndTruncatesTowardZero) {
  cfg.kp_q16_ma_per_rpm = 1;
  // kp 1 keeps the proportional part below 1 mA, so the reference shows the integral alone.
  cfg.ki_q16_ma_per_rpm_s = 65536;  // 1 mA per rpm and second
  in.measured_rpm = 900;
  start(1000);
  // 100 rpm for 10 ms at 1 mA/(rpm s) adds 100 * 10 / 1000 = 1 mA, i.e. 65536 in Q16.
  EXPECT_EQ(step(1000, 10).q_current_ref_ma, 1);  // 100 rpm for 10 ms
  EXPECT_EQ(s.integral_q16_ma, kQ16);
  EXPECT_EQ(step(1000, 10).q_current_ref_ma, 2);
  EXPECT_EQ(s.integral_q16_ma, 2 * kQ16);

  // -3 rpm * 1 ms * ki 1 is -0.003: nothing, however often it comes.
  cfg.ki_q16_ma_per_rpm_s = 1;
  in.measured_rpm = 1003;
  // `start` re-initialises the record, so the integral from the first half is gone.
  start(1000);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(step(1000).q_current_ref_ma, 0);
    ASSERT_EQ(s.integral_q16_ma, 0);
  }
}

TEST_F(SpeedSupervisor, IntegralHeldWhileTheRequestSaturates) {
  cfg.current_limit_ma = 50;
  cfg.ki_q16_ma_per_rpm_s = 10 * 65536;
  in.measured_rpm = 900;
  start(1000);
  // An error of 100 rpm asks for more than the 50 mA limit, so the integral is held at zero while
  // the reference is clamped.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(step(1000).q_current_ref_ma, 50);
    EXPECT_EQ(s.integral_q16_ma, 0);
  }
  in.measured_rpm = 1010;  // within the limit again: integrates
  // The new integral is -6553 / 65536, under 1 mA, so the reference is the -10 mA proportional
  // part.
  EXPECT_EQ(step(1000).q_current_ref_ma, -10);
  EXPECT_EQ(s.integral_q16_ma, -6553);  // -10 rpm * 1 ms * 10 mA/(rpm s), in Q16, toward zero
}

TEST_F(SpeedSupervisor, ExtremeGainsAndCurrentLimit) {
  // kp (2^32 - 1) times an error of 100000 rpm, far beyond 32 bits.
  cfg.kp_q16_ma_per_rpm = UINT32_MAX;
  cfg.current_limit_ma = 10000000;
  for (int32_t dir : {1, -1}) {
    // The measured speed is 0 at start because a start is refused while turning the other way;
    // only afterwards is it set opposite, for a 100000 rpm error.
    in.measured_rpm = 0;
    start(dir * 50000);
    in.measured_rpm = -dir * 50000;
    EXPECT_EQ(step(dir * 50000).q_current_ref_ma, dir * 10000000) << dir;
  }

  // ki (2^32 - 1) over the longest gap: the integral stops at exactly the
  // largest limit times 65536.
  cfg = valid_ds_config();
  cfg.kp_q16_ma_per_rpm = 1;
  // 4294967295 * 50000 rpm * 1000 ms / 1000 is far beyond 10000000 * 65536 = 655360000000, so the
  // integral must stop at that bound.
  cfg.ki_q16_ma_per_rpm_s = UINT32_MAX;
  cfg.current_limit_ma = 10000000;
  cfg.max_service_gap_ms = 1000;
  for (int32_t dir : {1, -1}) {
    in.measured_rpm = 0;
    start(dir * 50000);
    EXPECT_EQ(step(dir * 50000, 1000).q_current_ref_ma, dir * 10000000) << dir;
    EXPECT_EQ(s.integral_q16_ma, dir * int64_t{10000000} * kQ16) << dir;
  }
}

TEST_F(SpeedSupervisor, IntegralStepBeyond32BitsIsExact) {
  // 2 ms * 1 rpm * (2^32 - 1) = 8589934590, a thousandth of it well inside
  // the integral's bound: every digit of the division shows.
  cfg.kp_q16_ma_per_rpm = 1;
  cfg.ki_q16_ma_per_rpm_s = UINT32_MAX;
  for (int32_t dir : {1, -1}) {
    in.measured_rpm = dir * 999;
    start(dir * 1000);
    // 8589934590 / 1000 truncates to 8589934 in Q16, which is 131.07 mA, so 131 mA; kp 1 adds
    // nothing.
    EXPECT_EQ(step(dir * 1000, 2).q_current_ref_ma, dir * 131) << dir;
    EXPECT_EQ(s.integral_q16_ma, dir * int64_t{8589934}) << dir;
  }
}

TEST_F(SpeedSupervisor, NoBrakingAgainstTheMotionWithoutRegeneration) {
  // Without regeneration permitted, a command opposing the current direction of rotation must not
  // be issued.
  in.regen_permitted = false;
  cfg.ki_q16_ma_per_rpm_s = 10 * 65536;
  in.measured_rpm = 900;
  start(1000);
  EXPECT_GT(step(1000).q_current_ref_ma, 0);
  EXPECT_GT(s.integral_q16_ma, 0);
  // An error of -400 rpm while turning forward would brake, so the reference is zero and the
  // integral is wiped.
  const ds_output o = step(500);
  EXPECT_EQ(o.state, DS_RUNNING);
  EXPECT_EQ(o.q_current_ref_ma, 0);
  EXPECT_EQ(s.integral_q16_ma, 0);

  in.regen_permitted = true;
  // The integral restarts from zero: -400 rpm * 1 ms * 10 mA/(rpm s) is -4 mA, added to the -400
  // mA proportional part.
  EXPECT_EQ(step(500).q_current_ref_ma, -404);  // -400 rpm, plus 1 ms of integral

  // Reverse rotation: a positive command would brake too.
  in.regen_permitted = false;
  // The measured speed is set negative before the start, since a start is refused while turning
  // against the target.
  in.measured_rpm = -900;
  start(-1000);
  EXPECT_LT(step(-1000).q_current_ref_ma, 0);
  EXPECT_EQ(step(-500).q_current_ref_ma, 0);
}

TEST_F(SpeedSupervisor, BeginnerModeHoldsTo30000) {
  init();
  ASSERT_TRUE(ds_set_beginner_mode(&s, true));
  ASSERT_TRUE(ds_start(&s, 40000, now, &in));
  // The 40000 target is held to the 30000 beginner limit rather than refused.
  ds_output o = step(40000);
  EXPECT_EQ(o.ramped_target_rpm, 30000);
  EXPECT_EQ(o.active_speed_limit_rpm, 30000u);
  EXPECT_TRUE(o.beginner_mode);
  EXPECT_FALSE(ds_set_beginner_mode(&s, false));  // not while running
  EXPECT_EQ(step(50000).ramped_target_rpm, 30000);
  // 60000 exceeds the configured maximum of 50000, which is a fault even though beginner mode
  // would clamp anything below it.
  expect_fault(step(60000), DS_FAULT_TARGET);     // beyond the configured limit
  EXPECT_FALSE(ds_set_beginner_mode(&s, false));  // not in a fault
  // Clearing succeeds because the good inputs are at standstill and fresh.
  EXPECT_TRUE(ds_clear_fault(&s, now, &in));
  EXPECT_TRUE(s.beginner_mode);  // survives the clear

  cfg.max_rpm = 20000;
  init();
  ASSERT_TRUE(ds_set_beginner_mode(&s, true));
  ASSERT_TRUE(ds_start(&s, 20000, now, &in));
  o = step(20000);
  // With max_rpm 20000, the active limit is the lower of the configured maximum and 30000.
  EXPECT_EQ(o.active_speed_limit_rpm, 20000u);
  EXPECT_EQ(o.ramped_target_rpm, 20000);
  init();
  EXPECT_FALSE(s.beginner_mode);  // only a new initialisation clears it
}

// One start probe: target, measured speed at the start, and whether it is accepted.
struct StartCase {
  const char* what;
  int32_t target;
  int32_t measured;
  bool accepted;
};

TEST_F(SpeedSupervisor, StartChecksTargetAndRotation) {
  // The target must be nonzero, within max_rpm and not INT32_MIN. The measured speed may oppose
  // the target only within the standstill band (-100 passes, -2000 does not), and an INT32_MIN
  // speed is refused.
  const StartCase cases[] = {
      {"zero target", 0, 0, false},
      {"above configured limit", 50001, 0, false},
      {"at configured limit", -50000, 0, true},
      {"most negative target", INT32_MIN, 0, false},
      {"turning the other way", 1000, -2000, false},
      {"other way, within standstill", 1000, -100, true},
      {"turning the same way", -1000, -2000, true},
      {"most negative speed", -1000, INT32_MIN, false},
  };
  for (const StartCase& c : cases) {
    in.measured_rpm = c.measured;
    init();
    EXPECT_EQ(ds_start(&s, c.target, now, &in), c.accepted) << c.what;
    EXPECT_EQ(s.state, c.accepted ? DS_RUNNING : DS_DISABLED) << c.what;
    // An accepted start records the target's sign as the direction; a refused one leaves it 0.
    EXPECT_EQ(s.direction, c.accepted ? (c.target > 0 ? 1 : -1) : 0) << c.what;
  }
  in.measured_rpm = 0;
  start(1000);
  // A second start while running is refused, not taken as a new target.
  EXPECT_FALSE(ds_start(&s, 2000, now, &in));  // already running
}

// One bad-input probe: the edit gets the current time so it can make the timestamp stale or
// future-dated, plus the fault it must latch.
struct InputCase {
  const char* what;
  void (*edit)(ds_inputs&, uint32_t now);
  ds_fault fault;
};

// The two-fault entries show precedence: interlocks before driver faults, driver faults before
// feedback staleness, and overspeed before a parked handpiece. A measurement 21 ms old is stale
// under the valid config, and one stamped 1 ms ahead is stale as well.
const InputCase kInputFaults[] = {
    {"power", [](ds_inputs& i, uint32_t) { i.power_ok = false; }, DS_FAULT_INTERLOCK},
    {"driver not ready", [](ds_inputs& i, uint32_t) { i.driver_ready = false; }, DS_FAULT_INTERLOCK},
    {"not calibrated", [](ds_inputs& i, uint32_t) { i.current_calibrated = false; }, DS_FAULT_INTERLOCK},
    {"handpiece sensor", [](ds_inputs& i, uint32_t) { i.handpiece_sensor_ok = false; }, DS_FAULT_INTERLOCK},
    {"interlock before driver",
     [](ds_inputs& i, uint32_t) {
       i.power_ok = false;
       i.hardware_fault = true;
     },
     DS_FAULT_INTERLOCK},
    {"hardware fault", [](ds_inputs& i, uint32_t) { i.hardware_fault = true; }, DS_FAULT_DRIVER},
    {"overcurrent", [](ds_inputs& i, uint32_t) { i.overcurrent_fault = true; }, DS_FAULT_DRIVER},
    {"driver before feedback",
     [](ds_inputs& i, uint32_t) {
       i.overcurrent_fault = true;
       i.observer_locked = false;
     },
     DS_FAULT_DRIVER},
    {"observer unlocked", [](ds_inputs& i, uint32_t) { i.observer_locked = false; }, DS_FAULT_FEEDBACK_STALE},
    {"measurement too old", [](ds_inputs& i, uint32_t now) { i.measured_at_ms = now - 21; }, DS_FAULT_FEEDBACK_STALE},
    {"measurement from the future", [](ds_inputs& i, uint32_t now) { i.measured_at_ms = now + 1; },
     DS_FAULT_FEEDBACK_STALE},
    {"overspeed", [](ds_inputs& i, uint32_t) { i.measured_rpm = 50001; }, DS_FAULT_OVERSPEED},
    {"most negative speed", [](ds_inputs& i, uint32_t) { i.measured_rpm = INT32_MIN; }, DS_FAULT_OVERSPEED},
    {"overspeed before parked",
     [](ds_inputs& i, uint32_t) {
       i.measured_rpm = -50001;
       i.handpiece_parked = true;
     },
     DS_FAULT_OVERSPEED},
};

TEST_F(SpeedSupervisor, BadInputsLatchInStepOrder) {
  for (const InputCase& c : kInputFaults) {
    in = good_ds_inputs();
    in.measured_rpm = 900;
    start(1000);
    // A running loop producing 100 mA proves the fault comes from the edit, not from the setup.
    ASSERT_EQ(step(1000).q_current_ref_ma, 100);
    now += 1;
    // The bad inputs are a copy stamped with the new time, so only the edited field is wrong.
    ds_inputs bad = in;
    bad.measured_at_ms = now;
    c.edit(bad, now);
    SCOPED_TRACE(c.what);
    expect_fault(ds_update(&s, 1000, now, &bad), c.fault);
    EXPECT_EQ(s.direction, 1);
    // The fault stays latched on good inputs and a stop does not leave it.
    ds_stop(&s);
    expect_fault(step(1000), c.fault);
  }
  in = good_ds_inputs();
  start(1000);
  // Null inputs during a run latch an interlock fault.
  expect_fault(ds_update(&s, 1000, now + 1, nullptr), DS_FAULT_INTERLOCK);
}

TEST_F(SpeedSupervisor, BadInputsRefuseStartAndClear) {
  for (const InputCase& c : kInputFaults) {
    SCOPED_TRACE(c.what);
    in = good_ds_inputs();
    init();
    ds_inputs bad = in;
    c.edit(bad, now);
    // A refused start leaves the record disabled, not faulted.
    EXPECT_FALSE(ds_start(&s, 1000, now, &bad));
    EXPECT_EQ(s.state, DS_DISABLED);

    ASSERT_TRUE(ds_start(&s, 1000, now, &in));
    // A 1000 ms step exceeds the valid service gap, which is simply a way to reach a fault state
    // for the clear test.
    expect_fault(step(1000, 1000), DS_FAULT_SERVICE_GAP);
    // The copy is taken after the step, so its timestamp matches the current time before the edit.
    bad = in;
    c.edit(bad, now);
    EXPECT_FALSE(ds_clear_fault(&s, now, &bad));
    EXPECT_EQ(s.state, DS_FAULT);
  }
  in = good_ds_inputs();
  // A parked handpiece and null inputs both refuse a start.
  in.handpiece_parked = true;
  init();
  EXPECT_FALSE(ds_start(&s, 1000, now, &in));
  EXPECT_FALSE(ds_start(&s, 1000, now, nullptr));
}

TEST_F(SpeedSupervisor, ServiceGapAndTargetChecksFollowTheInputs) {
  start(1000);
  // Targets above max_rpm or equal to INT32_MIN fault during a run, not only at start.
  expect_fault(step(50001), DS_FAULT_TARGET);
  start(1000);
  expect_fault(step(INT32_MIN), DS_FAULT_TARGET);
  start(1000);
  // A 101 ms step is beyond the valid gap, and the gap fault wins over the bad target.
  expect_fault(step(50001, 101), DS_FAULT_SERVICE_GAP);  // the gap is tested first
  start(1000);
  in.hardware_fault = true;
  // Bad inputs are checked before the gap: a driver fault outranks both the gap and the target.
  expect_fault(step(50001, 101), DS_FAULT_DRIVER);
}

TEST_F(SpeedSupervisor, ParkedHandpieceStopsWithoutFault) {
  in.measured_rpm = 900;
  start(1000);
  step(1000);
  in.handpiece_parked = true;
  // Parking mid-run stops the drive with no fault and wipes the integral.
  const ds_output o = step(1000);
  EXPECT_EQ(o.state, DS_DISABLED);
  EXPECT_EQ(o.fault, DS_FAULT_NONE);
  EXPECT_FALSE(o.run_enable);
  EXPECT_EQ(o.q_current_ref_ma, 0);
  EXPECT_EQ(s.integral_q16_ma, 0);
  // Disabled: updates change nothing until the next start.
  in.handpiece_parked = false;
  // A disabled record stays disabled after unparking; the ramp does not restart by itself.
  EXPECT_EQ(step(1000).state, DS_DISABLED);
  EXPECT_EQ(s.ramped_target_rpm, 0);
}

TEST_F(SpeedSupervisor, StopsOnceTargetZeroIsReachedAtStandstill) {
  in.measured_rpm = 900;
  start(1000);
  step(1000);
  // A zero target while at 900 rpm keeps running and brakes with -900 mA, as regeneration is
  // permitted in the good inputs.
  ds_output o = step(0);  // still turning: braking toward zero
  EXPECT_EQ(o.state, DS_RUNNING);
  EXPECT_EQ(o.ramped_target_rpm, 0);
  EXPECT_EQ(o.q_current_ref_ma, -900);
  // -100 rpm is within the standstill band, so a zero target there ends the run.
  in.measured_rpm = -100;
  o = step(0);
  EXPECT_EQ(o.state, DS_DISABLED);
  EXPECT_EQ(o.q_current_ref_ma, 0);
  // `ds_stop` on a disabled record leaves it disabled.
  ds_stop(&s);
  EXPECT_EQ(s.state, DS_DISABLED);
}

TEST_F(SpeedSupervisor, ReversalWaitsForStandstillDwell) {
  cfg.ramp_rpm_per_s = 100000;  // 100 rpm per ms
  in.measured_rpm = 500;
  start(1000);
  step(1000);
  // A target of opposite sign while turning does not pass through zero directly. The supervisor
  // waits with run enabled, a zero command and the old direction, and keeps the new target.
  ds_output o = step(-1000);
  EXPECT_EQ(o.state, DS_REVERSAL_WAIT);
  EXPECT_TRUE(o.run_enable);
  EXPECT_EQ(o.ramped_target_rpm, 0);
  EXPECT_EQ(o.q_current_ref_ma, 0);
  EXPECT_FALSE(s.zero_timer_active);  // still turning
  EXPECT_EQ(s.direction, 1);
  EXPECT_EQ(s.target_rpm, -1000);

  // 100 rpm is inside the standstill band, so the dwell timer starts at this update's time.
  in.measured_rpm = 100;  // standstill: the dwell starts
  step(-1000);
  EXPECT_TRUE(s.zero_timer_active);
  EXPECT_EQ(s.zero_since_ms, now);
  EXPECT_EQ(step(-1000, 49).state, DS_REVERSAL_WAIT);
  // 101 rpm leaves the band, and the dwell is dropped, not paused.
  in.measured_rpm = 101;  // moving again: the dwell is dropped
  step(-1000);
  EXPECT_FALSE(s.zero_timer_active);
  in.measured_rpm = -50;
  // The dwell restarts here; it ends once 50 ms have passed, and 49 ms is not enough.
  step(-1000);
  const uint32_t since = now;
  EXPECT_EQ(step(-1000, 49).state, DS_REVERSAL_WAIT);
  o = step(-1000);
  EXPECT_EQ(now - since, 50u);
  EXPECT_EQ(o.state, DS_RUNNING);
  EXPECT_EQ(s.direction, -1);
  EXPECT_FALSE(s.zero_timer_active);
  EXPECT_EQ(o.ramped_target_rpm, -100);  // one ramp step in the same call
  // The ramped -100 less the measured -50 gives -50 mA.
  EXPECT_EQ(o.q_current_ref_ma, -50);
}

// The dwell is an age, now - since, so the millisecond clock may wrap inside
// it: starting at 0xFFFFFFF0 it still lasts 50 ms, as it does ending exactly
// at the wrap.
TEST_F(SpeedSupervisor, ReversalDwellSpansTheClockWrap) {
  cfg.ramp_rpm_per_s = 100000;
  // 0xFFFFFFCE plus 50 is exactly 2^32, so that dwell ends at the wrap; 0xFFFFFFFF starts one
  // before it.
  for (const uint32_t since : {0xFFFFFFF0u, 0xFFFFFFCEu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(since);
    // The record is zeroed before each pass so no dwell or direction carries between passes.
    s = ds_supervisor{};
    in = good_ds_inputs();
    in.measured_rpm = 50;
    // Init at since - 2, the forward step at since - 1, and the reversal step lands at since.
    now = since - 2u;
    start(1000);
    step(1000);
    step(-1000);  // at standstill already: the dwell starts now
    ASSERT_TRUE(s.zero_timer_active);
    EXPECT_EQ(s.zero_since_ms, since);
    EXPECT_EQ(step(-1000, 49).state, DS_REVERSAL_WAIT);
    EXPECT_EQ(step(-1000).state, DS_RUNNING);
    EXPECT_EQ(now - since, 50u);
    EXPECT_EQ(s.direction, -1);
  }
}

TEST_F(SpeedSupervisor, ReversalCalledOff) {
  cfg.ramp_rpm_per_s = 100000;
  start(1000);
  step(1000);
  step(-1000);
  step(-1000);
  ASSERT_TRUE(s.zero_timer_active);
  // Asking for the original direction again during the dwell resumes running forward and drops the
  // timer.
  ds_output o = step(1000);
  EXPECT_EQ(o.state, DS_RUNNING);
  EXPECT_FALSE(s.zero_timer_active);
  EXPECT_EQ(s.direction, 1);
  EXPECT_EQ(o.ramped_target_rpm, 100);  // ramps again from zero

  step(-1000);
  // The direction stays 1 after this stop, since no reversal was completed.
  o = step(0);  // a zero target calls it off too, and at standstill stops
  EXPECT_EQ(o.state, DS_DISABLED);
  EXPECT_EQ(s.direction, 1);
}

TEST_F(SpeedSupervisor, FaultClearsOnlyAtStandstill) {
  in.measured_rpm = 900;
  start(1000);
  in.measured_rpm = 60000;
  expect_fault(step(1000), DS_FAULT_OVERSPEED);
  // The inputs are those of the faulting update: same timestamp and 60000 rpm still measured.
  EXPECT_FALSE(ds_clear_fault(&s, now, &in));  // not a fresh measurement
  in.measured_rpm = -101;
  EXPECT_FALSE(ds_clear_fault(&s, now, &in));  // still turning
  in.measured_rpm = -100;
  // A measurement 7 ms later at -100 rpm is fresh and within the standstill band.
  now += 7;
  in.measured_at_ms = now;
  ASSERT_TRUE(ds_clear_fault(&s, now, &in));
  EXPECT_EQ(s.state, DS_DISABLED);
  EXPECT_EQ(s.fault, DS_FAULT_NONE);
  // A successful clear resets the direction and restarts the service-gap clock at the clear time.
  EXPECT_EQ(s.direction, 0);
  EXPECT_EQ(s.last_service_ms, now);
  EXPECT_FALSE(ds_clear_fault(&s, now, &in));  // nothing left to clear
  EXPECT_EQ(step(1000).state, DS_DISABLED);    // a start is needed to run again
  ASSERT_TRUE(ds_start(&s, -1000, now, &in));
  // After the clear, a start in either direction is accepted; here -1000 is reached in one step.
  EXPECT_EQ(step(-1000).ramped_target_rpm, -1000);
}

}  // namespace
