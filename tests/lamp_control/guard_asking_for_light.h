// The guard state the output adapter lights for, set field by field: a
// manual run with every interlock and the hand good, channel c at level
// c + 1 (wrapping) and the rest 0. The adapter only reads these fields.
#ifndef TESTS_LAMP_CONTROL_GUARD_ASKING_FOR_LIGHT_H
#define TESTS_LAMP_CONTROL_GUARD_ASKING_FOR_LIGHT_H

#include "lamp_control/lamp_guard.h"

inline lg_guard guard_asking_for_light(uint64_t session, uint16_t channels) {
  lg_guard g{};
  g.configured = true;
  g.session_id = session;
  g.armed = true;
  g.output_enable = true;
  g.mode = LG_MANUAL;
  g.hand_present = true;
  g.inputs = {true, true, true, true, true};
  g.cfg.channels = channels;
  for (uint16_t c = 0; c < channels && c < LG_MAX_CHANNELS; ++c) {
    g.pwm[c] = static_cast<uint8_t>(c + 1u);
  }
  return g;
}

#endif
