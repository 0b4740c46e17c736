/*
 * Provides the public entry points for a bus driven by callbacks. Each call wraps the si_bus in
 * callback_lines and runs one si_master transaction over it. The outcome lands in the bus's
 * status, started and polls fields.
 */
#include "vacuum_target/src/soft_i2c.h"

#include "vacuum_target/src/soft_i2c_master.h"

namespace {

// The lines as the bus's callbacks reach them.
struct callback_lines {
  const si_bus* b;
  // A single missing callback makes begin refuse the transaction with SI_ARGUMENT before any line
  // is touched.
  bool usable() const {
    return b->scl != nullptr && b->sda != nullptr && b->read_scl != nullptr && b->read_sda != nullptr &&
           b->ticks != nullptr;
  }
  void scl(bool release) const { b->scl(b->ctx, release); }
  void sda(bool release) const { b->sda(b->ctx, release); }
  bool read_scl() const { return b->read_scl(b->ctx); }
  bool read_sda() const { return b->read_sda(b->ctx); }
  uint16_t ticks() const { return b->ticks(b->ctx); }
};

}  // namespace

bool si_write(si_bus* b, uint8_t addr, const uint8_t* data, size_t n) {
  return b != nullptr && si_master<callback_lines>(b, callback_lines{b}).write(addr, data, n);
}

bool si_read_register(si_bus* b, uint8_t addr, uint8_t reg, uint8_t* out, size_t n) {
  if (b == nullptr) {
    // A null bus has no status to set, so only the buffer is cleared, and only when n is at most
    // 17.
    si_clear(out, n);
    return false;
  }
  return si_master<callback_lines>(b, callback_lines{b}).read_register(addr, reg, out, n);
}
