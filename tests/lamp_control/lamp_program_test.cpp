/*
 * Table tests for recipe lookup and arming, plus the mapping from a UI button to a command.
 * lp_resolve_duration and lp_resolve_one_touch_mode are pure lookups. lp_arm_recipe and
 * lp_arm_one_touch_recipe resolve a run and hand it to lg_arm, whose refusal becomes their answer.
 * lamp_ui_resolve_button turns the current mode and a button index into one lamp_ui_command. The
 * outputs are prefilled with sentinels so that each test can check they are written only on
 * success.
 */
#include "lamp_control/lamp_program.h"
#include "lamp_control/lamp_ui_policy.h"
#include "tools/models/lamp_guard_config.h"

#include <gtest/gtest.h>

namespace {

// Sentinel stored in outputs beforehand; still finding it proves the call wrote nothing.
constexpr uint32_t kUntouched = 0xDEADBEEFu;
// Mode 9 lies outside the enum, to check that unknown modes are refused.
constexpr lg_mode kModes[] = {LG_OFF, LG_AI, LG_MANUAL, LG_FAULT, static_cast<lg_mode>(9)};

// Duration of each recipe in an AI and in a manual run; 0 where refused.
struct DurationRow {
  lp_recipe recipe;
  uint32_t ai;
  uint32_t manual;
};
// Dark gel, top coat and both manual recipes have a duration only in manual mode. LP_RECIPE_COUNT
// and 200 are out of range and refused in every mode.
constexpr DurationRow kDurations[] = {
    {LP_BASE_COLOR, 45000, 45000},
    {LP_DARK_GEL, 0, 120000},
    {LP_BUILDER_EXTENSION, 90000, 90000},
    {LP_TOP_COAT, 0, 120000},
    {LP_MANUAL_60, 0, 60000},
    {LP_MANUAL_120, 0, 120000},
    {LP_RECIPE_COUNT, 0, 0},
    {static_cast<lp_recipe>(200), 0, 0},
};

TEST(LampProgram, DurationOfEveryRecipeInEveryMode) {
  for (const DurationRow& row : kDurations) {
    for (lg_mode mode : kModes) {
      SCOPED_TRACE(testing::Message() << "recipe " << int{row.recipe} << " mode " << int{mode});
      // Only AI and manual modes yield durations; OFF, FAULT and 9 expect a refusal.
      const uint32_t want = mode == LG_AI ? row.ai : mode == LG_MANUAL ? row.manual : 0u;
      uint32_t got = kUntouched;
      EXPECT_EQ(lp_resolve_duration(mode, row.recipe, &got), want != 0u);
      EXPECT_EQ(got, want != 0u ? want : kUntouched);
    }
  }
  // A null out pointer is refused even for a pair that would resolve.
  EXPECT_FALSE(lp_resolve_duration(LG_MANUAL, LP_BASE_COLOR, nullptr));
}

struct OneTouchRow {
  lg_mode from;
  lp_recipe recipe;
  bool ok;
  lg_mode mode;
  uint32_t duration;
};
// Dark gel and top coat always resolve to manual. Base color and builder extension keep AI from
// OFF or AI, and stay manual from manual. The durations match kDurations.
constexpr OneTouchRow kOneTouch[] = {
    {LG_OFF, LP_BASE_COLOR, true, LG_AI, 45000},
    {LG_AI, LP_BASE_COLOR, true, LG_AI, 45000},
    {LG_MANUAL, LP_BASE_COLOR, true, LG_MANUAL, 45000},
    {LG_OFF, LP_DARK_GEL, true, LG_MANUAL, 120000},
    {LG_AI, LP_DARK_GEL, true, LG_MANUAL, 120000},
    {LG_MANUAL, LP_DARK_GEL, true, LG_MANUAL, 120000},
    {LG_OFF, LP_BUILDER_EXTENSION, true, LG_AI, 90000},
    {LG_AI, LP_BUILDER_EXTENSION, true, LG_AI, 90000},
    {LG_MANUAL, LP_BUILDER_EXTENSION, true, LG_MANUAL, 90000},
    {LG_OFF, LP_TOP_COAT, true, LG_MANUAL, 120000},
    {LG_AI, LP_TOP_COAT, true, LG_MANUAL, 120000},
    {LG_MANUAL, LP_TOP_COAT, true, LG_MANUAL, 120000},
    // Not one-touch recipes, or no mode to start from.
    {LG_MANUAL, LP_MANUAL_60, false, LG_OFF, 0},
    {LG_MANUAL, LP_MANUAL_120, false, LG_OFF, 0},
    {LG_MANUAL, LP_RECIPE_COUNT, false, LG_OFF, 0},
    {LG_FAULT, LP_BASE_COLOR, false, LG_OFF, 0},
    {LG_FAULT, LP_DARK_GEL, false, LG_OFF, 0},
    {static_cast<lg_mode>(9), LP_BASE_COLOR, false, LG_OFF, 0},
};

TEST(LampProgram, OneTouchModeAndDuration) {
  for (const OneTouchRow& row : kOneTouch) {
    SCOPED_TRACE(testing::Message() << "from " << int{row.from} << " recipe " << int{row.recipe});
    // 0xEE is a sentinel mode that no row expects on success.
    lg_mode mode = static_cast<lg_mode>(0xEE);
    uint32_t duration = kUntouched;
    ASSERT_EQ(lp_resolve_one_touch_mode(row.from, row.recipe, &mode, &duration), row.ok);
    EXPECT_EQ(mode, row.ok ? row.mode : static_cast<lg_mode>(0xEE));
    EXPECT_EQ(duration, row.ok ? row.duration : kUntouched);
  }
  lg_mode mode = LG_OFF;
  uint32_t duration = kUntouched;
  // Either null pointer is refused, and the duration stays unwritten even when only the mode
  // pointer is null.
  EXPECT_FALSE(lp_resolve_one_touch_mode(LG_OFF, LP_BASE_COLOR, nullptr, &duration));
  EXPECT_FALSE(lp_resolve_one_touch_mode(LG_OFF, LP_BASE_COLOR, &mode, nullptr));
  EXPECT_EQ(duration, kUntouched);
}

// A configured guard, polled with every interlock good, so that lg_arm's
// answer depends only on the run asked for.
class LampProgramArm : public testing::Test {
 protected:
  void SetUp() override {
    // One channel, session 5, clock at 0.
    const lg_config cfg = valid_lg_config(1);
    ASSERT_TRUE(lg_init(&guard, &cfg, 5, 0));
    lg_poll(&guard, 0, lg_inputs{true, true, true, true, true});
  }
  void expect_run(lg_mode mode, uint32_t duration) {
    EXPECT_TRUE(guard.armed);
    EXPECT_EQ(guard.mode, mode);
    EXPECT_EQ(guard.run_duration_ms, duration);
  }
  lg_guard guard{};
};

TEST_F(LampProgramArm, RecipeArmsOnlyWhatItsModeAllows) {
  // In AI mode, manual-only recipes are refused before lg_arm is reached, so nothing arms.
  EXPECT_FALSE(lp_arm_recipe(&guard, LG_AI, LP_DARK_GEL, 10));
  EXPECT_FALSE(lp_arm_recipe(&guard, LG_AI, LP_MANUAL_60, 10));
  EXPECT_FALSE(guard.armed);
  ASSERT_TRUE(lp_arm_recipe(&guard, LG_MANUAL, LP_MANUAL_60, 10));
  expect_run(LG_MANUAL, 60000);
  // lg_arm's own refusal (already armed) is the answer.
  EXPECT_FALSE(lp_arm_recipe(&guard, LG_AI, LP_BASE_COLOR, 20));
  expect_run(LG_MANUAL, 60000);
  EXPECT_FALSE(lp_arm_recipe(nullptr, LG_AI, LP_BASE_COLOR, 20));
}

TEST_F(LampProgramArm, OneTouchArmsTheResolvedMode) {
  // Manual 120 has no one-touch mode, so it is refused from AI. Top coat from AI arms a manual
  // run.
  EXPECT_FALSE(lp_arm_one_touch_recipe(&guard, LG_AI, LP_MANUAL_120, 10));
  EXPECT_FALSE(lp_arm_one_touch_recipe(nullptr, LG_OFF, LP_BASE_COLOR, 10));
  ASSERT_TRUE(lp_arm_one_touch_recipe(&guard, LG_AI, LP_TOP_COAT, 10));
  expect_run(LG_MANUAL, 120000);
  // Stops the run, so that the next arm is not refused as already armed.
  lg_stop(&guard);
  ASSERT_TRUE(lp_arm_one_touch_recipe(&guard, LG_OFF, LP_BUILDER_EXTENSION, 10));
  expect_run(LG_AI, 90000);
}

// A zero-initialised guard is unconfigured, so lg_arm refuses, and so do both wrappers.
TEST(LampProgramArmUnconfigured, GuardRefusalIsTheAnswer) {
  lg_guard guard{};
  EXPECT_FALSE(lp_arm_recipe(&guard, LG_MANUAL, LP_MANUAL_60, 0));
  EXPECT_FALSE(lp_arm_one_touch_recipe(&guard, LG_OFF, LP_BASE_COLOR, 0));
  EXPECT_FALSE(guard.armed);
}

// Every (mode, button) pair; `ok` false rows must leave the command alone.
struct PolicyRow {
  lg_mode mode;
  uint8_t button;
  bool ok;
  lamp_ui_command_kind kind;
  lg_mode command_mode;
  lp_recipe recipe;
  uint32_t duration;
};
constexpr lamp_ui_command_kind kStart = LUI_COMMAND_START_RECIPE;
constexpr lamp_ui_command_kind kSet = LUI_COMMAND_SET_MODE;
constexpr lamp_ui_command_kind kStop = LUI_COMMAND_STOP;
constexpr lamp_ui_command_kind kNone = LUI_COMMAND_NONE;
// Commands that start no recipe carry LP_RECIPE_COUNT in the recipe field and 0 as duration.
constexpr lp_recipe kNoRecipe = LP_RECIPE_COUNT;
constexpr PolicyRow kPolicy[] = {
    {LG_OFF, 0, true, kStart, LG_AI, LP_BASE_COLOR, 45000},
    {LG_OFF, 1, true, kStart, LG_MANUAL, LP_DARK_GEL, 120000},
    {LG_OFF, 2, true, kStart, LG_AI, LP_BUILDER_EXTENSION, 90000},
    {LG_OFF, 3, true, kStart, LG_MANUAL, LP_TOP_COAT, 120000},
    {LG_OFF, 4, true, kSet, LG_MANUAL, kNoRecipe, 0},
    {LG_OFF, 5, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_OFF, 6, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_OFF, 7, true, kStop, LG_OFF, kNoRecipe, 0},
    {LG_OFF, 8, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_OFF, 9, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_AI, 0, true, kStart, LG_AI, LP_BASE_COLOR, 45000},
    {LG_AI, 1, true, kStart, LG_MANUAL, LP_DARK_GEL, 120000},
    {LG_AI, 2, true, kStart, LG_AI, LP_BUILDER_EXTENSION, 90000},
    {LG_AI, 3, true, kStart, LG_MANUAL, LP_TOP_COAT, 120000},
    {LG_AI, 4, true, kSet, LG_MANUAL, kNoRecipe, 0},
    {LG_AI, 5, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_AI, 6, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_AI, 7, true, kStop, LG_AI, kNoRecipe, 0},
    {LG_AI, 8, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_MANUAL, 0, true, kStart, LG_MANUAL, LP_BASE_COLOR, 45000},
    {LG_MANUAL, 1, true, kStart, LG_MANUAL, LP_DARK_GEL, 120000},
    {LG_MANUAL, 2, true, kStart, LG_MANUAL, LP_BUILDER_EXTENSION, 90000},
    {LG_MANUAL, 3, true, kStart, LG_MANUAL, LP_TOP_COAT, 120000},
    {LG_MANUAL, 4, true, kSet, LG_MANUAL, kNoRecipe, 0},
    {LG_MANUAL, 5, true, kStart, LG_MANUAL, LP_MANUAL_60, 60000},
    {LG_MANUAL, 6, true, kStart, LG_MANUAL, LP_MANUAL_120, 120000},
    {LG_MANUAL, 7, true, kStop, LG_MANUAL, kNoRecipe, 0},
    {LG_MANUAL, 8, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_MANUAL, 9, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_MANUAL, 255, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_FAULT, 0, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_FAULT, 1, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_FAULT, 2, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_FAULT, 3, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_FAULT, 4, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_FAULT, 5, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_FAULT, 6, false, kNone, LG_OFF, kNoRecipe, 0},
    {LG_FAULT, 7, true, kStop, LG_FAULT, kNoRecipe, 0},
    {LG_FAULT, 8, false, kNone, LG_OFF, kNoRecipe, 0},
};

TEST(LampUiPolicy, ButtonInEveryModeResolvesToOneCommand) {
  // Every field holds a 0xEE sentinel, so a refusal that writes anything shows up.
  const lamp_ui_command untouched{static_cast<lamp_ui_command_kind>(0xEE), static_cast<lg_mode>(0xEE),
                                  static_cast<lp_recipe>(0xEE), kUntouched};
  for (const PolicyRow& row : kPolicy) {
    SCOPED_TRACE(testing::Message() << "mode " << int{row.mode} << " button " << int{row.button});
    lamp_ui_command c = untouched;
    ASSERT_EQ(lamp_ui_resolve_button(row.mode, static_cast<lamp_ui_button>(row.button), &c), row.ok);
    const lamp_ui_command want =
        row.ok ? lamp_ui_command{row.kind, row.command_mode, row.recipe, row.duration} : untouched;
    EXPECT_EQ(c.kind, want.kind);
    EXPECT_EQ(c.mode, want.mode);
    EXPECT_EQ(c.recipe, want.recipe);
    EXPECT_EQ(c.duration_ms, want.duration_ms);
  }
  // A null command pointer is refused.
  EXPECT_FALSE(lamp_ui_resolve_button(LG_OFF, LUI_BUTTON_CANCEL, nullptr));
}

}  // namespace
