// The write-and-read-back programme that dark initialisation and frame
// staging both run over the lamp's three PCA9956B: 174 steps, chip by chip
// in address order and within a chip MODE1 (0x00) to IREF23 (0x39), each a
// two-byte register write followed by a one-register read that must return
// the written value (MODE2 reads 0x05 whatever was written), with a wake
// pause after each chip's MODE1. The owner keeps the state, checks its own
// time limits and chooses each step's value; one call advances one state.
#ifndef LAMP_TARGET_LAMP_REGISTER_PROGRAMME_H
#define LAMP_TARGET_LAMP_REGISTER_PROGRAMME_H

#include <stdint.h>

#include "lamp_control/pca9956b_async_bank.h"
#include "lamp_target/include/lamp_i2c.h"

namespace lamp_register_programme {

// The owners' state enumerations take these numbers.
enum state : uint8_t {
  IDLE = 0,
  WRITE_BEGIN = 1,
  WRITE_WAIT = 2,
  READ_BEGIN = 3,
  READ_WAIT = 4,
  WAKE = 5,
  DONE = 6,
  FAILED = 7,
};

constexpr uint16_t kRegisters = 58;  // MODE1 (0x00) .. IREF23 (0x39)
constexpr uint16_t kSteps = kRegisters * PCA_BANK_CHIPS;
constexpr uint32_t kMaxGapMs = 5;
constexpr uint32_t kMaxRunMs = 500;
constexpr uint32_t kWakeMs = 1;  // more than 1 ms at the 1 ms tick: at least the 500 us the oscillator needs
static_assert(kSteps == 174u, "three chips of 58 registers");

uint8_t chip_of(uint16_t index);
inline uint8_t register_of(uint16_t index) { return static_cast<uint8_t>(index % kRegisters); }
// The wake pause that began at `wake_started` is over.
inline bool awake(uint32_t wake_started, uint32_t now) { return now - wake_started > kWakeMs; }

// One state step of the programme at `index` with the step's `value`.
// FAILED on a refused start, a failed transfer or a wrong read-back: the
// owner then cancels both transactions.
state step(lamp_i2c_write& writer, lamp_i2c_read& reader, state s, uint16_t& index, uint32_t& wake_started,
           uint8_t value, uint32_t now);

}  // namespace lamp_register_programme

#endif
