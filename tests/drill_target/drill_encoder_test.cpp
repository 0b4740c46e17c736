#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "drill_target/include/drill_encoder.h"

namespace {

constexpr uint32_t kStepUs = 100;

TEST(DrillEncoder, LevelSequences) {
  const struct {
    const char* what;
    std::vector<uint8_t> levels;  // the first one initialises
    std::vector<int> steps;
    int32_t position;
    uint32_t invalid;
  } cases[] = {
      {"forward", {0, 1, 3, 2, 0}, {1, 1, 1, 1}, 4, 0},
      {"backward", {0, 2, 3, 1, 0}, {-1, -1, -1, -1}, -4, 0},
      {"no change", {2, 2, 2}, {0, 0}, 0, 0},
      {"both lines changed, then decoded from the new level", {0, 3, 2, 0}, {0, 1, 1}, 2, 1},
      {"every double change", {0, 3, 0, 1, 2, 1}, {0, 0, 1, 0, 0}, 1, 4},
  };
  for (const auto& c : cases) {
    de_state s;
    uint32_t t = 0xFFFFFF00u;
    ASSERT_TRUE(de_init(&s, t, c.levels[0])) << c.what;
    for (size_t i = 1; i < c.levels.size(); ++i) {
      t += kStepUs;
      EXPECT_EQ(de_sample(&s, t, c.levels[i]), c.steps[i - 1]) << c.what << ", sample " << i;
    }
    EXPECT_EQ(s.edge_position, c.position) << c.what;
    EXPECT_EQ(s.invalid_transitions, c.invalid) << c.what;
    EXPECT_FALSE(s.saturated) << c.what;
  }
}

TEST(DrillEncoder, SamplingGapAbove2000UsDecodesNothing) {
  de_state s;
  ASSERT_TRUE(de_init(&s, 0, 0));
  EXPECT_EQ(de_sample(&s, 2000, 1), 1);
  EXPECT_EQ(de_sample(&s, 4001, 3), 0);
  EXPECT_EQ(s.service_gaps, 1u);
  EXPECT_EQ(s.edge_position, 1);
  // Decoding goes on from the level seen after the gap.
  EXPECT_EQ(de_sample(&s, 4002, 2), 1);
  EXPECT_EQ(s.edge_position, 2);
}

TEST(DrillEncoder, SaturatesAtTheEndsOfItsRange) {
  const struct {
    int32_t end;
    uint8_t outward;  // next level in the direction off the end, from 0
    uint8_t inward;
    int inward_step;
  } ends[] = {{INT32_MAX, 1, 2, -1}, {INT32_MIN, 2, 1, 1}};
  for (const auto& e : ends) {
    de_state s;
    ASSERT_TRUE(de_init(&s, 0, 0));
    s.edge_position = e.end;
    EXPECT_EQ(de_sample(&s, 10, e.outward), 0);
    EXPECT_TRUE(s.saturated);
    EXPECT_EQ(s.edge_position, e.end);
    // Back from the end is a step again; the flag stays.
    EXPECT_EQ(de_sample(&s, 20, 0), e.inward_step);
    EXPECT_EQ(de_sample(&s, 30, e.inward), e.inward_step);
    EXPECT_TRUE(s.saturated);
    EXPECT_EQ(s.edge_position, e.end + 2 * e.inward_step);
  }
}

TEST(DrillEncoder, BadLevelsStopTheDecoder) {
  de_state s;
  EXPECT_FALSE(de_init(nullptr, 0, 0));
  EXPECT_FALSE(de_init(&s, 0, 4));
  EXPECT_FALSE(s.initialized);
  EXPECT_EQ(de_sample(&s, 10, 1), 0);
  EXPECT_EQ(de_sample(nullptr, 10, 1), 0);
  ASSERT_TRUE(de_init(&s, 0, 0));
  EXPECT_EQ(de_sample(&s, 10, 4), 0);
  EXPECT_FALSE(s.initialized);
  EXPECT_EQ(de_sample(&s, 20, 1), 0);
  EXPECT_EQ(s.edge_position, 0);
}

}  // namespace
