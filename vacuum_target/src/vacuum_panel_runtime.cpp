/*
 * Each step checks the reading and resets all state but the level when the panel is lost. It times
 * how long the power input has held its value and calls the UI only when the key decoder is valid
 * and that input has been stable.
 */
#include "vacuum_target/src/vacuum_panel_runtime.h"

namespace {

constexpr uint32_t kMaxGapMs = 100;
constexpr uint32_t kPowerSettleMs = 20;

}  // namespace

void vpr_init(vpr_state* s) {
  if (s == nullptr) {
    return;
  }
  *s = vpr_state{};
  pk_init(&s->keys);
  vui_init(&s->ui);
  s->output.level = s->ui.level;
}

vpr_output vpr_step(vpr_state* s, uint16_t raw, bool adc_valid, bool power, bool fault, bool busy, bool ready,
                    uint32_t now) {
  if (s == nullptr) {
    return vpr_output{};
  }
  const bool readable = adc_valid && pk_classify(raw) != PK_INVALID;
  // The gap test needs a previous sample, so the first step after init never resets for a gap.
  if ((s->have_sample && now - s->last_ms > kMaxGapMs) || !readable) {
    const uint8_t level = s->ui.level;
    vpr_init(s);
    s->ui.level = level;
    s->output.level = level;
  }
  // Restarts the settle time on the first sample and on every change of the power input.
  if (!s->have_sample || s->power_candidate != power) {
    s->power_candidate = power;
    s->power_since = now;
  }
  s->have_sample = true;
  s->last_ms = now;
  if (!readable) {
    return vpr_output{s->output, false, PK_INVALID};
  }

  const pk_output k = pk_step(&s->keys, raw, true, now);
  s->output.learning_request = false;
  // While faulted or busy, run and hold are cleared and the UI's previous inputs are set to the
  // present ones.
  if (fault || busy) {
    s->ui.hold_consumed = true;
    s->ui.run_requested = false;
    s->ui.hold_active = false;
    s->output.run_requested = false;
    s->ui.previous_power = power;
    s->ui.previous_plus = k.plus;
    s->ui.previous_minus = k.minus;
  }
  // For example, power changed at 1000 ms: every step before 1020 returns the stored output with
  // keys_valid false.
  if (!k.valid || now - s->power_since < kPowerSettleMs) {
    return vpr_output{s->output, false, k.key};
  }
  const vui_input in{power, k.plus, k.minus, fault, busy, ready};
  s->output = vui_step(&s->ui, &in, now);
  return vpr_output{s->output, true, k.key};
}
