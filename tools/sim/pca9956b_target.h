// The PCA9956B chip model on a simulated I2C bus, wired to the board: its
// RESET pin (held low: the chip resets and does not acknowledge) and the
// output enable it shares with the other chips (active low). After every
// access of the code under test the chip follows its RESET pin and checks
// that no output is lit; a rule broken (an output lit, an access within
// 500 us of SLEEP clearing) ends the test with sim::fault.
//
// Faults a test injects: `present` false (no acknowledge at all), `nack_at`
// (the nth acknowledge of this chip, counting addresses and written bytes
// from 1, is refused), `corrupt_at` (the nth byte read from it arrives
// inverted), and the chip's own fault table and overtemperature flag.
#ifndef TOOLS_SIM_PCA9956B_TARGET_H
#define TOOLS_SIM_PCA9956B_TARGET_H

#include <stdint.h>

#include "tools/models/pca9956b_chip.h"
#include "tools/sim/i2c_target.h"
#include "tools/sim/stm32_gpio_port.h"

namespace sim {

class stm32g030;

class pca9956b_target : public i2c_target {
 public:
  pca9956b_target(machine& m, uint8_t address, gpio_pin reset_n, gpio_pin oe_n);
  ~pca9956b_target() override;
  pca9956b_target(const pca9956b_target&) = delete;
  pca9956b_target& operator=(const pca9956b_target&) = delete;

  bool responds() override;
  void begin(bool read) override;
  bool receive(uint8_t byte) override;
  uint8_t transmit() override;
  void end() override;

  model::pca9956b_chip chip;
  bool present = true;
  uint32_t nack_at = 0;
  uint32_t corrupt_at = 0;
  uint32_t acks = 0;        // acknowledges given so far
  uint32_t bytes_read = 0;  // bytes the controller read so far

 private:
  void follow_pins();
  void check();
  bool acknowledge();

  machine& m_;
  gpio_pin reset_n_, oe_n_;
  int hook_;
};

// The lamp's three PCA9956B on I2C1 (0x15, 0x19, 0x65) with the bus's
// external pull-ups, RESET on PB9 and output enable on PA7.
struct lamp_pca9956b_bank {
  explicit lamp_pca9956b_bank(stm32g030& chip);
  pca9956b_target chips[3];
  pca9956b_target& at(uint8_t address);
};

}  // namespace sim

#endif
