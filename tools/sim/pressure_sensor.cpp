#include "tools/sim/pressure_sensor.h"

namespace sim {

void pressure_sensor::set_count(int32_t count) {
  const uint32_t c = static_cast<uint32_t>(count) & 0xFFFFFFu;
  registers[kFrameRegister] = static_cast<uint8_t>(c >> 16);
  registers[kFrameRegister + 1] = static_cast<uint8_t>(c >> 8);
  registers[kFrameRegister + 2] = static_cast<uint8_t>(c);
}

void pressure_sensor::begin(bool read) {
  pointer_expected_ = !read;
  if (read && pointer == kFrameRegister) {
    ++frame_reads;
  }
}

bool pressure_sensor::receive(uint8_t byte) {
  if (pointer_expected_) {
    pointer = byte;
    pointer_expected_ = false;
  } else {
    registers[pointer++] = byte;
  }
  return true;
}

uint8_t pressure_sensor::transmit() { return registers[pointer++]; }

// Counts the rising edges down to the last one, then lets SDA go when SCL
// falls after it, as a target changes SDA only while SCL is low.
void pressure_sensor::scl_edge(bool rising) {
  if (rising ? hold_clocks_ > 1 : hold_clocks_ == 1) {
    --hold_clocks_;
  }
}

}  // namespace sim
