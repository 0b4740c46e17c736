/* Click decoder: counts the key releases of a burst and decodes the burst
 * once no further release has come within the click window after its last
 * one: one release toggles the run, two reverse, three change the mode (main
 * key only), more are rejected. One independent channel per key. Portable:
 * the caller owns the record and hands in millisecond time (wrap-safe).
 * Part of an object that C applications link. */
#ifndef DRILL_TARGET_DRILL_CLICK_H
#define DRILL_TARGET_DRILL_CLICK_H

#include <stdbool.h>
#include <stdint.h>

#include "stm32_shared/include/fw_c_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DC_WINDOW_MIN_MS 100u
#define DC_WINDOW_MAX_MS 1000u

/* clang-format off */
FW_ENUM8_VALUES(dc_command){
    DC_NONE = 0,
    DC_TOGGLE_RUN_REQUEST = 1,
    DC_REVERSE_REQUEST = 2,
    DC_MODE_REQUEST = 3,
    DC_REJECTED = 4,
};
/* clang-format on */
FW_ENUM8_TYPE(dc_command);

/* clang-format off */
FW_ENUM8_VALUES(dc_source){
    DC_MAIN_KEY = 0,
    DC_HANDPIECE_KEY = 1,
};
/* clang-format on */
FW_ENUM8_TYPE(dc_source);

/* One key's burst. */
typedef struct dc_channel {
  uint32_t last_ms; /* latest counted release */
  uint8_t count;    /* releases in the open burst, 1..4 (stops at 4) */
  bool pending;     /* a burst is open and not yet decoded */
} dc_channel;

typedef struct dc_decoder {
  uint32_t window_ms;    /* 100..1000; 0: initialisation failed, all refused */
  dc_channel channel[2]; /* indexed by dc_source */
} dc_decoder;

/* Clears the decoder; false for a null one or a window outside 100..1000,
 * which leaves it unusable. */
bool dclick_init(dc_decoder* d, uint32_t window_ms);

/* Drops both open bursts; the window stays. */
void dclick_cancel(dc_decoder* d);

/* Counts one release. False, nothing changed, for a bad decoder or source,
 * or while the channel holds a burst whose window has run out: dclick_poll
 * must decode that one first. */
bool dclick_release(dc_decoder* d, dc_source source, uint32_t now_ms);

/* The burst's command once one window has passed since its last release,
 * exactly once; DC_NONE otherwise. */
dc_command dclick_poll(dc_decoder* d, dc_source source, uint32_t now_ms);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(dc_channel, 8);
FW_PIN_OFFSET(dc_channel, count, 4);
FW_PIN_OFFSET(dc_channel, pending, 5);
FW_PIN_SIZE(dc_decoder, 20);
FW_PIN_OFFSET(dc_decoder, channel, 4);

#ifdef __cplusplus
}
#endif

#endif
