/*
 * Tracks key edges between calls to vui_step, which must come at intervals of at most 100 ms or
 * the next call only resynchronises. The state carries the level, the run request and a both-keys
 * hold timer that ends in at most one learning request per hold. vui_lookup_duty maps the level to
 * a duty from a caller's table.
 */
#include "vacuum_target/src/vacuum_ui.h"

namespace {

constexpr uint32_t kMaxGapMs = 100;
constexpr uint32_t kLearningHoldMs = 5000;
constexpr uint8_t kMinLevel = 1;
constexpr uint8_t kMaxLevel = 4;
constexpr uint16_t kMaxDutyPermille = 1000;

}  // namespace

// Clearing have_sample makes the first vui_step a discontinuity.
void vui_init(vui_state* s) {
  if (s != nullptr) {
    *s = vui_state{};
    s->level = kMinLevel;
  }
}

vui_output vui_step(vui_state* s, const vui_input* in, uint32_t now) {
  if (s == nullptr) {
    return vui_output{};
  }
  // A null input drops the run request and cancels any hold; the output level is 0.
  if (in == nullptr) {
    s->hold_active = false;
    s->hold_consumed = true;
    s->run_requested = false;
    return vui_output{};
  }
  // Every call counts as a sample, so the gap is measured from the last one.
  const bool discontinuity = !s->have_sample || now - s->last_ms > kMaxGapMs;
  s->have_sample = true;
  s->last_ms = now;
  if (discontinuity) {
    // Keys already down count as held, not as presses.
    s->previous_power = in->power_pressed;
    s->previous_plus = in->plus_pressed;
    s->previous_minus = in->minus_pressed;
    s->hold_consumed = in->plus_pressed || in->minus_pressed;
    s->run_requested = false;
    s->hold_active = false;
    return vui_output{s->level, false, false};
  }

  const bool power_edge = in->power_pressed && !s->previous_power;
  const bool plus_edge = in->plus_pressed && !s->previous_plus;
  const bool minus_edge = in->minus_pressed && !s->previous_minus;
  s->previous_power = in->power_pressed;
  s->previous_plus = in->plus_pressed;
  s->previous_minus = in->minus_pressed;
  if (!in->plus_pressed && !in->minus_pressed) {
    s->hold_consumed = false;
  }

  bool learning_request = false;
  // Edges were already recorded, so keys pressed during a fault or learning never act afterwards.
  if (in->fault || in->learning_busy) {
    s->hold_active = false;
    s->hold_consumed = true;
    s->run_requested = false;
    return vui_output{s->level, false, false};
  }
  if (power_edge) {
    s->hold_active = false;
    s->run_requested = !s->run_requested;
    // Marking the hold consumed means plus and minus must both be released before a new hold can
    // start.
    s->hold_consumed = true;
  } else if (in->plus_pressed && in->minus_pressed) {
    if (!s->hold_consumed) {
      if (!s->hold_active) {
        s->hold_active = true;
        s->both_since = now;
      } else if (now - s->both_since > kLearningHoldMs) {
        s->hold_consumed = true;
        s->hold_active = false;
        if (in->learning_resources_ready) {
          s->run_requested = false;
          learning_request = true;
        }
      }
    }
  } else {
    s->hold_active = false;
    // Plus acts only while minus is up, and a level of 4 stays 4.
    if (plus_edge && !in->minus_pressed && s->level <= kMaxLevel - 1u) {
      ++s->level;
    } else if (minus_edge && !in->plus_pressed && s->level >= kMinLevel + 1u) {
      --s->level;
    }
  }
  return vui_output{s->level, s->run_requested, learning_request};
}

bool vui_lookup_duty(uint8_t level, const uint16_t* table, bool valid, uint16_t* duty) {
  if (duty == nullptr) {
    return false;
  }
  *duty = 0;
  if (!valid || table == nullptr || level < kMinLevel || level > kMaxLevel) {
    return false;
  }
  // The whole table is checked on each call: {200, 400, 400, 800} is refused because it does not
  // rise strictly.
  for (unsigned i = 0; i < kMaxLevel; ++i) {
    if (table[i] > kMaxDutyPermille || (i > 0u && table[i] <= table[i - 1u])) {
      return false;
    }
  }
  *duty = table[level - 1u];
  return true;
}
