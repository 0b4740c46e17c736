#include "lamp_target/include/lamp_dark_init.h"

#include "lamp_control/pca9956b_async_bank.h"
#include "lamp_target/include/lamp_i2c.h"

namespace {

enum dark_state : uint8_t {
  DARK_IDLE = 0,
  DARK_WRITE_BEGIN = 1,
  DARK_WRITE_WAIT = 2,
  DARK_READ_BEGIN = 3,
  DARK_READ_WAIT = 4,
  DARK_WAKE = 5,
  DARK_DONE = 6,
  DARK_FAILED = 7,
};

constexpr uint8_t addr[PCA_BANK_CHIPS] = PCA_BANK_ADDRESSES;
constexpr uint16_t kRegisters = 58;  // MODE1 (0x00) .. IREF23 (0x39)
constexpr uint16_t kSteps = kRegisters * PCA_BANK_CHIPS;
constexpr uint8_t kMode1 = 0x00;
constexpr uint8_t kMode2 = 0x01;
constexpr uint8_t kMode2ReadBack = 0x05;  // its reserved bits read 101
constexpr uint32_t kMaxGapMs = 5;
constexpr uint32_t kMaxRunMs = 500;
constexpr uint32_t kWakeMs = 1;  // more than 1 ms at the 1 ms tick: at least the 500 us the oscillator needs
static_assert(kSteps == 174u, "three chips of 58 registers");

lamp_i2c_write writer;
lamp_i2c_read reader;
dark_state state;
uint32_t last_poll;
uint32_t started;
uint32_t wake_started;
uint16_t index;

}  // namespace

bool lamp_dark_init_begin(uint32_t now) {
  if (state != DARK_IDLE) {
    return false;
  }
  lamp_i2c_write_reset(&writer);
  lamp_i2c_read_reset(&reader);
  last_poll = started = now;
  index = 0;
  state = DARK_WRITE_BEGIN;
  return true;
}

void lamp_dark_init_poll(uint32_t now) {
  if (state == DARK_IDLE || state == DARK_DONE || state == DARK_FAILED) {
    return;
  }
  if (now - last_poll > kMaxGapMs || now - started > kMaxRunMs) {
    lamp_dark_init_abort();
    return;
  }
  last_poll = now;
  const uint8_t chip = addr[index / kRegisters];
  const uint8_t reg = static_cast<uint8_t>(index % kRegisters);

  switch (state) {
    case DARK_WRITE_BEGIN: {
      const uint8_t bytes[2] = {reg, 0x00};
      if (!lamp_i2c_write_start(&writer, chip, bytes, sizeof bytes, now)) {
        lamp_dark_init_abort();
      } else {
        state = DARK_WRITE_WAIT;
      }
      return;
    }
    case DARK_WRITE_WAIT:
      lamp_i2c_write_poll(&writer, now);
      if (writer.state == LIW_FAILED) {
        lamp_dark_init_abort();
      } else if (lamp_i2c_write_done(&writer, now)) {
        state = DARK_READ_BEGIN;
      }
      return;
    case DARK_READ_BEGIN:
      if (!lamp_i2c_read_start(&reader, chip, reg, now)) {
        lamp_dark_init_abort();
      } else {
        state = DARK_READ_WAIT;
      }
      return;
    case DARK_READ_WAIT: {
      lamp_i2c_read_poll(&reader, now);
      uint8_t value = 0;
      // NOLINTNEXTLINE(bugprone-branch-clone): a failed read and a wrong read-back both end the run
      if (reader.state == LIR_FAILED) {
        lamp_dark_init_abort();
      } else if (!lamp_i2c_read_get(&reader, now, &value)) {
        // still on the wire
      } else if (value != (reg == kMode2 ? kMode2ReadBack : 0x00u)) {
        lamp_dark_init_abort();
      } else {
        index = static_cast<uint16_t>(index + 1u);
        if (reg == kMode1) {
          // SLEEP is clear now: the oscillator needs its time before the
          // chip's next register.
          wake_started = now;
          state = DARK_WAKE;
        } else {
          state = index == kSteps ? DARK_DONE : DARK_WRITE_BEGIN;
        }
      }
      return;
    }
    case DARK_WAKE:
      if (now - wake_started > kWakeMs) {
        state = DARK_WRITE_BEGIN;
      }
      return;
    default: return;
  }
}

bool lamp_dark_init_done(void) { return state == DARK_DONE; }

bool lamp_dark_init_failed(void) { return state == DARK_FAILED; }

void lamp_dark_init_abort(void) {
  lamp_i2c_write_cancel(&writer);
  lamp_i2c_read_cancel(&reader);
  state = DARK_FAILED;
}
