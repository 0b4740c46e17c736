#include <gtest/gtest.h>

#include "tools/models/fan_board_model.h"
#include "vacuum_control/fan_manager.h"
#include "vacuum_target/src/vacuum_output_lock.h"

namespace {

TEST(VacuumOutputLock, AdmitsOnlyOff) {
  EXPECT_TRUE(vacuum_output_lock_allows_power(false));
  EXPECT_FALSE(vacuum_output_lock_allows_power(true));
  EXPECT_TRUE(vacuum_output_lock_allows_duty(0));
  for (uint16_t duty : {1, 500, 1000, 1001, 0xFFFF}) {
    EXPECT_FALSE(vacuum_output_lock_allows_duty(duty)) << duty;
  }
}

// Whatever the fan manager decides, a run request behind the lock ends with
// the fan commanded off, the fault latched and power-off confirmed.
TEST(VacuumOutputLock, FanManagerBehindTheLockNeverRunsTheFan) {
  model::fan_board_model board;
  const vacuum_fan_io_t io = board.locked_io();
  const vacuum_fan_limits_t limits{11000, 13000, 2000, 200, 5, 1000};
  struct Case {
    uint16_t duty;
    const char* commands;
  };
  const Case cases[] = {
      {500, "D500 P0 D0"},  // refused at the duty
      {0, "D0 P1 P0 D0"},   // duty 0 passes, power-on refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duty);
    vacuum_fan_manager_t m;
    vacuum_fan_manager_init(&m, &io);
    ASSERT_EQ(m.status, VACUUM_FAN_NOT_READY);
    vacuum_fan_input_t in{0, 100, 12000, 800, 20, c.duty, true, true, true};
    board.clear();
    EXPECT_EQ(vacuum_fan_manager_step(&m, &in, &limits, &io), VACUUM_FAN_IO_FAILURE);
    EXPECT_STREQ(board.log, c.commands);
    EXPECT_TRUE(m.fault_latched);
    EXPECT_FALSE(m.fan_power_enabled);
    EXPECT_TRUE(m.fan_power_command_confirmed);
  }
}

}  // namespace
