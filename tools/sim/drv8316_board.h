// The DRV8316 gate driver on a simulated board: the chip model of
// tools/models on an SPI bus, with its chip select, nSLEEP and nFAULT pins.
//
// The chip answers a word only while awake (nSLEEP high), selected for the
// whole word (chip select low from before the first clock to after the
// last), with the bus in mode 1, 16 bits, MSB first, and its clock and data
// pins routed to the SPI; otherwise it stays silent (the master reads 0) and
// ignores the word. Going to sleep loses its registers, as a power-on reset
// does. nFAULT is open drain with the board's pull-up: low while the test
// raises a fault, high otherwise.
#ifndef TOOLS_SIM_DRV8316_BOARD_H
#define TOOLS_SIM_DRV8316_BOARD_H

#include <stdint.h>

#include "tools/models/drv8316_model.h"
#include "tools/sim/stm32_gpio_port.h"
#include "tools/sim/stm32_spi.h"

namespace sim {

class drv8316_board : public spi_peer {
 public:
  struct wiring {
    gpio_pin cs, nsleep, nfault;
    gpio_pin sck, miso, mosi;
    unsigned alternate;  // the SPI's alternate function on sck, miso, mosi
  };
  drv8316_board(stm32_spi& spi, const wiring& w);

  void word_started() override;
  uint16_t exchange(uint16_t word, uint32_t cr1, uint32_t cr2) override;

  // The driver reports a fault on nFAULT.
  void set_fault(bool active);
  bool awake() const { return nsleep_high_; }
  uint32_t ignored_words() const { return ignored_; }

  model::drv8316_model chip;

 private:
  void pins_changed();
  wiring w_;
  bool nsleep_high_ = false;
  bool selected_ = false;  // chip select stayed low since the word started
  uint32_t ignored_ = 0;
};

}  // namespace sim

#endif
