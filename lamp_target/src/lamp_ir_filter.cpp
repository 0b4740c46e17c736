#include "lamp_target/include/lamp_ir_filter.h"

bool lamp_ir_filter_update(lamp_ir_filter* f, bool available, bool high, uint32_t now) {
  if (f == nullptr) {
    return false;
  }
  // Every sample, high or not, moves the time of the last one.
  const bool late = f->sample_seen && now - f->last_ms > LAMP_IR_MAX_SAMPLE_GAP_MS;
  f->last_ms = now;
  f->sample_seen = true;
  if (!available || !high) {
    f->high_seen = false;
    return false;
  }
  if (late || !f->high_seen) {
    f->high_since_ms = now;
    f->high_seen = true;
    return false;
  }
  return now - f->high_since_ms >= LAMP_IR_ASSERT_MS;
}
