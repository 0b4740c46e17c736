// The observer's file-local CORDIC arctangent and angle wrapping, reached by
// compiling the module into this test.
#include "drill_driver/drill_smo.cpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

TEST(DrillSmoCordic, AngleTableIsAtanOfPowersOfTwoRoundedToFloat) {
  for (int k = 0; k < kCordicSteps; ++k) {
    EXPECT_EQ(bits(cordic_angles[k]), bits(static_cast<float>(std::atan(std::ldexp(1.0, -k))))) << k;
  }
}

TEST(DrillSmoCordic, ArctangentOnTheAxesAndTieBreaks) {
  EXPECT_EQ(bits(atan2_cordic(0.0f, 0.0f)), bits(0.0f));
  EXPECT_EQ(bits(atan2_cordic(-0.0f, -0.0f)), bits(0.0f));
  // y = 0 turns the negative way: a hair below 0 on the positive x axis.
  const float on_x = atan2_cordic(0.0f, 1.0f);
  EXPECT_LT(on_x, 0.0f);
  EXPECT_GT(on_x, -1e-5f);
  // On the negative x axis both zeros count as y >= 0: near +pi.
  EXPECT_NEAR(atan2_cordic(0.0f, -1.0f), DS_PI, 1e-5f);
  EXPECT_NEAR(atan2_cordic(-0.0f, -1.0f), DS_PI, 1e-5f);
  EXPECT_NEAR(atan2_cordic(-1e-30f, -1.0f), -DS_PI, 1e-5f);
  EXPECT_NEAR(atan2_cordic(1.0f, 0.0f), DS_HALF_PI, 1e-5f);
  EXPECT_NEAR(atan2_cordic(-1.0f, 0.0f), -DS_HALF_PI, 1e-5f);
}

TEST(DrillSmoCordic, ArctangentAccuracyAroundTheCircle) {
  for (int k = 0; k < 720; ++k) {
    const double a = -M_PI + (k + 0.5) * (2.0 * M_PI / 720.0);
    for (float r : {1e-3f, 1.0f, 50.0f}) {
      const float y = static_cast<float>(static_cast<double>(r) * std::sin(a));
      const float x = static_cast<float>(static_cast<double>(r) * std::cos(a));
      EXPECT_NEAR(atan2_cordic(y, x), std::atan2(y, x), 1e-5) << a << " r " << r;
    }
  }
}

TEST(DrillSmoCordic, WrapKeepsTheIncludedEnds) {
  EXPECT_EQ(wrap_pi(DS_PI), DS_PI);
  EXPECT_EQ(wrap_pi(-DS_PI), -DS_PI);
  EXPECT_EQ(wrap_two_pi(DS_TWO_PI), 0.0f);
  EXPECT_EQ(wrap_two_pi(-0.5f), -0.5f + DS_TWO_PI);
  EXPECT_EQ(wrap_two_pi(0.0f), 0.0f);
  EXPECT_EQ(wrap_two_pi(-1e-8f), DS_TWO_PI);  // the sum rounds up to the excluded end
}

}  // namespace
