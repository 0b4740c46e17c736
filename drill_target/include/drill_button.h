// Key decoder of the drill's main key: debounces the raw level sampled with
// microsecond time, builds a millisecond clock from the sample times and
// feeds the key's releases to a click decoder with a 450 ms window. Portable.
#ifndef DRILL_TARGET_DRILL_BUTTON_H
#define DRILL_TARGET_DRILL_BUTTON_H

#include <stdbool.h>
#include <stdint.h>

#include "drill_target/include/drill_click.h"

#define DB_CLICK_WINDOW_MS 450u
#define DB_DEBOUNCE_US 20000u
#define DB_MAX_GAP_US 20000u  // a longer gap between samples restarts the key

typedef struct db_state {
  dc_decoder clicks;
  uint32_t last_us;       // latest sample
  uint32_t elapsed_us;    // sample time not yet counted into now_ms, 0..999
  uint32_t candidate_us;  // latest change of the raw level
  uint32_t now_ms;        // from 0 at initialisation
  bool initialized;
  bool candidate_pressed;  // latest raw level
  bool stable_pressed;     // debounced level
  bool released_armed;     // seen released and stable: only then do releases count
} db_state;

void db_init(db_state* s, uint32_t now, bool pressed);

// One sample: the command the click decoder decoded before this sample's
// level was taken in, or DC_NONE.
dc_command db_sample(db_state* s, uint32_t now, bool pressed);

#endif
