// The compute diagnostic and the FOC probe as the firmware build links them,
// run to their park on the timed core (pessimistic timing): the same
// results as on the host, with the diagnostic's cycle counts now the core's,
// its whole step within three quarters of its budget.
#include <gtest/gtest.h>

#include "tools/timed/scenarios.h"

namespace {

TEST(DrillMotorDiagTimed, BothRunsLockAndTheRecordEndsPassed) {
  const timed::outcome o = timed::motor_diag(timed::setting::pessimistic);
  ASSERT_TRUE(o.fault.empty()) << o.fault;
  EXPECT_TRUE(o.failures.empty()) << o.failures.front();
  EXPECT_EQ(o.records.at("status"), 2u);
  EXPECT_EQ(o.records.at("steps"), 80000u);
  EXPECT_EQ(o.records.at("epoch"), 160002u);
  EXPECT_GT(o.records.at("locked_steps"), 79800u);
  EXPECT_GT(o.records.at("combined_max_cycles"), 0u);
  EXPECT_EQ(o.records.at("calculation_budget_exceeded"), 0u);
  for (const std::string& why : o.short_of(0.75)) {
    ADD_FAILURE() << why;
  }
}

TEST(DrillFocProbeTimed, EveryCasePasses) {
  const timed::outcome o = timed::foc_probe(timed::setting::pessimistic);
  ASSERT_TRUE(o.fault.empty()) << o.fault;
  EXPECT_EQ(o.records.at("drill_foc_probe_status"), 0x1Fu);
}

}  // namespace
