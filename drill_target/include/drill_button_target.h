// Board binding of the drill's main key: PA11, active low, without pull,
// sampled by every foreground pass; what it decoded is published in
// `drill_debug_button`. This header leaves the click decoder's out: the
// drill main includes the DRV8316 configuration's, which also names a
// DC_NONE.
#ifndef DRILL_TARGET_DRILL_BUTTON_TARGET_H
#define DRILL_TARGET_DRILL_BUTTON_TARGET_H

#include <stdint.h>

extern "C" {
// Read by a debugger: whole only while `epoch` is even and unchanged.
typedef struct db_snapshot {
  uint32_t epoch;         // odd while written
  uint32_t samples;       // key samples taken
  uint32_t events;        // commands decoded
  uint32_t last_command;  // latest command other than none
  uint32_t last_us;       // time of the latest sample
  uint32_t pressed;       // latest raw level, 1 = pressed
  uint32_t available;     // 1 while the binding owns its pin
} db_snapshot;

extern volatile db_snapshot drill_debug_button;
}

// False while the GPIOA clock is off; otherwise makes PA11 an input without
// pull and owns it.
bool drill_button_init(uint32_t now);

// One key sample at the pass time `now`. A pin found changed gives the key
// up until it is initialised again.
void drill_button_poll(uint32_t now);

#endif
