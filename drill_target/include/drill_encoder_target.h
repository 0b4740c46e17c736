// Board binding of the drill's quadrature encoder: line A on PB2, line B on
// PC15 (the LSE oscillator's output pin, so the LSE must stay off), both
// inputs without pull, sampled by every foreground pass; the decoded
// position is published in `drill_debug_encoder`.
#ifndef DRILL_TARGET_DRILL_ENCODER_TARGET_H
#define DRILL_TARGET_DRILL_ENCODER_TARGET_H

#include <stdint.h>

extern "C" {
// Read by a debugger: whole only while `epoch` is even and unchanged.
typedef struct de_snapshot {
  uint32_t epoch;  // odd while written
  uint32_t samples;
  uint32_t last_us;
  uint32_t ab;  // latest line level, A x 2 + B
  int32_t edge_position;
  uint32_t invalid_transitions;
  uint32_t service_gaps;
  uint32_t saturated;  // 0 or 1
  uint32_t available;  // 1 while the binding owns its pins
} de_snapshot;

extern volatile de_snapshot drill_debug_encoder;
}

// Switches the GPIOB and GPIOC clocks on, makes both lines inputs without
// pull and owns them; false while the LSE is on or when the pins do not
// read back. Once owned, only re-checks the pins.
bool drill_encoder_init(uint32_t now);

// One encoder sample at the pass time `now`. Pins found changed give the
// encoder up until it is initialised again.
void drill_encoder_poll(uint32_t now);

#endif
