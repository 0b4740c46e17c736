#include "lamp_target/src/lamp_register_programme.h"

namespace lamp_register_programme {

namespace {

constexpr uint8_t addr[PCA_BANK_CHIPS] = PCA_BANK_ADDRESSES;
constexpr uint8_t kMode1 = 0x00;
constexpr uint8_t kMode2 = 0x01;
constexpr uint8_t kMode2ReadBack = 0x05;  // its reserved bits read 101

}  // namespace

uint8_t chip_of(uint16_t index) { return addr[index / kRegisters]; }

state step(lamp_i2c_write& writer, lamp_i2c_read& reader, state s, uint16_t& index, uint32_t& wake_started,
           uint8_t value, uint32_t now) {
  const uint8_t chip = chip_of(index);
  const uint8_t reg = register_of(index);
  switch (s) {
    case WRITE_BEGIN: {
      const uint8_t bytes[2] = {reg, value};
      return lamp_i2c_write_start(&writer, chip, bytes, sizeof bytes, now) ? WRITE_WAIT : FAILED;
    }
    case WRITE_WAIT:
      lamp_i2c_write_poll(&writer, now);
      if (writer.state == LIW_FAILED) {
        return FAILED;
      }
      return lamp_i2c_write_done(&writer, now) ? READ_BEGIN : WRITE_WAIT;
    case READ_BEGIN: return lamp_i2c_read_start(&reader, chip, reg, now) ? READ_WAIT : FAILED;
    case READ_WAIT: {
      lamp_i2c_read_poll(&reader, now);
      uint8_t got = 0;
      if (reader.state == LIR_FAILED) {
        return FAILED;
      }
      if (!lamp_i2c_read_get(&reader, now, &got)) {
        return READ_WAIT;  // still on the wire
      }
      if (got != (reg == kMode2 ? kMode2ReadBack : value)) {
        return FAILED;
      }
      index = static_cast<uint16_t>(index + 1u);
      if (reg == kMode1) {
        // SLEEP is clear now: the oscillator needs its time before the
        // chip's next register.
        wake_started = now;
        return WAKE;
      }
      return index == kSteps ? DONE : WRITE_BEGIN;
    }
    case WAKE: return awake(wake_started, now) ? WRITE_BEGIN : WAKE;
    default: return s;
  }
}

}  // namespace lamp_register_programme
