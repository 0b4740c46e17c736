#include <gtest/gtest.h>

#include "lamp_target/include/lamp_ntc.h"

namespace {

TEST(LampNtc, TableRowsAreExactAndCodesBetweenThemInterpolate) {
  struct point {
    uint16_t raw;
    int32_t centic;
  };
  const point points[] = {
      {134, 12500},   // first row
      {3133, 0},      // a row
      {2048, 2500},   // 10 kOhm
      {3975, -4000},  // last row
      {135, 12475},   // a quarter of the way from 134 to 138
      {136, 12450},   // half way rounds up the fraction
      {2070, 2450},   // 22 of 44 codes from 25 to 24 degC
      {3974, -3988},  // 7 of 8 codes from -39 to -40 degC
  };
  for (const point& p : points) {
    int32_t t = 0;
    EXPECT_TRUE(lamp_ntc_candidate_temperature(p.raw, &t)) << p.raw;
    EXPECT_EQ(t, p.centic) << p.raw;
  }
}

TEST(LampNtc, TemperatureFallsAsTheCodeRisesOverTheWholeTable) {
  // Every row spans fewer than 100 codes, so each code is a step of its own.
  int32_t previous = 12501;
  for (uint32_t raw = 134; raw <= 3975; ++raw) {
    int32_t t = 0;
    ASSERT_TRUE(lamp_ntc_candidate_temperature(static_cast<uint16_t>(raw), &t)) << raw;
    ASSERT_LT(t, previous) << raw;
    ASSERT_GE(t, -4000) << raw;
    previous = t;
  }
}

TEST(LampNtc, CodesOutsideTheTableAndANullOutputAreRefused) {
  int32_t t = 77;
  EXPECT_FALSE(lamp_ntc_candidate_temperature(133, &t));
  EXPECT_FALSE(lamp_ntc_candidate_temperature(3976, &t));
  EXPECT_FALSE(lamp_ntc_candidate_temperature(0, &t));
  EXPECT_FALSE(lamp_ntc_candidate_temperature(4095, &t));
  EXPECT_EQ(t, 77);
  EXPECT_FALSE(lamp_ntc_candidate_temperature(2048, nullptr));
}

}  // namespace
