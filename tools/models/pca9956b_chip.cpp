/*
 * Models one PCA9956B as its bus sees it. `begin`, `receive`, `transmit` and `end` handle a
 * transaction byte by byte, and `write` and `read` wrap them into whole transactions. The first
 * byte after a write start sets the register pointer and the auto-increment flag, and later bytes
 * go through `store`, which fans PWMALL and IREFALL out to every output and watches MODE1 for
 * SLEEP clearing. Each access is checked against the wake window, and `lit` combines LEDOUT, PWM,
 * IREF, GRPPWM, sleep, reset and the board's output enable.
 */
#include "tools/models/pca9956b_chip.h"

namespace model {

namespace {

constexpr uint8_t kAutoIncrementFlag = 0x80;
constexpr uint8_t kOvertemperature = 0x80;  // MODE2
constexpr uint8_t kError = 0x40;            // MODE2

// The next register of an auto-increment run: MODE1 AI1:AI0 choose the
// range and where it rolls over.
uint8_t next_register(uint8_t mode1, uint8_t reg) {
  // AI1:AI0 are MODE1 bits 6:5. Case 1 cycles PWM0..PWM23 (0x0A..0x21) and case 3 cycles
  // GRPPWM..PWM23 (0x08..0x21); in either case a pointer outside the range jumps to its start.
  switch ((mode1 >> 5) & 3u) {
    case 0: return reg >= 0x3Eu ? 0x00u : static_cast<uint8_t>(reg + 1u);
    case 1: return (reg >= 0x21u || reg < 0x0Au) ? 0x0Au : static_cast<uint8_t>(reg + 1u);
    case 2: return reg >= 0x39u ? 0x00u : static_cast<uint8_t>(reg + 1u);
    default: return (reg >= 0x21u || reg < 0x08u) ? 0x08u : static_cast<uint8_t>(reg + 1u);
  }
}

}  // namespace

void pca9956b_chip::reset() {
  // The assignment zeroes every field, including the EFLAG registers and `timed`, so the address
  // is saved before it and restored after.
  const uint8_t a = address;
  *this = pca9956b_chip{};
  address = a;
  // Pulsing the pin low and then releasing it loads the reset values and leaves the chip
  // acknowledging again.
  set_reset_pin(false);
  in_reset = false;
}

void pca9956b_chip::set_reset_pin(bool high) {
  in_reset = !high;
  if (high) {
    return;
  }
  for (uint8_t r = 0; r < kEflag0; ++r) {
    regs[r] = 0;  // the error flags stand for the LEDs and stay
  }
  regs[kMode1] = kMode1Reset;
  regs[kMode2] = 0x05;
  for (uint8_t k = 0; k < 6; ++k) {
    // 0xAA gives each of a register's four 2-bit fields code 2, so every output follows its own
    // PWM register.
    regs[kLedout0 + k] = 0xAA;
  }
  regs[kGrppwm] = 0xFF;
  // The wake window and the transaction pointer are forgotten along with the registers.
  waking = false;
  pointer_set = false;
  pointer = 0;
}

void pca9956b_chip::violate(const char* why) {
  if (violation == nullptr) {
    violation = why;
  }
}

// Within 500 us of SLEEP clearing only MODE1 may be addressed, and only to
// be read back.
bool pca9956b_chip::check_wake(uint8_t reg, bool reading) {
  if (!timed || !waking) {
    return true;
  }
  // The window closes lazily: `waking` is cleared by the first access made 500 us or more after
  // SLEEP cleared.
  if (now_us - woke_us >= kWakeUs) {
    waking = false;
    return true;
  }
  if (reg == kMode1 && reading) {
    return true;
  }
  violate("access within 500 us of SLEEP clearing");
  return false;
}

void pca9956b_chip::set_fault(size_t output, uint8_t code) {
  // Four outputs share one EFLAG register, two bits each; output 5 lands in EFLAG1 bits 3:2. The
  // code is masked to two bits.
  uint8_t& eflag = regs[kEflag0 + output / 4u];
  const unsigned shift = 2u * (output % 4u);
  eflag = static_cast<uint8_t>((eflag & ~(3u << shift)) | (code & 3u) << shift);
}

uint8_t pca9956b_chip::mode2() const {
  bool error = false;
  for (uint8_t r = kEflag0; r < kRegisters; ++r) {
    error = error || regs[r] != 0u;
  }
  // Bits 2:0 always read 101, and bit 6 is set while any EFLAG register is non-zero.
  return static_cast<uint8_t>((regs[kMode2] & 0xF8u) | 0x05u | (overtemperature ? kOvertemperature : 0u) |
                              (error ? kError : 0u));
}

uint8_t pca9956b_chip::value(uint8_t reg) const {
  if (reg == kMode2) {
    return mode2();
  }
  return reg < kRegisters ? regs[reg] : 0u;  // PWMALL and IREFALL read 0
}

void pca9956b_chip::store(uint8_t reg, uint8_t v) {
  if (reg == kPwmAll || reg == kIrefAll) {
    for (uint8_t n = 0; n < kOutputs; ++n) {
      regs[(reg == kPwmAll ? kPwm0 : kIref0) + n] = v;
    }
  } else if (reg == kMode1) {
    const bool was_sleeping = sleeping();
    // MODE1 bit 7 mirrors the auto-increment flag of the last control byte, so a data write keeps
    // it and replaces only bits 6:0.
    regs[kMode1] = static_cast<uint8_t>((regs[kMode1] & kAutoIncrementFlag) | (v & 0x7Fu));
    // Only a set-to-clear change of SLEEP opens the wake window.
    if (was_sleeping && !sleeping()) {
      woke_us = now_us;
      waking = true;
    }
  } else if (reg < kEflag0) {
    regs[reg] = v;
  }  // EFLAGn are read-only
}

void pca9956b_chip::advance() {
  if (auto_increment) {
    // Without the flag the pointer stays put, so every data byte lands in the same register.
    pointer = next_register(regs[kMode1], pointer);
  }
}

bool pca9956b_chip::begin(bool read_bit) {
  if (in_reset) {
    return false;
  }
  // A write start makes the next byte a control byte again; a repeated start for a read keeps the
  // pointer the write set.
  if (!read_bit) {
    pointer_set = false;
  }
  return true;
}

bool pca9956b_chip::receive(uint8_t byte) {
  if (!pointer_set) {
    pointer_set = true;
    // Example: 0x8A turns auto-increment on and points at 0x0A, PWM0.
    auto_increment = (byte & kAutoIncrementFlag) != 0u;
    pointer = byte & 0x7Fu;
    regs[kMode1] = static_cast<uint8_t>((regs[kMode1] & 0x7Fu) | (byte & kAutoIncrementFlag));
    check_wake(pointer, true);  // setting the pointer to read MODE1 back
    return true;
  }
  // A write inside the wake window is recorded as a violation and is still stored.
  check_wake(pointer, false);
  store(pointer, byte);
  advance();
  return true;
}

uint8_t pca9956b_chip::transmit() {
  check_wake(pointer, true);
  const uint8_t v = value(pointer);
  advance();
  return v;
}

void pca9956b_chip::end() { pointer_set = false; }

bool pca9956b_chip::write(const uint8_t* bytes, size_t length) {
  if (!begin(false)) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    receive(bytes[i]);
  }
  end();
  return true;
}

bool pca9956b_chip::read(uint8_t reg, uint8_t* out) {
  if (!begin(false)) {
    return false;
  }
  receive(reg);
  // Repeated start for the read: the pointer set by the control byte is kept.
  begin(true);
  *out = transmit();
  end();
  return true;
}

bool pca9956b_chip::lit(size_t output, bool oe_low) const {
  const uint8_t code = ledout_code(output);
  // LEDOUT code 0 is off whatever the PWM, and a zero IREF means no current.
  if (in_reset || sleeping() || !oe_low || code == 0u || iref(output) == 0u) {
    return false;
  }
  // Code 1 is fully on regardless of PWM; code 2 needs a non-zero PWM; code 3 also needs GRPPWM
  // non-zero.
  return code == 1u || (pwm(output) != 0u && (code == 2u || regs[kGrppwm] != 0u));
}

bool pca9956b_chip::any_lit(bool oe_low) const {
  for (size_t n = 0; n < kOutputs; ++n) {
    if (lit(n, oe_low)) {
      return true;
    }
  }
  return false;
}

bool pca9956b_chip::check_dark(bool oe_low) {
  if (any_lit(oe_low)) {
    violate("an output lit");
    return false;
  }
  return true;
}

}  // namespace model
