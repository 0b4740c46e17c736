/*
 * Turns a button press into a command for the current mode without touching the guard: cancel
 * always stops, even in LG_FAULT; the long press selects manual; recipe buttons get their mode and
 * duration from the lamp program.
 */
#include "lamp_control/lamp_ui_policy.h"

static_assert(sizeof(lamp_ui_button) == 1 && sizeof(lamp_ui_command_kind) == 1, "one-byte enums");

bool lamp_ui_resolve_button(lg_mode current_mode, lamp_ui_button button, lamp_ui_command* command) {
  if (command == nullptr) {
    return false;
  }
  // Starts with no recipe and no duration; *command is written only on success.
  lamp_ui_command c{LUI_COMMAND_NONE, current_mode, LP_RECIPE_COUNT, 0u};
  if (button == LUI_BUTTON_CANCEL) {
    c.kind = LUI_COMMAND_STOP;
    *command = c;
    return true;
  }
  if (current_mode == LG_FAULT) {
    return false;
  }
  switch (button) {
    case LUI_BUTTON_LONG_PRESS_MANUAL:
      c.kind = LUI_COMMAND_SET_MODE;
      c.mode = LG_MANUAL;
      break;
    case LUI_BUTTON_BASE_COLOR:
    case LUI_BUTTON_DARK_GEL:
    case LUI_BUTTON_BUILDER_EXTENSION:
    case LUI_BUTTON_TOP_COAT:
      // The one-touch buttons carry their recipe's number.
      c.recipe = static_cast<lp_recipe>(button);
      if (!lp_resolve_one_touch_mode(current_mode, c.recipe, &c.mode, &c.duration_ms)) {
        return false;
      }
      c.kind = LUI_COMMAND_START_RECIPE;
      break;
    case LUI_BUTTON_MANUAL_60:
    case LUI_BUTTON_MANUAL_120:
      // Buttons 5 and 6 name recipes 4 and 5: mapped, not numbered.
      c.recipe = button == LUI_BUTTON_MANUAL_60 ? LP_MANUAL_60 : LP_MANUAL_120;
      // Manual 60 and 120 are taken only when manual is already selected.
      if (current_mode != LG_MANUAL || !lp_resolve_duration(LG_MANUAL, c.recipe, &c.duration_ms)) {
        return false;
      }
      c.kind = LUI_COMMAND_START_RECIPE;
      c.mode = LG_MANUAL;
      break;
    default: return false;
  }
  *command = c;
  return true;
}
