#include "drill_target/include/drill_click.h"

#include <string.h>

namespace {

constexpr uint8_t kMaxCount = 4;

// Indexed by the release count; the handpiece key has no mode. A pending
// burst never has a count of 0: a record that says so is rejected.
constexpr dc_command kMainCommand[kMaxCount + 1] = {DC_REJECTED, DC_TOGGLE_RUN_REQUEST, DC_REVERSE_REQUEST,
                                                    DC_MODE_REQUEST, DC_REJECTED};
constexpr dc_command kHandpieceCommand[kMaxCount + 1] = {DC_REJECTED, DC_TOGGLE_RUN_REQUEST, DC_REVERSE_REQUEST,
                                                         DC_REJECTED, DC_REJECTED};

// The channel of a usable decoder, or null.
dc_channel* channel_of(dc_decoder* d, dc_source source) {
  if (d == nullptr || d->window_ms == 0u || (source != DC_MAIN_KEY && source != DC_HANDPIECE_KEY)) {
    return nullptr;
  }
  return &d->channel[source];
}

// Unsigned difference: the millisecond count may wrap.
bool window_over(const dc_decoder& d, const dc_channel& c, uint32_t now_ms) {
  return now_ms - c.last_ms >= d.window_ms;
}

}  // namespace

extern "C" {

bool dclick_init(dc_decoder* d, uint32_t window_ms) {
  if (d == nullptr) {
    return false;
  }
  memset(d, 0, sizeof *d);
  if (window_ms < DC_WINDOW_MIN_MS || window_ms > DC_WINDOW_MAX_MS) {
    return false;
  }
  d->window_ms = window_ms;
  return true;
}

void dclick_cancel(dc_decoder* d) {
  if (d != nullptr) {
    memset(d->channel, 0, sizeof d->channel);
  }
}

bool dclick_release(dc_decoder* d, dc_source source, uint32_t now_ms) {
  dc_channel* c = channel_of(d, source);
  if (c == nullptr || (c->pending && window_over(*d, *c, now_ms))) {
    return false;
  }
  c->last_ms = now_ms;
  if (c->count < kMaxCount) {
    ++c->count;
  }
  c->pending = true;
  return true;
}

dc_command dclick_poll(dc_decoder* d, dc_source source, uint32_t now_ms) {
  dc_channel* c = channel_of(d, source);
  if (c == nullptr || !c->pending || !window_over(*d, *c, now_ms)) {
    return DC_NONE;
  }
  const uint8_t count = c->count < kMaxCount ? c->count : kMaxCount;
  *c = dc_channel{};
  return (source == DC_MAIN_KEY ? kMainCommand : kHandpieceCommand)[count];
}

}  // extern "C"
