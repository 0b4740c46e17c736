// The lamp guard's own invariants, checked by the fuzz targets that drive a
// guard from the wire.
#ifndef TOOLS_FUZZ_LAMP_GUARD_CHECKS_H
#define TOOLS_FUZZ_LAMP_GUARD_CHECKS_H

#include "lamp_control/lamp_guard.h"
#include "tools/fuzz/fuzz.h"

// output_enable is exactly "some level below channels is lit", levels from
// channels on are 0, an unarmed guard is dark, a faulted one never armed,
// and a lit output fits the power budget.
inline void check_guard(const lg_guard& g) {
  const uint16_t channels = g.configured ? g.cfg.channels : 0u;
  bool lit = false;
  unsigned __int128 power = static_cast<unsigned __int128>(g.cfg.fixed_input_mw) * 255u;
  for (uint16_t i = 0; i < LG_MAX_CHANNELS; ++i) {
    if (i < channels) {
      lit = lit || g.pwm[i] != 0u;
      power += static_cast<unsigned __int128>(g.cfg.channel_input_mw[i]) * g.pwm[i];
    } else {
      FUZZ_CHECK(g.pwm[i] == 0u);
    }
  }
  FUZZ_CHECK(g.output_enable == lit);
  FUZZ_CHECK(g.armed || !g.output_enable);
  FUZZ_CHECK(g.mode != LG_FAULT || !g.armed);
  FUZZ_CHECK(g.configured || !g.armed);
  FUZZ_CHECK(!g.output_enable || power <= static_cast<unsigned __int128>(g.cfg.input_budget_mw) * 255u);
}

#endif
