#include "lamp_control/lamp_guard.h"

#include <string.h>

static_assert(sizeof(lg_mode) == 1, "one-byte mode");
// lg_init clears everything behind the configuration in one go.
static_assert(offsetof(lg_guard, cfg) == 0 && offsetof(lg_guard, mode) == sizeof(lg_config), "configuration first");
// The budget sum cannot wrap: the fixed power and every channel, each at most
// 2^32 - 1 mW, times 255.
static_assert(UINT64_MAX / 255u / UINT32_MAX >= LG_MAX_CHANNELS + 1u, "64-bit budget sum");

namespace {

constexpr uint32_t kMaxSpanMs = 2147483646u;  // ages stay below 2^31
constexpr uint32_t kFullLevel = 255u;

bool runs(lg_mode mode) { return mode == LG_AI || mode == LG_MANUAL; }

void clear_output(lg_guard* g) {
  g->output_enable = false;
  g->frame_active = false;
  memset(g->pwm, 0, sizeof g->pwm);
}

// Dark, with the handshake and the AI's hand confirmation dropped.
void drop_vision(lg_guard* g) {
  clear_output(g);
  g->pending_ticket = false;
  g->hand_present = false;
  g->vision_status_seen = false;
}

void disarm(lg_guard* g, lg_mode mode) {
  drop_vision(g);
  g->armed = false;
  g->mode = mode;
}

bool interlocks_ok(const lg_inputs& in) {
  return in.temperature_ok && in.supply_ok && in.led_driver_ok && in.hardware_interlock_ok;
}

bool any_level(const uint8_t* levels, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    if (levels[i] != 0u) {
      return true;
    }
  }
  return false;
}

// `levels` may be the guard's own pwm.
void apply(lg_guard* g, const uint8_t* levels) {
  const uint16_t n = g->cfg.channels;
  for (uint16_t i = 0; i < LG_MAX_CHANNELS; ++i) {
    g->pwm[i] = i < n ? levels[i] : 0u;
  }
  g->output_enable = any_level(g->pwm, n);
}

// fixed + sum(channel * level / 255) <= budget, scaled by 255 to stay in
// integers. Channel powers near their limit times 255 overflow 32 bits.
// One copy for both callers: the 64-bit loop is long on the Cortex-M0+.
[[gnu::noinline]] bool power_within_budget(const lg_config& c, const uint8_t* levels) {
  uint64_t sum = uint64_t{c.fixed_input_mw} * kFullLevel;
  for (uint16_t i = 0; i < c.channels; ++i) {
    sum += uint64_t{c.channel_input_mw[i]} * levels[i];
  }
  return sum <= uint64_t{c.input_budget_mw} * kFullLevel;
}

bool span_ok(uint32_t ms) { return ms >= 1u && ms <= kMaxSpanMs; }

bool config_ok(const lg_config& c) {
  if (c.channels < 1u || c.channels > LG_MAX_CHANNELS || c.calibration_id == 0u || !span_ok(c.max_run_ms) ||
      !span_ok(c.ticket_lifetime_ms) || !span_ok(c.max_poll_gap_ms) || c.max_poll_gap_ms > c.ticket_lifetime_ms ||
      c.fixed_input_mw >= c.input_budget_mw) {
    return false;
  }
  for (uint16_t i = 0; i < c.channels; ++i) {
    if (c.channel_input_mw[i] == 0u) {
      return false;
    }
  }
  return true;
}

// First step of every timed operation: poll gap, run end and lifetimes.
// True when the guard may act (armed, interlocks good).
bool service(lg_guard* g, uint32_t now) {
  if (g == nullptr || !g->configured) {
    return false;
  }
  const uint32_t lifetime = g->cfg.ticket_lifetime_ms;
  if (now - g->last_poll_ms > g->cfg.max_poll_gap_ms) {
    disarm(g, LG_FAULT);
    return false;
  }
  if (g->armed && now - g->run_started_ms >= g->run_duration_ms) {
    disarm(g, LG_OFF);
  } else {
    if (g->pending_ticket && now - g->ticket_issued_ms >= lifetime) {
      g->pending_ticket = false;
    }
    if (g->vision_status_seen && now - g->vision_status_ms >= lifetime) {
      g->hand_present = false;
      g->vision_status_seen = false;
      clear_output(g);
    }
  }
  if (g->frame_active && g->mode == LG_AI && now - g->frame_issued_ms >= lifetime) {
    clear_output(g);
  }
  return g->armed && interlocks_ok(g->inputs);
}

bool result_acceptable(const lg_guard* g, const lg_frame* f, bool lit) {
  const lg_config& c = g->cfg;
  return g->pending_ticket && f->session_id == g->session_id && f->ticket_id == g->ticket_counter &&
         f->source_frame_seq != 0u && f->source_frame_seq >= g->ticket_min_source_frame_seq &&
         f->capture_baseline_seq < f->source_frame_seq &&
         (!g->source_frame_seen || f->capture_baseline_seq >= g->last_source_frame_seq) && f->channels == c.channels &&
         f->calibration_id == c.calibration_id && power_within_budget(c, f->pwm) && !(g->mode == LG_MANUAL && lit) &&
         !(!f->hand_present && lit);
}

}  // namespace

