/*
 * Turns raw ladder readings into debounced key states. pk_classify maps a count onto the first
 * band that contains it. pk_step keeps one candidate key and the time it was first seen, and
 * reports it only once it has held for the settle time. Any invalid or unclassifiable reading
 * wipes the decoder back to its zeroed state.
 */
#include "vacuum_target/src/panel_keys.h"

namespace {

constexpr uint32_t kSettleMs = 20;
constexpr uint32_t kMaxGapMs = 100;

struct band {
  uint16_t low, high;
  pk_key key;
};
// Inclusive, tested in this order; they do not overlap.
constexpr band kBands[] = {
    {3850, 4095, PK_NONE},
    {1900, 2200, PK_PLUS},
    {2650, 2970, PK_MINUS},
    {1530, 1800, PK_BOTH},
};

}  // namespace

void pk_init(pk_decoder* s) {
  if (s != nullptr) {
    *s = pk_decoder{};
  }
}

pk_key pk_classify(uint16_t raw) {
  for (const band& b : kBands) {
    if (raw >= b.low && raw <= b.high) {
      return b.key;
    }
  }
  return PK_INVALID;
}

pk_output pk_step(pk_decoder* s, uint16_t raw, bool valid, uint32_t now) {
  if (s == nullptr) {
    return pk_output{};
  }
  const pk_key k = valid ? pk_classify(raw) : PK_INVALID;
  if (k == PK_INVALID) {
    pk_init(s);
    return pk_output{};
  }
  // Unsigned difference, so the counter's wrap is harmless. A gap restarts the timing even when
  // the key is unchanged: last_ms 1000 and now 1150 give 150, above 100, so candidate_since
  // becomes 1150.
  if (!s->initialized || now - s->last_ms > kMaxGapMs || s->candidate != k) {
    s->candidate = k;
    s->candidate_since = now;
    s->initialized = true;
  }
  s->last_ms = now;
  if (now - s->candidate_since < kSettleMs) {
    return pk_output{};
  }
  // PK_BOTH sets plus and minus together. PK_NONE yields a valid output with neither set.
  return pk_output{true, k == PK_PLUS || k == PK_BOTH, k == PK_MINUS || k == PK_BOTH, k};
}
