/*
 * Runs the ageing state machine. pv_begin puts a read into PV_PENDING. pv_complete settles it as
 * fresh, timed out or rejected. pv_tick is called on every loop pass; it expires a fresh reading
 * or times out a pending read. Every path out of PV_FRESH goes through invalidate, so the stored
 * reading stays zero in every other state.
 */
#include "vacuum_target/src/pressure_age.h"

static_assert(sizeof(pv_state) == 1, "one-byte state");

namespace {

// The largest positive int32_t, the upper bound for both limits.
constexpr uint32_t kMaxLimitMs = 0x7FFFFFFFu;

// A reader never sees an old value as current: leaving PV_FRESH zeroes it.
void invalidate(pv_tracker& t, pv_state state) {
  t.reading = xp_reading{};
  t.state = state;
}

bool usable(const pv_tracker* t) { return t != nullptr && t->state != PV_UNCONFIGURED; }

}  // namespace

bool pv_init(pv_tracker* tracker, uint32_t max_age_ms, uint32_t timeout_ms) {
  if (tracker == nullptr) {
    return false;
  }
  *tracker = pv_tracker{};
  tracker->max_age_ms = max_age_ms;
  tracker->timeout_ms = timeout_ms;
  if (max_age_ms == 0u || max_age_ms > kMaxLimitMs || timeout_ms == 0u || timeout_ms > kMaxLimitMs) {
    invalidate(*tracker, PV_UNCONFIGURED);
    return false;
  }
  return true;
}

void pv_begin(pv_tracker* tracker, uint32_t now_ms) {
  if (!usable(tracker)) {
    return;
  }
  invalidate(*tracker, PV_PENDING);
  tracker->started_ms = now_ms;
}

void pv_complete(pv_tracker* tracker, const xp_reading* reading, uint32_t now_ms) {
  if (!usable(tracker)) {
    return;
  }
  pv_tracker& t = *tracker;
  // A completion with no read pending is rejected rather than accepted. This includes a read that
  // pv_tick has already turned into PV_TIMEOUT.
  if (t.state != PV_PENDING) {
    invalidate(t, PV_REJECTED);
    return;
  }
  t.completed_ms = now_ms;
  // Time is checked before validity, so even a valid reading that arrives late counts as a
  // timeout. With a 100 ms timeout, started 250 and completed 360 give 110, so the state becomes
  // PV_TIMEOUT.
  if (now_ms - t.started_ms >= t.timeout_ms) {
    invalidate(t, PV_TIMEOUT);
  } else if (reading == nullptr || !reading->valid) {
    invalidate(t, PV_REJECTED);
  } else {
    t.reading = *reading;
    t.reading.stale = false;
    t.state = PV_FRESH;
  }
}

bool pv_tick(pv_tracker* tracker, uint32_t now_ms) {
  if (!usable(tracker)) {
    return false;
  }
  pv_tracker& t = *tracker;
  if (t.state == PV_FRESH && now_ms - t.completed_ms >= t.max_age_ms) {
    invalidate(t, PV_EXPIRED);
    return true;
  }
  if (t.state == PV_PENDING && now_ms - t.started_ms >= t.timeout_ms) {
    invalidate(t, PV_TIMEOUT);
    return true;
  }
  return false;
}
