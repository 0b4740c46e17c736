#include "drill_target/include/drill_encoder.h"

#include <limits.h>
#include <string.h>

#include "stm32_shared/include/fw_fast_code.h"

namespace {

// Indexed by old level x 4 + new level. No change and a change of both
// lines (which the caller counts as invalid) are 0.
constexpr int8_t kStep[16] = {0, +1, -1, 0, -1, 0, 0, +1, +1, 0, 0, -1, 0, -1, +1, 0};

constexpr uint8_t kMaxLevel = 3;

}  // namespace

bool de_init(de_state* s, uint32_t now, uint8_t ab) {
  if (s == nullptr) {
    return false;
  }
  memset(s, 0, sizeof *s);
  if (ab > kMaxLevel) {
    return false;
  }
  s->last_us = now;
  s->previous = ab;
  s->initialized = true;
  return true;
}

FW_FAST_CODE int8_t de_sample(de_state* s, uint32_t now, uint8_t ab) {
  if (s == nullptr || !s->initialized) {
    return 0;
  }
  if (ab > kMaxLevel) {
    s->initialized = false;
    return 0;
  }
  const uint32_t gap = now - s->last_us;
  s->last_us = now;
  const uint8_t old = s->previous;
  s->previous = ab;
  if (gap > DE_MAX_GAP_US) {
    ++s->service_gaps;  // edges may have been missed: decode nothing
    return 0;
  }
  if ((old ^ ab) == 3u) {
    ++s->invalid_transitions;
    return 0;
  }
  const int8_t step = kStep[old * 4u + ab];
  if ((step > 0 && s->edge_position == INT32_MAX) || (step < 0 && s->edge_position == INT32_MIN)) {
    s->saturated = true;
    return 0;
  }
  s->edge_position += step;
  return step;
}
