#include "lamp_target/include/lamp_frame_stage.h"

#include <stddef.h>
#include <string.h>

#include "lamp_target/src/lamp_register_programme.h"

namespace {

namespace programme = lamp_register_programme;

constexpr bool same_number(lamp_frame_stage_state a, programme::state b) { return uint8_t{a} == uint8_t{b}; }
static_assert(same_number(LFS_IDLE, programme::IDLE) && same_number(LFS_WRITE_BEGIN, programme::WRITE_BEGIN) &&
                  same_number(LFS_WRITE_WAIT, programme::WRITE_WAIT) &&
                  same_number(LFS_READ_BEGIN, programme::READ_BEGIN) &&
                  same_number(LFS_READ_WAIT, programme::READ_WAIT) && same_number(LFS_WAKE, programme::WAKE) &&
                  same_number(LFS_DONE, programme::DONE) && same_number(LFS_FAILED, programme::FAILED),
              "staging runs the register programme's states");

constexpr uint8_t kLedout0 = 0x02, kLedout5 = 0x07, kPwm0 = 0x0A, kIref0 = 0x22;
constexpr uint32_t kOutputs = 24;
constexpr uint32_t kLastChannel = LAMP_FRAME_CHANNELS - 1u;
constexpr uint8_t kLedoutPwm = 0xAA;    // four outputs under individual PWM
constexpr uint8_t kLedoutFirst = 0x02;  // the first output only

// The register value of step `index` of the staged frame.
uint8_t expected(const lamp_frame_stage& s, uint16_t index) {
  const uint32_t k = index / programme::kRegisters;
  const uint8_t r = programme::register_of(index);
  if (r >= kLedout0 && r <= kLedout5) {
    const uint32_t c = (6u * k + (r - kLedout0)) * 4u;  // the group's first channel
    return c < kLastChannel ? kLedoutPwm : c == kLastChannel ? kLedoutFirst : 0x00u;
  }
  if (r >= kPwm0 && r < kIref0) {
    const uint32_t c = kOutputs * k + (r - kPwm0);
    return c <= kLastChannel ? s.pwm[c] : 0x00u;
  }
  if (r >= kIref0) {
    const uint32_t c = kOutputs * k + (r - kIref0);
    return c <= kLastChannel ? s.iref[c] : 0x00u;
  }
  return 0x00;  // MODE1, MODE2, GRPPWM, GRPFREQ
}

bool allowed(const lg_guard* g, const lamp_current_profile* p, uint32_t now) {
  if (g == nullptr || p == nullptr || !p->physically_qualified || p->calibration_id == 0u) {
    return false;
  }
  if (!g->configured || !g->armed || g->session_id == 0u) {
    return false;
  }
  if (g->cfg.channels != LAMP_FRAME_CHANNELS || g->cfg.calibration_id != p->calibration_id) {
    return false;
  }
  if (g->mode != LG_AI && g->mode != LG_MANUAL) {
    return false;
  }
  const lg_inputs& in = g->inputs;
  if (!g->output_enable || !g->hand_present || !g->vision_status_seen || !g->frame_active ||
      !in.infrared_hand_present || !in.temperature_ok || !in.supply_ok || !in.led_driver_ok ||
      !in.hardware_interlock_ok) {
    return false;
  }
  if (g->cfg.max_poll_gap_ms == 0u || now - g->last_poll_ms > g->cfg.max_poll_gap_ms) {
    return false;
  }
  const uint32_t lifetime = g->cfg.ticket_lifetime_ms;
  if (lifetime == 0u || now - g->vision_status_ms >= lifetime || now - g->frame_issued_ms >= lifetime) {
    return false;
  }
  return g->run_duration_ms != 0u && now - g->run_started_ms < g->run_duration_ms;
}

static_assert(offsetof(lg_guard, pwm) % 4u == 0u && offsetof(lamp_current_profile, iref) % 4u == 0u,
              "the frame and the currents the copies are compared with lie on word boundaries");

bool same(const lamp_frame_stage& s, const lg_guard* g, const lamp_current_profile* p, uint32_t now) {
  return allowed(g, p, now) && s.session_id == g->session_id && s.calibration_id == p->calibration_id &&
         memcmp(s.pwm, g->pwm, LAMP_FRAME_CHANNELS) == 0 && memcmp(s.iref, p->iref, LAMP_FRAME_CHANNELS) == 0;
}

// One step of the register programme; a failed one fails the staging.
void step(lamp_frame_stage* s, uint32_t now) {
  const programme::state next = programme::step(s->writer, s->reader, static_cast<programme::state>(s->state), s->index,
                                                s->wake_started, expected(*s, s->index), now);
  if (next == programme::FAILED) {
    lamp_frame_stage_abort(s);
  } else {
    s->state = static_cast<lamp_frame_stage_state>(next);
  }
}

}  // namespace

bool lamp_frame_stage_begin(lamp_frame_stage* s, const lg_guard* g, const lamp_current_profile* p, uint32_t now) {
  if (s == nullptr || (s->state != LFS_IDLE && s->state != LFS_DONE) || !allowed(g, p, now)) {
    return false;
  }
  for (uint32_t c = 0; c < LAMP_FRAME_CHANNELS; ++c) {
    if (g->pwm[c] != 0u && p->iref[c] == 0u) {
      return false;  // a level with no current behind it is not a frame this board can show
    }
  }
  lamp_i2c_write_reset(&s->writer);
  lamp_i2c_read_reset(&s->reader);
  memcpy(s->pwm, g->pwm, LAMP_FRAME_CHANNELS);
  memcpy(s->iref, p->iref, LAMP_FRAME_CHANNELS);
  s->session_id = g->session_id;
  s->calibration_id = p->calibration_id;
  s->started = s->last_poll = now;
  s->index = 0;
  s->state = LFS_WRITE_BEGIN;
  return true;
}

void lamp_frame_stage_poll(lamp_frame_stage* s, const lg_guard* g, const lamp_current_profile* p, uint32_t now) {
  if (s == nullptr || s->state == LFS_IDLE || s->state == LFS_FAILED) {
    return;
  }
  if (!same(*s, g, p, now) || now - s->last_poll > programme::kMaxGapMs || now - s->started > programme::kMaxRunMs) {
    lamp_frame_stage_abort(s);
    return;
  }
  s->last_poll = now;
  if (s->state != LFS_DONE) {
    step(s, now);
  }
}

bool lamp_frame_stage_advance(lamp_frame_stage* s, uint32_t now) {
  if (s == nullptr) {
    return false;
  }
  switch (s->state) {
    case LFS_WRITE_WAIT:
    case LFS_READ_WAIT: step(s, now); return true;
    case LFS_WAKE: return !programme::awake(s->wake_started, now);
    default: return false;
  }
}

// The times first: a finished staging is asked about on every diagnostics
// pass long after it stopped being polled, and the frame's comparison is
// the costly part.
bool lamp_frame_stage_done(const lamp_frame_stage* s, const lg_guard* g, const lamp_current_profile* p, uint32_t now) {
  return s != nullptr && s->state == LFS_DONE && now - s->last_poll <= programme::kMaxGapMs &&
         now - s->started <= programme::kMaxRunMs && same(*s, g, p, now);
}

void lamp_frame_stage_abort(lamp_frame_stage* s) {
  if (s == nullptr) {
    return;
  }
  lamp_i2c_write_cancel(&s->writer);
  lamp_i2c_read_cancel(&s->reader);
  s->state = LFS_FAILED;
}
