#include "lamp_target/include/lamp_driver_diagnostics.h"

#include "lamp_target/include/lamp_i2c.h"

namespace {

lamp_i2c_read reader;  // its address is the bus owner token and the callbacks' context
pca_async_bank bank;
bool paused;
pca_async_snapshot discarded;  // a freshness test's copy, kept off the stack

lamp_i2c_read* of(void* ctx) { return static_cast<lamp_i2c_read*>(ctx); }
bool begin(void* ctx, uint8_t address, uint8_t reg, uint32_t now) {
  return lamp_i2c_read_start(of(ctx), address, reg, now);
}
void poll(void* ctx, uint32_t now) { lamp_i2c_read_poll(of(ctx), now); }
bool take(void* ctx, uint32_t now, uint8_t* value) { return lamp_i2c_read_get(of(ctx), now, value); }
bool failed(void* ctx) { return of(ctx)->state == LIR_FAILED; }
void cancel(void* ctx) { lamp_i2c_read_cancel(of(ctx)); }

constexpr pca_async_ops ops = {begin, poll, take, failed, cancel};

// The bank between two reads, the reader done and the bus free.
bool at_rest() { return !bank.pending && reader.state == LIR_DONE && lamp_i2c_owner_idle(); }

}  // namespace

bool lamp_driver_diagnostics_init(const uint32_t* eligible, uint32_t now) {
  if (reader.bound) {
    return false;
  }
  lamp_i2c_read_reset(&reader);
  return pca_async_init(&bank, &reader, ops, eligible, now);
}

void lamp_driver_diagnostics_poll(uint32_t now) {
  if (!paused) {
    pca_async_poll(&bank, now);
  }
}

bool lamp_driver_diagnostics_get(uint32_t now, pca_async_snapshot* out) {
  return !paused && pca_async_get(&bank, now, out);
}

bool lamp_driver_diagnostics_failed(void) { return bank.failed; }

void lamp_driver_diagnostics_abort(void) {
  lamp_i2c_read_cancel(&reader);
  bank.valid = false;
  bank.failed = true;
}

bool lamp_driver_diagnostics_pause(uint32_t now) {
  if (paused || bank.pending || !lamp_i2c_owner_idle() || reader.state != LIR_DONE ||
      !pca_async_get(&bank, now, &discarded)) {
    return false;
  }
  paused = true;
  bank.valid = false;
  lamp_i2c_read_cancel(&reader);  // done: this only drops its value
  return true;
}

bool lamp_driver_diagnostics_resume(uint32_t now) {
  if (!paused || !bank.bound || bank.failed || !at_rest()) {
    return false;
  }
  // The time spent paused counts against neither the poll gap nor the cycle.
  bank.valid = false;
  bank.reads = 0;
  bank.first_read = now;
  bank.last_poll = now;
  paused = false;
  return true;
}
