// Lamp programs: the curing recipes, their exposure durations and the mode
// each may run in, and the one-touch choice of mode for a recipe. Pure
// functions; every output is written only on success.
#ifndef LAMP_CONTROL_LAMP_PROGRAM_H
#define LAMP_CONTROL_LAMP_PROGRAM_H

#include <stdbool.h>
#include <stdint.h>

#include "lamp_control/lamp_guard.h"

enum lp_recipe : uint8_t {
  LP_BASE_COLOR = 0,         // 45000 ms, AI or manual
  LP_DARK_GEL = 1,           // 120000 ms, manual (above the AI limit)
  LP_BUILDER_EXTENSION = 2,  // 90000 ms, AI or manual
  LP_TOP_COAT = 3,           // 120000 ms, manual (above the AI limit)
  LP_MANUAL_60 = 4,          // 60000 ms, manual only
  LP_MANUAL_120 = 5,         // 120000 ms, manual only
  LP_RECIPE_COUNT = 6,       // also: a command that names no recipe
};

// The recipe's duration when it may run in `mode` (LG_AI or LG_MANUAL).
bool lp_resolve_duration(lg_mode mode, lp_recipe recipe, uint32_t* duration_ms);

// One-touch recipes (0..3): dark gel and top coat always run manual; the
// others keep the current run mode, and start in AI from LG_OFF.
bool lp_resolve_one_touch_mode(lg_mode current_mode, lp_recipe recipe, lg_mode* resolved_mode, uint32_t* duration_ms);

// Resolve, then lg_arm; the answer is lg_arm's.
bool lp_arm_recipe(lg_guard* guard, lg_mode mode, lp_recipe recipe, uint32_t now_ms);
bool lp_arm_one_touch_recipe(lg_guard* guard, lg_mode current_mode, lp_recipe recipe, uint32_t now_ms);

#endif
