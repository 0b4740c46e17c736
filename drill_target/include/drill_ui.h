/* Drill UI: turns key clicks into speed-supervisor actions. A single click
 * starts or stops the drill, a double click reverses the direction, a triple
 * click on the main key toggles beginner mode, anything ambiguous is
 * rejected. Every tick feeds the supervisor the requested speed with the
 * current direction and stops everything when an interlock input says the
 * drill must not run. Portable; all state is in the caller's `dui_state`.
 * The interface of an object that C applications link. */
#ifndef DRILL_TARGET_DRILL_UI_H
#define DRILL_TARGET_DRILL_UI_H

#include <stdbool.h>
#include <stdint.h>

#include "drill_driver/speed_supervisor.h"
#include "drill_target/include/drill_click.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of dui_tick's `releases`. */
#define DUI_RELEASE_MAIN 1u
#define DUI_RELEASE_HANDPIECE 2u

typedef struct dui_state {
  dc_decoder clicks; /* one channel per key */
  ds_supervisor supervisor;
  uint32_t target_rpm; /* latest requested speed, at most the configured max_rpm */
  int8_t direction;    /* +1 forward, -1 reverse */
  bool ready;          /* every initialisation step succeeded */
} dui_state;

typedef struct dui_output {
  ds_output supervisor_output; /* after the tick */
  uint8_t main_command;        /* dc_command decoded in this tick */
  uint8_t handpiece_command;   /* dc_command decoded in this tick */
  bool accepted;               /* a command was carried out */
  bool rejected;               /* a command or the release mask was refused */
} dui_output;

/* Supervisor, then click window, then beginner mode; true once all three
 * succeeded. A UI starts forward and in beginner mode. */
bool dui_init(dui_state* ui, const ds_config* cfg, uint32_t window_ms, uint32_t now_ms);

/* Drops the open bursts and stops the supervisor. */
void dui_stop(dui_state* ui);

/* One tick: `releases` holds the debounced releases of this tick
 * (DUI_RELEASE_MAIN, DUI_RELEASE_HANDPIECE), `in` fresh interlock inputs;
 * `start_permitted` lets a single click start the drill. A null or unready
 * UI answers DS_FAULT with DS_FAULT_CONFIG. */
dui_output dui_tick(dui_state* ui, uint32_t now_ms, uint32_t releases, uint32_t requested_rpm, const ds_inputs* in,
                    bool start_permitted);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(dui_state, 112);
FW_PIN_OFFSET(dui_state, supervisor, 24);
FW_PIN_OFFSET(dui_state, target_rpm, 104);
FW_PIN_OFFSET(dui_state, direction, 108);
FW_PIN_OFFSET(dui_state, ready, 109);
FW_PIN_SIZE(dui_output, 20);
FW_PIN_OFFSET(dui_output, main_command, 16);
FW_PIN_OFFSET(dui_output, handpiece_command, 17);
FW_PIN_OFFSET(dui_output, accepted, 18);
FW_PIN_OFFSET(dui_output, rejected, 19);

#ifdef __cplusplus
}
#endif

#endif
