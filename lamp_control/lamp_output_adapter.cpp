/*
 * Drives the LED backend one step per lg_output_sync: while the guard asks for light it blanks,
 * writes a changed frame, requests power and unblanks once power is good, and otherwise forces
 * everything off. Any callback failure or power timeout latches a fault charged to the guard's
 * session. The adapter binds to the first configured session it sees and latches when that session
 * changes, and only lg_output_recover, with an idle guard of another session, clears a latch.
 */
#include "lamp_control/lamp_output_adapter.h"

#include <string.h>

static_assert(sizeof(lg_output_status) == 1, "one-byte status");
static_assert(LG_OUTPUT_MAX_CHIPS == 6u, "six blocks cover every guard channel");

namespace {

// The same upper bound the guard's configuration puts on its times.
constexpr uint32_t kMaxTimeoutMs = 0x7FFFFFFEu;

// oe_n_high changes only on success, so it tracks the last confirmed command.
bool command_oe_n(lg_output* o, bool high) {
  if (!o->io.set_oe_n(o->io.context, high)) {
    return false;
  }
  o->oe_n_high = high;
  return true;
}

// Both off commands are always tried; the written frame is forgotten so the
// next one goes out whole.
bool force_off(lg_output* o, bool latch) {
  const bool blanked = o->io.set_oe_n(o->io.context, true);
  const bool released = o->io.set_power_request(o->io.context, false);
  if (blanked) {
    o->oe_n_high = true;
  }
  if (released) {
    o->power_requested = false;
  }
  o->waiting_for_power = false;
  o->pwm_written = false;
  o->written_channels = 0;
  memset(o->written_pwm, 0, sizeof o->written_pwm);
  if (latch || !blanked || !released) {
    o->fault_latched = true;
  }
  return blanked && released;
}

// 0 when there is no configured guard, which leaves recovery open to any non-zero session.
uint64_t charged_session(const lg_guard* g) { return (g != nullptr && g->configured) ? g->session_id : 0u; }

lg_output_status latch_fault(lg_output* o, const lg_guard* g) {
  o->fault_session_id = charged_session(g);
  (void)force_off(o, true);
  return LG_OUTPUT_LATCHED_FAULT;
}

// Re-checks the interlocks, hand and channel range as well as output_enable, so a guard that has
// not yet cleared output_enable still gets no light when one of them has failed.
bool guard_requests_output(const lg_guard* g) {
  const lg_inputs& in = g->inputs;
  return g->armed && g->output_enable && (g->mode == LG_AI || g->mode == LG_MANUAL) && g->hand_present &&
         in.temperature_ok && in.supply_ok && in.led_driver_ok && in.hardware_interlock_ok && g->cfg.channels >= 1u &&
         g->cfg.channels <= LG_MAX_CHANNELS;
}

bool same_pwm(const lg_output* o, const lg_guard* g) {
  if (!o->pwm_written || o->written_channels != g->cfg.channels) {
    return false;
  }
  for (uint16_t c = 0; c < g->cfg.channels; ++c) {
    if (o->written_pwm[c] != g->pwm[c]) {
      return false;
    }
  }
  return true;
}

// Blanks before writing, so a half-written frame is not lit. With 122 channels the loop sends six
// blocks, the sixth holding channels 120 and 121 and zero-filled after them. The frame is recorded
// as written only after every block succeeds, so a failure leaves the next sync to rewrite it
// whole.
bool write_all_chips(lg_output* o, const lg_guard* g) {
  if (!command_oe_n(o, true)) {
    return false;
  }
  const uint16_t channels = g->cfg.channels;
  uint8_t chip = 0;
  for (uint16_t first = 0; first < channels; first += LG_OUTPUT_CHANNELS_PER_CHIP, ++chip) {
    uint8_t block[LG_OUTPUT_CHANNELS_PER_CHIP] = {};
    const uint16_t left = static_cast<uint16_t>(channels - first);
    memcpy(block, &g->pwm[first], left < LG_OUTPUT_CHANNELS_PER_CHIP ? left : LG_OUTPUT_CHANNELS_PER_CHIP);
    if (!o->io.write_chip_pwm(o->io.context, chip, block)) {
      return false;
    }
  }
  memset(o->written_pwm, 0, sizeof o->written_pwm);
  memcpy(o->written_pwm, g->pwm, channels);
  o->written_channels = channels;
  o->pwm_written = true;
  return true;
}

}  // namespace

