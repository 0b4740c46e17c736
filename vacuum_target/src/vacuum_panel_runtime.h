// The panel runtime: ADC validity, the key-ladder decoder, a 20 ms debounce
// of the power key and the UI joined into one step, keeping the last output.
// Losing the panel (a failed read, a count outside every band, or more than
// 100 ms between steps) resets everything but the suction level.
#ifndef VACUUM_TARGET_VACUUM_PANEL_RUNTIME_H
#define VACUUM_TARGET_VACUUM_PANEL_RUNTIME_H

#include <stdbool.h>
#include <stdint.h>

#include "vacuum_target/src/panel_keys.h"
#include "vacuum_target/src/vacuum_ui.h"

struct vpr_state {
  pk_decoder keys;
  vui_state ui;
  bool have_sample;
  bool power_candidate;
  uint32_t power_since;  // ms
  uint32_t last_ms;
  vui_output output;  // the last output
};

struct vpr_output {
  vui_output ui;
  bool keys_valid;
  pk_key key;
};

void vpr_init(vpr_state* s);
// busy and ready are the UI's learning_busy and learning_resources_ready.
vpr_output vpr_step(vpr_state* s, uint16_t raw, bool adc_valid, bool power, bool fault, bool busy, bool ready,
                    uint32_t now);

#endif
