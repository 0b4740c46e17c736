// A lamp guard configuration that lg_init accepts, for the tests and
// cross-checks that drive the guard. Header only and freestanding: the
// cross-checks build it for the Cortex-M0+ as well.
#ifndef TOOLS_MODELS_LAMP_GUARD_CONFIG_H
#define TOOLS_MODELS_LAMP_GUARD_CONFIG_H

#include <stdint.h>

#include "lamp_control/lamp_guard.h"

// `channels` channels of `channel_mw` each at level 255, 100 mW fixed and the
// least budget that takes every channel at full; a manual run's time limit
// and ticket and poll limits that no test step outlives. A case changes the
// fields it is about.
inline lg_config valid_lg_config(uint16_t channels, uint32_t channel_mw = 1000u, uint32_t calibration_id = 1u) {
  lg_config c{};
  c.channels = channels;
  c.max_run_ms = LG_MANUAL_MAX_RUN_MS;
  c.ticket_lifetime_ms = 1000000u;
  c.max_poll_gap_ms = 1000000u;
  for (uint16_t i = 0; i < channels && i < LG_MAX_CHANNELS; ++i) {
    c.channel_input_mw[i] = channel_mw;
  }
  c.fixed_input_mw = 100u;
  c.input_budget_mw = c.fixed_input_mw + channels * channel_mw;
  c.calibration_id = calibration_id;
  return c;
}

#endif