bool lg_init(lg_guard* g, const lg_config* cfg, uint64_t session, uint32_t now) {
  if (g == nullptr) {
    return false;
  }
  const bool ok = cfg != nullptr && session != 0u && config_ok(*cfg);
  // Clear all behind the configuration; the configuration itself is either
  // the one handed in (which may be the guard's own) or cleared too.
  memset(reinterpret_cast<uint8_t*>(g) + offsetof(lg_guard, mode), 0, sizeof *g - offsetof(lg_guard, mode));
  if (!ok) {
    memset(&g->cfg, 0, sizeof g->cfg);
    g->mode = LG_FAULT;
    return false;
  }
  if (cfg != &g->cfg) {
    memcpy(&g->cfg, cfg, sizeof g->cfg);
  }
  g->configured = true;
  g->session_id = session;
  g->last_poll_ms = now;
  g->mode = LG_OFF;
  return true;
}

void lg_stop(lg_guard* g) {
  if (g != nullptr) {
    disarm(g, g->mode == LG_FAULT ? LG_FAULT : LG_OFF);
  }
}

void lg_poll(lg_guard* g, uint32_t now, lg_inputs inputs) {
  if (g == nullptr || !g->configured) {
    return;
  }
  // Against the previous poll time: a late poll faults before it is stored.
  (void)service(g, now);
  g->last_poll_ms = now;
  g->inputs = inputs;
  if (!inputs.infrared_hand_present) {
    drop_vision(g);  // the run goes on, dark
  }
  if (!interlocks_ok(inputs)) {
    disarm(g, LG_FAULT);
  }
}

bool lg_arm(lg_guard* g, lg_mode mode, uint32_t duration, uint32_t now) {
  if (g == nullptr || !g->configured) {
    return false;
  }
  (void)service(g, now);
  const uint32_t limit = mode == LG_AI ? LG_AI_MAX_RUN_MS : mode == LG_MANUAL ? LG_MANUAL_MAX_RUN_MS : 0u;
  if (g->mode == LG_FAULT || g->armed || !interlocks_ok(g->inputs) || !runs(mode) || duration == 0u ||
      duration > g->cfg.max_run_ms || duration > limit) {
    return false;
  }
  clear_output(g);
  g->pending_ticket = false;
  g->mode = mode;
  g->armed = true;
  g->run_started_ms = now;
  g->run_duration_ms = duration;
  return true;
}

uint32_t lg_remaining_ms(const lg_guard* g, uint32_t now) {
  if (g == nullptr || !g->configured || !g->armed) {
    return 0u;
  }
  const uint32_t elapsed = now - g->run_started_ms;
  return elapsed >= g->run_duration_ms ? 0u : g->run_duration_ms - elapsed;
}

bool lg_issue_ticket(lg_guard* g, uint32_t now, lg_frame* ticket) {
  if (g == nullptr || ticket == nullptr || !service(g, now) || !g->inputs.infrared_hand_present || !runs(g->mode)) {
    return false;
  }
  // Neither number may wrap within a session: a repeated ticket id or source
  // frame would let an old answer through.
  if (g->ticket_counter == UINT32_MAX || (g->source_frame_seen && g->last_source_frame_seq == UINT64_MAX)) {
    disarm(g, LG_FAULT);
    return false;
  }
  g->ticket_counter += 1u;
  g->ticket_issued_ms = now;
  g->pending_ticket = true;
  g->ticket_min_source_frame_seq = g->source_frame_seen ? g->last_source_frame_seq + 1u : 1u;
  memset(ticket, 0, sizeof *ticket);
  ticket->session_id = g->session_id;
  ticket->ticket_id = g->ticket_counter;
  ticket->min_source_frame_seq = g->ticket_min_source_frame_seq;
  ticket->calibration_id = g->cfg.calibration_id;
  ticket->channels = g->cfg.channels;
  return true;
}

bool lg_accept_ai(lg_guard* g, const lg_frame* f, uint32_t now) {
  if (g == nullptr || f == nullptr || !service(g, now) || !g->inputs.infrared_hand_present || !runs(g->mode)) {
    return false;
  }
  // Over the configured count, which the frame's must equal before any test
  // that uses the levels: the frame's own count could run past the levels.
  const bool lit = any_level(f->pwm, g->cfg.channels);
  if (!result_acceptable(g, f, lit)) {
    drop_vision(g);
    return false;
  }
  g->hand_present = f->hand_present;
  g->vision_status_seen = true;
  // Stamped with the ticket's issue, not the arrival: a late answer buys no
  // extra light.
  g->vision_status_ms = g->ticket_issued_ms;
  if (!f->hand_present) {
    clear_output(g);
  } else if (g->mode == LG_AI) {
    apply(g, f->pwm);
    g->frame_active = true;
  }
  g->source_frame_seen = true;
  g->last_source_frame_seq = f->source_frame_seq;
  g->frame_issued_ms = g->ticket_issued_ms;
  g->pending_ticket = false;
  return true;
}

bool lg_set_manual(lg_guard* g, const uint8_t* pwm, uint16_t count, uint32_t now) {
  if (g == nullptr || pwm == nullptr || !service(g, now) || g->mode != LG_MANUAL) {
    return false;
  }
  if (!g->inputs.infrared_hand_present || !g->hand_present || count != g->cfg.channels ||
      !power_within_budget(g->cfg, pwm)) {
    clear_output(g);
    return false;
  }
  apply(g, pwm);
  return true;
}
