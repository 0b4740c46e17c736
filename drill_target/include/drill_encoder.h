// Quadrature decoder: a two-line level (A x 2 + B) sampled with microsecond
// time becomes a signed count of edges; forward is 0, 1, 3, 2, 0. Portable.
#ifndef DRILL_TARGET_DRILL_ENCODER_H
#define DRILL_TARGET_DRILL_ENCODER_H

#include <stdbool.h>
#include <stdint.h>

#define DE_MAX_GAP_US 2000u  // a longer gap between samples decodes nothing

typedef struct de_state {
  int32_t edge_position;
  uint32_t last_us;              // latest sample
  uint32_t invalid_transitions;  // samples in which both lines had changed
  uint32_t service_gaps;         // samples more than DE_MAX_GAP_US after the previous
  uint8_t previous;              // previous level, 0..3
  bool initialized;
  bool saturated;  // a step was refused at the end of edge_position's range
} de_state;

// False for a null record or a level above 3 (left uninitialised).
bool de_init(de_state* s, uint32_t now, uint8_t ab);

// The step taken, -1, 0 or +1. A level above 3 stops the decoder until it is
// initialised again.
int8_t de_sample(de_state* s, uint32_t now, uint8_t ab);

#endif