bool lg_output_init(lg_output* o, const lg_output_io* io, uint32_t power_ready_timeout_ms) {
  if (o == nullptr) {
    return false;
  }
  memset(o, 0, sizeof *o);
  if (io == nullptr || io->set_oe_n == nullptr || io->set_power_request == nullptr || io->write_chip_pwm == nullptr ||
      io->power_good == nullptr || power_ready_timeout_ms == 0u || power_ready_timeout_ms > kMaxTimeoutMs) {
    return false;
  }
  o->io = *io;
  o->power_ready_timeout_ms = power_ready_timeout_ms;
  o->initialized = true;
  return force_off(o, false);
}

lg_output_status lg_output_sync(lg_output* o, const lg_guard* g, uint32_t now_ms) {
  if (o == nullptr || !o->initialized) {
    return LG_OUTPUT_LATCHED_FAULT;
  }
  if (o->fault_latched) {
    (void)force_off(o, true);
    return LG_OUTPUT_LATCHED_FAULT;
  }
  if (g != nullptr && g->configured && g->session_id != 0u) {
    if (!o->session_bound) {
      o->owner_session_id = g->session_id;
      o->session_bound = true;
    } else if (o->owner_session_id != g->session_id) {
      // A new session latches the adapter against the old one, so that the
      // new session can recover it once its guard is idle.
      o->fault_session_id = o->owner_session_id;
      (void)force_off(o, true);
      return LG_OUTPUT_LATCHED_FAULT;
    }
  }
  // A failed off command has already latched inside force_off; here the fault is charged to the
  // guard's session.
  if (g == nullptr || !g->configured || !guard_requests_output(g)) {
    if (force_off(o, false)) {
      return LG_OUTPUT_OFF;
    }
    o->fault_session_id = charged_session(g);
    return LG_OUTPUT_LATCHED_FAULT;
  }
  // An unchanged frame skips the blanking and rewrite, so a steady frame keeps the outputs lit.
  if (!same_pwm(o, g) && !write_all_chips(o, g)) {
    return latch_fault(o, g);
  }
  // Power is requested once until the next force_off; the wait timer starts with the request.
  if (!o->power_requested) {
    if (!o->io.set_power_request(o->io.context, true)) {
      return latch_fault(o, g);
    }
    o->power_requested = true;
    o->waiting_for_power = true;
    o->power_wait_started_ms = now_ms;
  }
  // Unblanks only with power good; the wait ends at the transition out of the blanked state.
  if (o->io.power_good(o->io.context)) {
    if (o->oe_n_high) {
      if (!command_oe_n(o, false)) {
        return latch_fault(o, g);
      }
      o->waiting_for_power = false;
    }
    return LG_OUTPUT_ON;
  }
  // Power not good: blank again if lit, then wait. With a timeout of 500 and a wait started at
  // 1000, syncs through 1499 return PENDING and the sync at 1500 latches.
  if (!o->oe_n_high && !command_oe_n(o, true)) {
    return latch_fault(o, g);
  }
  if (!o->waiting_for_power) {
    o->waiting_for_power = true;
    o->power_wait_started_ms = now_ms;
  }
  if (now_ms - o->power_wait_started_ms < o->power_ready_timeout_ms) {
    return LG_OUTPUT_PENDING;
  }
  return latch_fault(o, g);
}

bool lg_output_recover_allowed(const lg_output* o, const lg_guard* g) {
  return o != nullptr && o->initialized && g != nullptr && g->session_id != 0u && !g->armed && g->mode == LG_OFF &&
         g->session_id != o->fault_session_id;
}

// If an off command fails, force_off has set the latch again and recovery reports false.
bool lg_output_recover(lg_output* o, const lg_guard* g) {
  if (!lg_output_recover_allowed(o, g) || !force_off(o, false)) {
    return false;
  }
  o->fault_latched = false;
  o->fault_session_id = 0;
  o->owner_session_id = g->session_id;
  o->session_bound = true;
  return true;
}
