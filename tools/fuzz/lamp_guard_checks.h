// The lamp guard as the fuzz targets that drive one from the wire see it:
// its inputs from a fuzzed byte and its own invariants.
#ifndef TOOLS_FUZZ_LAMP_GUARD_CHECKS_H
#define TOOLS_FUZZ_LAMP_GUARD_CHECKS_H

#include "lamp_control/lamp_guard.h"
#include "tools/fuzz/fuzz.h"

inline lg_inputs inputs_from(uint8_t bits) {
  // Zero bits are all good, so the fuzzer must set a bit to break one.
  return lg_inputs{(bits & 0x01u) == 0u, (bits & 0x02u) == 0u, (bits & 0x04u) == 0u, (bits & 0x08u) == 0u,
                   (bits & 0x10u) == 0u};
}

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
