// The panel's user intent from debounced key states: the power key toggles
// the run request, plus and minus step the suction level 1..4, and both
// held for more than 5 s ask for learning (granted only with its resources
// ready). A fault or a running learning drops the run request.
#ifndef VACUUM_TARGET_VACUUM_UI_H
#define VACUUM_TARGET_VACUUM_UI_H

#include <stdbool.h>
#include <stdint.h>

struct vui_state {
  bool previous_power;
  bool previous_plus;
  bool previous_minus;
  bool hold_active;
  bool hold_consumed;
  bool run_requested;
  uint32_t both_since;  // ms
  uint32_t last_ms;
  bool have_sample;
  uint8_t level;  // 1..4
};

struct vui_input {
  bool power_pressed;
  bool plus_pressed;
  bool minus_pressed;
  bool fault;
  bool learning_busy;
  bool learning_resources_ready;
};

struct vui_output {
  uint8_t level;
  bool run_requested;
  bool learning_request;  // true only on the step that grants it
};

void vui_init(vui_state* s);
vui_output vui_step(vui_state* s, const vui_input* in, uint32_t now);
// The duty in permille of a level 1..4 from a strictly rising table of four
// duties, each at most 1000; duty is 0 on any refusal (a null duty aside).
bool vui_lookup_duty(uint8_t level, const uint16_t* table, bool valid, uint16_t* duty);

#endif
