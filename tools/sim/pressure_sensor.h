// The dust collector's pressure sensor at 0x58: a register pointer set by a
// one-byte write, then reads from the pointer onwards. Register 0x04 starts
// the five-byte measurement frame, which the test scripts.
//
// Fault: a read cut off in the middle of a byte leaves the sensor holding
// SDA low for N more clocks, or for good, whatever it was sending; then it
// lets go and waits for the next START or STOP.
#ifndef TOOLS_SIM_PRESSURE_SENSOR_H
#define TOOLS_SIM_PRESSURE_SENSOR_H

#include <stdint.h>

#include <array>

#include "tools/sim/i2c_target.h"

namespace sim {

class pressure_sensor : public i2c_target {
 public:
  static constexpr uint8_t kFrameRegister = 0x04;

  explicit pressure_sensor(uint8_t address = 0x58) : i2c_target(address) {}

  // Frame bytes 0..2 are a big-endian two's-complement 24-bit count.
  void set_count(int32_t count);

  void begin(bool read) override;
  bool receive(uint8_t byte) override;
  uint8_t transmit() override;

  // A test arms it as it cuts a read off while the sensor drives SDA low:
  // SDA stays low through `clocks` (at least 1) more rising edges of SCL and
  // is let go at the fall after the last of them.
  static constexpr int kForGood = -1;
  void hold_sda(int clocks) { hold_clocks_ = clocks == kForGood ? kForGood : clocks + 1; }
  bool holds_sda() const override { return hold_clocks_ != 0; }
  void scl_edge(bool rising) override;

  std::array<uint8_t, 256> registers{};
  uint8_t pointer = 0;
  uint32_t frame_reads = 0;  // read transfers that started at register 0x04

 private:
  bool pointer_expected_ = false;
  int hold_clocks_ = 0;  // rising edges still to hold SDA through, plus one; kForGood
};

}  // namespace sim

#endif
