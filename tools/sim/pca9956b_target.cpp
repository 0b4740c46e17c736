/*
 * Wraps the chip model as a bus target. Each bus callback, and the hook run at every access of the
 * code under test, first brings the model's microsecond clock and reset state up to date from the
 * machine and the RESET pin. It then lets the chip act and checks its rules against the output
 * enable pin. The bank builds three such targets that share one RESET pin and one enable pin.
 */
#include "tools/sim/pca9956b_target.h"

#include "tools/sim/stm32g030_chip.h"

namespace sim {

pca9956b_target::pca9956b_target(machine& m, uint8_t address, gpio_pin reset_n, gpio_pin oe_n)
    : i2c_target(address), m_(m), reset_n_(reset_n), oe_n_(oe_n) {
  chip.address = address;
  chip.reset();
  chip.timed = true;
  follow_pins();
  hook_ = m_.add_hook([this](access&) {
    follow_pins();
    check();
  });
}

pca9956b_target::~pca9956b_target() { m_.remove_hook(hook_); }

void pca9956b_target::follow_pins() {
  chip.now_us = m_.now() * 1000000u / m_.core_hz();
  const bool released = reset_n_.level();
  // A low pin always reasserts reset; a high pin is passed on only while the chip is still in
  // reset.
  if (!released || chip.in_reset) {
    chip.set_reset_pin(released);
  }
}

void pca9956b_target::check() {
  chip.check_dark(!oe_n_.level());
  if (chip.violation != nullptr) {
    m_.fault("PCA9956B at " + hex32(address()) + ": " + chip.violation);
  }
}

// acks counts from 1, so nack_at 0 refuses no acknowledge.
bool pca9956b_target::acknowledge() { return ++acks != nack_at; }

bool pca9956b_target::responds() {
  follow_pins();
  // Short-circuit order: the address acknowledge is counted only when the chip is present and out
  // of reset.
  return present && !chip.in_reset && acknowledge();
}

void pca9956b_target::begin(bool read) {
  follow_pins();
  chip.begin(read);
  check();
}

bool pca9956b_target::receive(uint8_t byte) {
  follow_pins();
  if (!acknowledge()) {
    return false;
  }
  chip.receive(byte);
  check();
  return true;
}

uint8_t pca9956b_target::transmit() {
  follow_pins();
  uint8_t v = chip.transmit();
  check();
  if (++bytes_read == corrupt_at) {
    v = static_cast<uint8_t>(~v);
  }
  return v;
}

void pca9956b_target::end() { chip.end(); }

lamp_pca9956b_bank::lamp_pca9956b_bank(stm32g030& mcu)
    : chips{{mcu, 0x15, {&mcu.gpiob, 9}, {&mcu.gpioa, 7}},
            {mcu, 0x19, {&mcu.gpiob, 9}, {&mcu.gpioa, 7}},
            {mcu, 0x65, {&mcu.gpiob, 9}, {&mcu.gpioa, 7}}} {
  mcu.gpiob.set_board(6, stm32_gpio::board::pull_high);
  mcu.gpiob.set_board(7, stm32_gpio::board::pull_high);
  for (pca9956b_target& c : chips) {
    mcu.i2c1.attach(c);
  }
}

pca9956b_target& lamp_pca9956b_bank::at(uint8_t address) {
  for (pca9956b_target& c : chips) {
    if (c.address() == address) {
      return c;
    }
  }
  throw fault("no PCA9956B at " + hex32(address));
}

}  // namespace sim
