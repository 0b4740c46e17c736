// Pressure ageing: tracks one reading through pending, fresh, expired,
// rejected and timed-out states so that a reader can tell whether the value
// is recent. Ages are unsigned differences of the millisecond counter, so
// the counter's wrap is harmless.
#ifndef VACUUM_TARGET_PRESSURE_AGE_H
#define VACUUM_TARGET_PRESSURE_AGE_H

#include <stdbool.h>
#include <stdint.h>

#include "vacuum_target/src/pressure_decode.h"

enum pv_state : uint8_t {
  PV_EMPTY = 0,         // nothing read yet
  PV_PENDING = 1,       // read begun
  PV_FRESH = 2,         // valid reading younger than max_age_ms
  PV_EXPIRED = 3,       // fresh reading aged out
  PV_REJECTED = 4,      // invalid reading, or a completion without a pending read
  PV_TIMEOUT = 5,       // the read took timeout_ms or longer
  PV_UNCONFIGURED = 6,  // bad configuration: every call but pv_init is ignored
};

struct pv_tracker {
  xp_reading reading;     // zero in every state but PV_FRESH
  uint32_t started_ms;    // last pv_begin
  uint32_t completed_ms;  // last completion of a pending read
  uint32_t max_age_ms;
  uint32_t timeout_ms;
  pv_state state;
};

// Both limits must lie within 1..2147483647 ms; otherwise the tracker is
// left PV_UNCONFIGURED and false returned. A null tracker is ignored by
// every call (false where a result is due).
bool pv_init(pv_tracker* tracker, uint32_t max_age_ms, uint32_t timeout_ms);
void pv_begin(pv_tracker* tracker, uint32_t now_ms);
// `reading` may be null (a read that produced nothing).
void pv_complete(pv_tracker* tracker, const xp_reading* reading, uint32_t now_ms);
// True when it changed the state: a fresh reading expired or a pending read
// timed out.
bool pv_tick(pv_tracker* tracker, uint32_t now_ms);

#endif
