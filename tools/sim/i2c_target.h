// A chip on an I2C bus, seen byte by byte: the bus model (the G030's I2C1 or
// the open-drain bus of two GPIO pins) handles the bits, START, STOP and the
// acknowledge, and hands each target what was addressed to it.
#ifndef TOOLS_SIM_I2C_TARGET_H
#define TOOLS_SIM_I2C_TARGET_H

#include <stdint.h>

#include <vector>

namespace sim {

class i2c_target {
 public:
  explicit i2c_target(uint8_t address) : address_(address) {}
  virtual ~i2c_target() = default;
  uint8_t address() const { return address_; }

  // The target answers its address now (false: held in reset, unpowered or
  // absent, so the address byte gets no acknowledge).
  virtual bool responds() { return true; }
  // The target acknowledged its address; `read` is the R/W bit. A repeated
  // START to it calls this again without end().
  virtual void begin(bool read) { (void)read; }
  // A byte the controller wrote; false answers it with no acknowledge.
  virtual bool receive(uint8_t byte) = 0;
  // The next byte the controller reads.
  virtual uint8_t transmit() = 0;
  // A STOP ended the transaction.
  virtual void end() {}

  // Bit level, on the open-drain bus only (a fault a target may model): the
  // target drives SDA low on its own, outside any transfer, while this is
  // true; it is told of every SCL edge.
  virtual bool holds_sda() const { return false; }
  virtual void scl_edge(bool rising) { (void)rising; }

 private:
  uint8_t address_;
};

// The target of `targets` that answers `address` now (the last attached one,
// where several share the address), or null.
inline i2c_target* addressed_target(const std::vector<i2c_target*>& targets, uint8_t address) {
  i2c_target* found = nullptr;
  for (i2c_target* t : targets) {
    if (t->address() == address && t->responds()) {
      found = t;
    }
  }
  return found;
}

}  // namespace sim

#endif
