/*
 * Drives the vacuum fan manager against a fan board model whose log records each command: D with a
 * permille duty, P1 and P0 for power on and off. Init commands off; a step checks its arguments,
 * limits and inputs in a fixed order and, when all pass, sends the duty and, on the first passing
 * step, powers the fan and stores the start time. A failing check latches a fault and sends P0
 * then D0, and a refused command may replace the reported reason. The latch clears only after the
 * run request is withdrawn and both off commands are accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/models/fan_board_model.h"
#include "vacuum_control/fan_manager.h"

namespace {

using FakeBoard = model::fan_board_model;

// good_input below stays inside every one of these bounds, so each table case can push a single
// value onto or just past one edge.
constexpr vacuum_fan_limits_t kLimits{11000, 13000, 2000, 200, 5, 1000};

// An input every check accepts, with a 12000 mV bus, 20 tach edges where 5 suffice, and duty 500,
// which the log shows as D500.
vacuum_fan_input_t good_input(uint32_t now_ms) {
  vacuum_fan_input_t in{};
  in.sample_age_ms = 10;
  in.now_ms = now_ms;
  in.vbus_mv = 12000;
  in.fan_current_ma = 800;
  in.tach_edges_100ms = 20;
  in.control_duty_permille = 500;
  in.measurement_valid = true;
  in.fan_profile_valid = true;
  in.run_requested = true;
  return in;
}

class FanManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init already sends the off commands; clearing afterwards leaves each test's log empty before
    // its first step.
    vacuum_fan_manager_init(&m, &io);
    board.clear();
  }

  vacuum_fan_status_t step(const vacuum_fan_input_t& in, const vacuum_fan_limits_t& lim = kLimits) {
    // Clearing first makes board.log hold only this step's commands.
    board.clear();
    return vacuum_fan_manager_step(&m, &in, &lim, &io);
  }

  FakeBoard board;
  // io is built from board, so board must be declared before it: members initialise in declaration
  // order.
  vacuum_fan_io_t io = board.io();
  vacuum_fan_manager_t m{};
};

using Edit = void (*)(vacuum_fan_input_t&, vacuum_fan_limits_t&, FakeBoard&);

// One row of kFirstStep: commands is the exact log expected, and power_enabled also gives the
// expected start-time flag and start time (5000 or 0).
struct StepCase {
  const char* name;
  Edit edit;
  vacuum_fan_status_t status;
  const char* commands;
  bool latched;
  bool power_enabled;
  bool confirmed;
};

// One step from a freshly initialised manager.
const StepCase kFirstStep[] = {
    {"accepted", [](auto&, auto&, auto&) {}, VACUUM_FAN_OK, "D500 P1", false, true, true},
    {"no run request", [](auto& i, auto&, auto&) { i.run_requested = false; }, VACUUM_FAN_NOT_READY, "P0 D0", false,
     false, true},
    {"all-zero limits", [](auto&, auto& l, auto&) { l = vacuum_fan_limits_t{}; }, VACUUM_FAN_NOT_READY, "P0 D0", true,
     false, true},
    {"measurement invalid", [](auto& i, auto&, auto&) { i.measurement_valid = false; }, VACUUM_FAN_NOT_READY, "P0 D0",
     true, false, true},
    {"profile invalid", [](auto& i, auto&, auto&) { i.fan_profile_valid = false; }, VACUUM_FAN_NOT_READY, "P0 D0", true,
     false, true},
    {"min vbus 0", [](auto&, auto& l, auto&) { l.min_vbus_mv = 0; }, VACUUM_FAN_NOT_READY, "P0 D0", true, false, true},
    {"min vbus above max", [](auto&, auto& l, auto&) { l.min_vbus_mv = l.max_vbus_mv + 1; }, VACUUM_FAN_NOT_READY,
     "P0 D0", true, false, true},
    {"min vbus equal to max", [](auto& i, auto& l, auto&) { l.min_vbus_mv = l.max_vbus_mv = i.vbus_mv; }, VACUUM_FAN_OK,
     "D500 P1", false, true, true},
    {"max current 0", [](auto&, auto& l, auto&) { l.max_fan_current_ma = 0; }, VACUUM_FAN_NOT_READY, "P0 D0", true,
     false, true},
    {"max sample age 0", [](auto&, auto& l, auto&) { l.max_sample_age_ms = 0; }, VACUUM_FAN_NOT_READY, "P0 D0", true,
     false, true},
    {"min tach edges 0", [](auto&, auto& l, auto&) { l.min_tach_edges_100ms = 0; }, VACUUM_FAN_NOT_READY, "P0 D0", true,
     false, true},
    {"grace 0", [](auto&, auto& l, auto&) { l.tach_startup_grace_ms = 0; }, VACUUM_FAN_NOT_READY, "P0 D0", true, false,
     true},
    {"grace 60001", [](auto&, auto& l, auto&) { l.tach_startup_grace_ms = 60001; }, VACUUM_FAN_NOT_READY, "P0 D0", true,
     false, true},
    {"grace 60000", [](auto&, auto& l, auto&) { l.tach_startup_grace_ms = 60000; }, VACUUM_FAN_OK, "D500 P1", false,
     true, true},
    {"sample age at limit", [](auto& i, auto& l, auto&) { i.sample_age_ms = l.max_sample_age_ms; }, VACUUM_FAN_OK,
     "D500 P1", false, true, true},
    {"sample age over limit", [](auto& i, auto& l, auto&) { i.sample_age_ms = l.max_sample_age_ms + 1; },
     VACUUM_FAN_STALE_SAMPLE, "P0 D0", true, false, true},
    {"vbus at min", [](auto& i, auto& l, auto&) { i.vbus_mv = l.min_vbus_mv; }, VACUUM_FAN_OK, "D500 P1", false, true,
     true},
    {"vbus below min", [](auto& i, auto& l, auto&) { i.vbus_mv = l.min_vbus_mv - 1; }, VACUUM_FAN_UNDERVOLTAGE, "P0 D0",
     true, false, true},
    {"vbus at max", [](auto& i, auto& l, auto&) { i.vbus_mv = l.max_vbus_mv; }, VACUUM_FAN_OK, "D500 P1", false, true,
     true},
    {"vbus above max", [](auto& i, auto& l, auto&) { i.vbus_mv = l.max_vbus_mv + 1; }, VACUUM_FAN_OVERVOLTAGE, "P0 D0",
     true, false, true},
    {"current at max", [](auto& i, auto& l, auto&) { i.fan_current_ma = l.max_fan_current_ma; }, VACUUM_FAN_OK,
     "D500 P1", false, true, true},
    {"current above max", [](auto& i, auto& l, auto&) { i.fan_current_ma = l.max_fan_current_ma + 1; },
     VACUUM_FAN_OVERCURRENT, "P0 D0", true, false, true},
    {"duty 1000", [](auto& i, auto&, auto&) { i.control_duty_permille = 1000; }, VACUUM_FAN_OK, "D1000 P1", false, true,
     true},
    {"duty 1001", [](auto& i, auto&, auto&) { i.control_duty_permille = 1001; }, VACUUM_FAN_OVERCURRENT, "P0 D0", true,
     false, true},
    {"duty 0 still powers the fan", [](auto& i, auto&, auto&) { i.control_duty_permille = 0; }, VACUUM_FAN_OK, "D0 P1",
     false, true, true},
    // The checks run in a fixed order; the first failing one names the fault.
    {"invalid profile before stale sample",
     [](auto& i, auto&, auto&) {
       // The profile check comes first, so NOT_READY is reported though the sample is far too old.
       i.fan_profile_valid = false;
       i.sample_age_ms = 100000;
     },
     VACUUM_FAN_NOT_READY, "P0 D0", true, false, true},
    {"stale before undervoltage and overcurrent",
     [](auto& i, auto&, auto&) {
       i.sample_age_ms = 100000;
       i.vbus_mv = 0;
       i.fan_current_ma = 100000;
     },
     VACUUM_FAN_STALE_SAMPLE, "P0 D0", true, false, true},
    {"overvoltage before overcurrent",
     [](auto& i, auto&, auto&) {
       // Duty 2000 would also fail, as duty 1001 reports overcurrent, but the bus check runs
       // first.
       i.vbus_mv = 20000;
       i.control_duty_permille = 2000;
     },
     VACUUM_FAN_OVERVOLTAGE, "P0 D0", true, false, true},
    // Refused commands.
    {"duty refused", [](auto&, auto&, auto& b) { b.duty = -1; }, VACUUM_FAN_IO_FAILURE, "D500 P0 D0", true, false,
     true},
    {"power-on refused", [](auto&, auto&, auto& b) { b.power_on = -1; }, VACUUM_FAN_IO_FAILURE, "D500 P1 P0 D0", true,
     false, true},
    {"power-on and power-off refused",
     [](auto&, auto&, auto& b) {
       // Both power commands refused: the power-off failure outranks the IO_FAILURE a refused
       // power-on alone gives, and confirmed ends false. A value of 2 refuses just as -1 does.
       b.power_on = -1;
       b.power_off = 2;
     },
     VACUUM_FAN_OFF_UNCONFIRMED, "D500 P1 P0 D0", true, false, false},
    {"failed duty 0 replaces the reason",
     [](auto& i, auto&, auto& b) {
       // A refused duty 0 after a stale sample turns the status into IO_FAILURE; power-off was
       // accepted, so confirmed stays true.
       i.sample_age_ms = 100000;
       b.duty_zero = -1;
     },
     VACUUM_FAN_IO_FAILURE, "P0 D0", true, false, true},
    {"failed power-off replaces the reason",
     [](auto& i, auto&, auto& b) {
       // With power-off refused too, OFF_UNCONFIRMED wins over both the undervoltage and the duty
       // failure.
       i.vbus_mv = 0;
       b.power_off = -1;
       b.duty_zero = -1;
     },
     VACUUM_FAN_OFF_UNCONFIRMED, "P0 D0", true, false, false},
    {"no run request, duty 0 refused",
     [](auto& i, auto&, auto& b) {
       // Even with no fault, a refusal of the off commands sent for a withdrawn request is
       // reported and latches.
       i.run_requested = false;
       b.duty_zero = -1;
     },
     VACUUM_FAN_IO_FAILURE, "P0 D0", true, false, true},
    {"no run request, power-off refused",
     [](auto& i, auto&, auto& b) {
       i.run_requested = false;
       b.power_off = -1;
     },
     VACUUM_FAN_OFF_UNCONFIRMED, "P0 D0", true, false, false},
};

TEST_F(FanManager, FirstStepTable) {
  for (const StepCase& c : kFirstStep) {
    SCOPED_TRACE(c.name);
    // A fresh board drops the previous case's refusals; init then commands off, and step clears
    // that from the log.
    board = FakeBoard{};
    vacuum_fan_manager_init(&m, &io);
    vacuum_fan_input_t in = good_input(5000);
    vacuum_fan_limits_t lim = kLimits;
    c.edit(in, lim, board);
    EXPECT_EQ(step(in, lim), c.status);
    EXPECT_EQ(m.status, c.status);
    EXPECT_STREQ(board.log, c.commands);
    EXPECT_EQ(m.fault_latched, c.latched);
    EXPECT_EQ(m.fan_power_enabled, c.power_enabled);
    EXPECT_EQ(m.fan_start_time_valid, c.power_enabled);
    // 5000 is the now_ms good_input was given, kept as the start time only when power went on.
    EXPECT_EQ(m.fan_started_at_ms, c.power_enabled ? 5000u : 0u);
    EXPECT_EQ(m.fan_power_command_confirmed, c.confirmed);
  }
}

TEST_F(FanManager, MissingArgumentsFailClosed) {
  const vacuum_fan_input_t in = good_input(5000);
  vacuum_fan_manager_t before = m;
  // Without a manager nothing is commanded and no state can be written.
  EXPECT_EQ(vacuum_fan_manager_step(nullptr, &in, &kLimits, &io), VACUUM_FAN_IO_FAILURE);
  EXPECT_STREQ(board.log, "");

  // A null input still leads to the off commands through io, and the fault latches.
  EXPECT_EQ(vacuum_fan_manager_step(&m, nullptr, &kLimits, &io), VACUUM_FAN_IO_FAILURE);
  EXPECT_STREQ(board.log, "P0 D0");
  EXPECT_TRUE(m.fault_latched);
  EXPECT_TRUE(m.fan_power_command_confirmed);

  // Restore the unlatched manager so the next null argument is judged on its own.
  m = before;
  board.clear();
  EXPECT_EQ(vacuum_fan_manager_step(&m, &in, nullptr, &io), VACUUM_FAN_IO_FAILURE);
  EXPECT_STREQ(board.log, "P0 D0");
  EXPECT_TRUE(m.fault_latched);

  // Without both callbacks no off command can be given, not even the one
  // that is there.
  const vacuum_fan_io_t broken[] = {{&board, nullptr, io.set_control_duty_permille},
                                    {&board, io.set_fan_power, nullptr}};
  // Each half-filled io is tried on a fresh copy of the manager; the empty log shows neither call
  // was made.
  for (const vacuum_fan_io_t& b : broken) {
    m = before;
    board.clear();
    EXPECT_EQ(vacuum_fan_manager_step(&m, &in, &kLimits, &b), VACUUM_FAN_OFF_UNCONFIRMED);
    EXPECT_STREQ(board.log, "");
    EXPECT_TRUE(m.fault_latched);
    EXPECT_FALSE(m.fan_power_command_confirmed);
  }
  m = before;
  EXPECT_EQ(vacuum_fan_manager_step(&m, &in, &kLimits, nullptr), VACUUM_FAN_OFF_UNCONFIRMED);
  EXPECT_TRUE(m.fault_latched);
}

TEST_F(FanManager, InitCommandsOffAndClearsEverything) {
  struct Case {
    const char* name;
    int power_off;
    int duty_zero;
    bool io_ok;
    vacuum_fan_status_t status;
    const char* commands;
    bool latched;
    bool confirmed;
  };
  const Case cases[] = {
      {"off accepted", 0, 0, true, VACUUM_FAN_NOT_READY, "P0 D0", false, true},
      {"power-off refused", -1, 0, true, VACUUM_FAN_OFF_UNCONFIRMED, "P0 D0", true, false},
      {"duty 0 refused", 0, -1, true, VACUUM_FAN_IO_FAILURE, "P0 D0", true, true},
      {"no callbacks", 0, 0, false, VACUUM_FAN_OFF_UNCONFIRMED, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board = FakeBoard{};
    board.power_off = c.power_off;
    board.duty_zero = c.duty_zero;
    // Every field starts set, 777 for the start time and a stall as the status, so each check
    // below shows init overwrote it.
    m = vacuum_fan_manager_t{true, true, true, 777, true, VACUUM_FAN_TACH_STALL};
    const vacuum_fan_io_t none{&board, nullptr, nullptr};
    // none keeps the board but has neither callback, for the no-callbacks row.
    vacuum_fan_manager_init(&m, c.io_ok ? &io : &none);
    EXPECT_EQ(m.status, c.status);
    EXPECT_STREQ(board.log, c.commands);
    EXPECT_EQ(m.fault_latched, c.latched);
    EXPECT_EQ(m.fan_power_command_confirmed, c.confirmed);
    EXPECT_FALSE(m.fan_power_enabled);
    EXPECT_FALSE(m.fan_start_time_valid);
    EXPECT_EQ(m.fan_started_at_ms, 0u);
  }
  // Init with no manager must simply return; nothing is checked after it.
  vacuum_fan_manager_init(nullptr, &io);
}

TEST_F(FanManager, LatchClearsOnlyWhenRequestWithdrawnAndOffAccepted) {
  vacuum_fan_input_t stale = good_input(100);
  stale.sample_age_ms = 1000;
  // Sample age 1000 is over the limit, so this step latches with STALE_SAMPLE.
  EXPECT_EQ(step(stale), VACUUM_FAN_STALE_SAMPLE);

  // Latched: good inputs only repeat the off commands and keep the reason.
  EXPECT_EQ(step(good_input(200)), VACUUM_FAN_STALE_SAMPLE);
  EXPECT_STREQ(board.log, "P0 D0");
  // A refused power-off while latched turns the kept reason into OFF_UNCONFIRMED and clears the
  // confirmation.
  board.power_off = -1;
  EXPECT_EQ(step(good_input(300)), VACUUM_FAN_OFF_UNCONFIRMED);
  EXPECT_FALSE(m.fan_power_command_confirmed);

  vacuum_fan_input_t withdrawn = good_input(400);
  withdrawn.run_requested = false;
  // Withdrawing the request is not enough while power-off is still refused.
  EXPECT_EQ(step(withdrawn), VACUUM_FAN_OFF_UNCONFIRMED);
  EXPECT_TRUE(m.fault_latched);
  board.power_off = 0;
  board.duty_zero = -1;
  // With duty 0 refused the step reports IO_FAILURE and the latch stays.
  EXPECT_EQ(step(withdrawn), VACUUM_FAN_IO_FAILURE);
  EXPECT_TRUE(m.fault_latched);
  board.duty_zero = 0;
  // Request withdrawn and both off commands accepted: only now does the latch clear.
  EXPECT_EQ(step(withdrawn), VACUUM_FAN_NOT_READY);
  EXPECT_FALSE(m.fault_latched);
  EXPECT_TRUE(m.fan_power_command_confirmed);

  // After the latch clears, a good input starts the fan again from scratch.
  EXPECT_EQ(step(good_input(500)), VACUUM_FAN_OK);
  EXPECT_STREQ(board.log, "D500 P1");
}

TEST_F(FanManager, RunningFanKeepsItsStateUntilPowerOffIsAccepted) {
  EXPECT_EQ(step(good_input(1234)), VACUUM_FAN_OK);
  // Later accepted steps resend the duty only.
  vacuum_fan_input_t in = good_input(1334);
  // Power is already on, so this step logs only the new duty and keeps the start time of 1234.
  in.control_duty_permille = 700;
  EXPECT_EQ(step(in), VACUUM_FAN_OK);
  EXPECT_STREQ(board.log, "D700");
  EXPECT_EQ(m.fan_started_at_ms, 1234u);

  in.run_requested = false;
  // Withdrawing with power-off refused latches, yet the manager still records the fan as powered
  // since 1234.
  board.power_off = -1;
  EXPECT_EQ(step(in), VACUUM_FAN_OFF_UNCONFIRMED);
  EXPECT_TRUE(m.fault_latched);
  EXPECT_FALSE(m.fan_power_command_confirmed);
  EXPECT_TRUE(m.fan_power_enabled);
  EXPECT_TRUE(m.fan_start_time_valid);
  EXPECT_EQ(m.fan_started_at_ms, 1234u);

  board.power_off = 0;
  // Once power-off is accepted the step reports NOT_READY and drops the powered state and start
  // time.
  EXPECT_EQ(step(in), VACUUM_FAN_NOT_READY);
  EXPECT_FALSE(m.fan_power_enabled);
  EXPECT_FALSE(m.fan_start_time_valid);
  EXPECT_EQ(m.fan_started_at_ms, 0u);
}

// The cases need the grace measured as now_ms minus the start modulo 2^32: 0xFFFFFC18 + 1000 wraps
// to exactly 0 and stalls, while elapsed 0x80000000 and 0xFFFFFFFF count as long times, not
// negative ones.
TEST_F(FanManager, TachometerGraceAcrossTheTimeWrap) {
  struct Case {
    uint32_t start_ms;
    uint32_t elapsed_ms;
    uint32_t tach_edges;
    vacuum_fan_status_t status;
    const char* commands;
  };
  // Grace 1000 ms, at least 5 edges per 100 ms.
  const Case cases[] = {
      {0xFFFFFF00u, 999, 0, VACUUM_FAN_OK, "D500"},           {0xFFFFFF00u, 1000, 0, VACUUM_FAN_TACH_STALL, "P0 D0"},
      {0xFFFFFF00u, 1000, 4, VACUUM_FAN_TACH_STALL, "P0 D0"}, {0xFFFFFF00u, 1000, 5, VACUUM_FAN_OK, "D500"},
      {0xFFFFFC18u, 1000, 0, VACUUM_FAN_TACH_STALL, "P0 D0"},  // ends exactly at 0
      {0xFFFFFC19u, 999, 0, VACUUM_FAN_OK, "D500"},           {10u, 0x80000000u, 0, VACUUM_FAN_TACH_STALL, "P0 D0"},
      {0u, 0xFFFFFFFFu, 0, VACUUM_FAN_TACH_STALL, "P0 D0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.start_ms << " + " << c.elapsed_ms);
    // A fresh init per case, so the start time comes from this case's first step.
    vacuum_fan_manager_init(&m, &io);
    vacuum_fan_input_t in = good_input(c.start_ms);
    in.tach_edges_100ms = 0;  // no edges yet: within the grace
    // The first step powers the fan, logging D500 P1, and records c.start_ms; the second only
    // resends D500 unless the tach check stops the fan.
    ASSERT_EQ(step(in), VACUUM_FAN_OK);
    // Unsigned addition wraps, so 0xFFFFFF00 + 999 lands at 0x2E7.
    in.now_ms = c.start_ms + c.elapsed_ms;
    in.tach_edges_100ms = c.tach_edges;
    EXPECT_EQ(step(in), c.status);
    EXPECT_STREQ(board.log, c.commands);
  }
}

}  // namespace
