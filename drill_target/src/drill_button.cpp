#include "drill_target/include/drill_button.h"

#include <string.h>

#include "stm32_shared/include/fw_fast_code.h"

void db_init(db_state* s, uint32_t now, bool pressed) {
  if (s == nullptr) {
    return;
  }
  memset(s, 0, sizeof *s);
  (void)dclick_init(&s->clicks, DB_CLICK_WINDOW_MS);
  s->last_us = now;
  s->candidate_us = now;
  s->candidate_pressed = pressed;
  s->stable_pressed = pressed;
  s->initialized = true;
}

FW_FAST_CODE dc_command db_sample(db_state* s, uint32_t now, bool pressed) {
  if (s == nullptr || !s->initialized) {
    return DC_NONE;
  }
  const uint32_t gap = now - s->last_us;
  s->last_us = now;
  if (gap > DB_MAX_GAP_US) {
    // Unsampled time: nothing about the key can be trusted, not even that it
    // was released since power-up.
    db_init(s, now, pressed);
    return DC_NONE;
  }
  const uint32_t t = s->elapsed_us + gap;
  s->now_ms += t / 1000u;
  s->elapsed_us = t % 1000u;

  const dc_command result = dclick_poll(&s->clicks, DC_MAIN_KEY, s->now_ms);
  if (pressed != s->candidate_pressed) {
    s->candidate_pressed = pressed;
    s->candidate_us = now;
  } else if (now - s->candidate_us >= DB_DEBOUNCE_US) {
    if (!s->released_armed) {
      // A key held since power-up never counts until it has been let go.
      if (!pressed) {
        s->stable_pressed = false;
        s->released_armed = true;
      }
    } else if (pressed != s->stable_pressed) {
      s->stable_pressed = pressed;
      if (!pressed) {
        (void)dclick_release(&s->clicks, DC_MAIN_KEY, s->now_ms);
      }
    }
  }
  return result;
}
