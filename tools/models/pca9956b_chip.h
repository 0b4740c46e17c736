// One PCA9956B LED driver as its bus and pins see it: the register file
// MODE1..EFLAG5 with the control byte's auto-increment flag (bit 7) and the
// MODE1 auto-increment ranges, PWMALL and IREFALL fanned out to the 24
// outputs, MODE2 reading (v & 0xF8) | 0x05 with the live overtemperature and
// error bits, EFLAG0..EFLAG5 from a fault table the test sets, the RESET pin
// (held low: every register to its reset value, SLEEP set, no acknowledge)
// and the state of each output.
//
// Rules a driver must keep are recorded in `violation` (the first one
// broken): no access within 500 us of SLEEP clearing other than reading
// MODE1 back (only checked when `timed`), and no output lit while the test
// has not allowed it (`lit` with the board's output enable).
//
// Freestanding (no heap, no library) so that cross-checks can run it on the
// target CPUs as well. Whole transactions (`write`, `read`) serve the drivers'
// callback tables; the byte-level calls serve a simulated I2C bus.
#ifndef TOOLS_MODELS_PCA9956B_CHIP_H
#define TOOLS_MODELS_PCA9956B_CHIP_H

#include <stddef.h>
#include <stdint.h>

namespace model {

struct pca9956b_chip {
  static constexpr uint8_t kRegisters = 0x47;  // MODE1 .. EFLAG5
  static constexpr uint8_t kOutputs = 24;
  static constexpr uint8_t kMode1 = 0x00, kMode2 = 0x01, kLedout0 = 0x02, kGrppwm = 0x08, kPwm0 = 0x0A, kIref0 = 0x22,
                           kPwmAll = 0x3F, kIrefAll = 0x40, kEflag0 = 0x41;
  static constexpr uint8_t kSleep = 0x10;       // MODE1
  static constexpr uint8_t kMode1Reset = 0x91;  // auto-increment flag, SLEEP, ALLCALL
  static constexpr uint32_t kWakeUs = 500;

  uint8_t address;
  uint8_t regs[kRegisters];
  bool overtemperature;  // set by the test; MODE2 bit 7

  // Time in microseconds, advanced by the owner; the wake rule is checked
  // only when `timed` is set.
  bool timed;
  uint64_t now_us;
  uint64_t woke_us;  // SLEEP last cleared
  bool waking;       // SLEEP cleared less than 500 us ago (as of the last access)

  bool in_reset;  // RESET pin held low
  const char* violation;

  // Transaction state.
  bool pointer_set;  // the control byte of this write has been received
  bool auto_increment;
  uint8_t pointer;

  // Power-on: every register to its reset value, faults cleared, untimed;
  // the address stays.
  void reset();
  // The RESET pin: low resets and holds the chip; high releases it.
  void set_reset_pin(bool high);

  // ---- byte level, for a bus model. begin() is false when the chip does
  // not acknowledge its address.
  bool begin(bool read);
  bool receive(uint8_t byte);
  uint8_t transmit();
  void end();

  // ---- whole transactions: one write of a control byte and data; one
  // single-register read. False when the chip does not acknowledge.
  bool write(const uint8_t* bytes, size_t length);
  bool read(uint8_t reg, uint8_t* value);

  // An output's error code as EFLAGn report it: 0 none, 1 short, 2 open, 3
  // invalid.
  void set_fault(size_t output, uint8_t code);

  // ---- state
  uint8_t value(uint8_t reg) const;  // as a read returns it
  uint8_t mode2() const;
  bool sleeping() const { return (regs[kMode1] & kSleep) != 0u; }
  uint8_t pwm(size_t output) const { return regs[kPwm0 + output]; }
  uint8_t iref(size_t output) const { return regs[kIref0 + output]; }
  uint8_t ledout_code(size_t output) const { return (regs[kLedout0 + output / 4u] >> (2u * (output % 4u))) & 3u; }
  // The output would light with the board's output enable (active low) at
  // `oe_low`.
  bool lit(size_t output, bool oe_low) const;
  bool any_lit(bool oe_low) const;
  // Records a lit output as a violation; true when none is lit.
  bool check_dark(bool oe_low);

 private:
  void store(uint8_t reg, uint8_t v);
  void advance();
  void violate(const char* why);
  bool check_wake(uint8_t reg, bool reading);
};

}  // namespace model

#endif
