// UI button policy: maps a pressed button and the current mode to one
// command (set the mode, start a recipe, or stop). Pure; the UI dispatcher
// applies the command to the guard.
#ifndef LAMP_CONTROL_LAMP_UI_POLICY_H
#define LAMP_CONTROL_LAMP_UI_POLICY_H

#include <stdbool.h>
#include <stdint.h>

#include "lamp_control/lamp_guard.h"
#include "lamp_control/lamp_program.h"

// The UI command frame's button byte.
enum lamp_ui_button : uint8_t {
  LUI_BUTTON_BASE_COLOR = 0,
  LUI_BUTTON_DARK_GEL = 1,
  LUI_BUTTON_BUILDER_EXTENSION = 2,
  LUI_BUTTON_TOP_COAT = 3,
  LUI_BUTTON_LONG_PRESS_MANUAL = 4,
  LUI_BUTTON_MANUAL_60 = 5,
  LUI_BUTTON_MANUAL_120 = 6,
  LUI_BUTTON_CANCEL = 7,
  LUI_BUTTON_INVALID = 8,
};

enum lamp_ui_command_kind : uint8_t {
  LUI_COMMAND_NONE = 0,
  LUI_COMMAND_SET_MODE = 1,
  LUI_COMMAND_START_RECIPE = 2,
  LUI_COMMAND_STOP = 3,
};

struct lamp_ui_command {
  lamp_ui_command_kind kind;
  lg_mode mode;
  lp_recipe recipe;  // LP_RECIPE_COUNT unless kind is LUI_COMMAND_START_RECIPE
  uint32_t duration_ms;
};

// Cancel resolves in every mode, LG_FAULT included; every other button is
// refused in LG_FAULT. *command is written only on success.
bool lamp_ui_resolve_button(lg_mode current_mode, lamp_ui_button button, lamp_ui_command* command);

#endif
