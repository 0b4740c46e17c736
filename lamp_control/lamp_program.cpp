/*
 * Maps each recipe to its exposure time, checks whether it may run in a given mode, then arms the
 * guard for that time. The one-touch path first picks the mode from the current one. Static
 * asserts tie the table to the guard's AI and manual limits, so a duration edit that would change
 * a recipe's allowed mode fails to compile.
 */
#include "lamp_control/lamp_program.h"

static_assert(sizeof(lp_recipe) == 1, "one-byte recipe");

namespace {

// Indexed by lp_recipe, so the order must follow the enum values 0..5.
constexpr uint32_t duration_table_ms[LP_RECIPE_COUNT] = {45000u, 120000u, 90000u, 120000u, 60000u, 120000u};

// The recipes that must run manual are exactly those too long for an AI run.
static_assert(duration_table_ms[LP_BASE_COLOR] <= LG_AI_MAX_RUN_MS &&
                  duration_table_ms[LP_BUILDER_EXTENSION] <= LG_AI_MAX_RUN_MS &&
                  duration_table_ms[LP_DARK_GEL] > LG_AI_MAX_RUN_MS &&
                  duration_table_ms[LP_TOP_COAT] > LG_AI_MAX_RUN_MS,
              "one-touch modes follow from the AI limit");
static_assert(duration_table_ms[LP_DARK_GEL] <= LG_MANUAL_MAX_RUN_MS &&
                  duration_table_ms[LP_TOP_COAT] <= LG_MANUAL_MAX_RUN_MS &&
                  duration_table_ms[LP_MANUAL_120] <= LG_MANUAL_MAX_RUN_MS,
              "every recipe fits a manual run");

bool manual_only(lp_recipe recipe) { return recipe == LP_MANUAL_60 || recipe == LP_MANUAL_120; }

}  // namespace

bool lp_resolve_duration(lg_mode mode, lp_recipe recipe, uint32_t* duration_ms) {
  // Refuses LG_OFF and LG_FAULT, and LP_RECIPE_COUNT, which names no recipe.
  if (duration_ms == nullptr || (mode != LG_AI && mode != LG_MANUAL) || recipe >= LP_RECIPE_COUNT) {
    return false;
  }
  const uint32_t duration = duration_table_ms[recipe];
  // AI runs refuse the manual-only recipes and any time above LG_AI_MAX_RUN_MS; manual runs take
  // any table entry.
  if (mode == LG_AI && (manual_only(recipe) || duration > LG_AI_MAX_RUN_MS)) {
    return false;
  }
  *duration_ms = duration;
  return true;
}

bool lp_resolve_one_touch_mode(lg_mode current_mode, lp_recipe recipe, lg_mode* resolved_mode, uint32_t* duration_ms) {
  // Only recipes 0..3 are one-touch, and the current mode must be LG_OFF, LG_AI or LG_MANUAL.
  if (resolved_mode == nullptr || duration_ms == nullptr || current_mode > LG_MANUAL || recipe > LP_TOP_COAT) {
    return false;
  }
  // From LG_OFF, base color resolves to LG_AI for 45000 ms; from LG_AI, dark gel resolves to
  // LG_MANUAL for 120000 ms.
  lg_mode target = current_mode == LG_OFF ? LG_AI : current_mode;
  if (recipe == LP_DARK_GEL || recipe == LP_TOP_COAT) {
    target = LG_MANUAL;
  }
  uint32_t duration = 0;
  if (!lp_resolve_duration(target, recipe, &duration)) {
    return false;
  }
  *resolved_mode = target;
  *duration_ms = duration;
  return true;
}

bool lp_arm_recipe(lg_guard* guard, lg_mode mode, lp_recipe recipe, uint32_t now_ms) {
  uint32_t duration = 0;
  // lg_arm runs only once the duration has resolved.
  return guard != nullptr && lp_resolve_duration(mode, recipe, &duration) && lg_arm(guard, mode, duration, now_ms);
}

bool lp_arm_one_touch_recipe(lg_guard* guard, lg_mode current_mode, lp_recipe recipe, uint32_t now_ms) {
  lg_mode mode = LG_OFF;
  uint32_t duration = 0;
  return guard != nullptr && lp_resolve_one_touch_mode(current_mode, recipe, &mode, &duration) &&
         lg_arm(guard, mode, duration, now_ms);
}
