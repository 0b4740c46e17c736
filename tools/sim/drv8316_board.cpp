/*
 * Puts the DRV8316 chip model on an SPI bus as its peer: every word is checked against nSLEEP,
 * chip select, pin routing and bus mode before the chip sees it. Both pin listeners and each SPI
 * call refresh the cached nSLEEP level, so a falling nSLEEP resets the chip whichever path notices
 * it first.
 */
#include "tools/sim/drv8316_board.h"

namespace sim {

namespace {
constexpr uint32_t kMode1Msb = 0x0081u;    // CR1 CPOL, CPHA, LSBFIRST
constexpr uint32_t kModeWanted = 0x0001u;  // CPHA only
constexpr uint32_t kDataSize = 0x0F00u;    // CR2 DS
}  // namespace

drv8316_board::drv8316_board(stm32_spi& spi, const wiring& w) : w_(w) {
  spi.attach(*this);
  w_.cs.port->add_listener([this] { pins_changed(); });
  w_.nsleep.port->add_listener([this] { pins_changed(); });
  set_fault(false);
}

void drv8316_board::pins_changed() {
  const bool high = w_.nsleep.level();
  if (nsleep_high_ && !high) {
    chip.power_on_reset();
  }
  nsleep_high_ = high;
  if (w_.cs.level()) {
    selected_ = false;
  }
}

void drv8316_board::set_fault(bool active) {
  w_.nfault.port->set_board(w_.nfault.number, active ? stm32_gpio::board::drive_low : stm32_gpio::board::pull_high);
}

void drv8316_board::word_started() {
  pins_changed();
  selected_ = !w_.cs.level();
}

uint16_t drv8316_board::exchange(uint16_t word, uint32_t cr1, uint32_t cr2) {
  pins_changed();
  const bool routed = w_.sck.routed(w_.alternate) && w_.miso.routed(w_.alternate) && w_.mosi.routed(w_.alternate);
  // Of CPOL, CPHA and LSBFIRST only CPHA may be set, and all four DS bits must be set for 16-bit
  // words.
  if (!nsleep_high_ || !selected_ || !routed || (cr1 & kMode1Msb) != kModeWanted || (cr2 & kDataSize) != kDataSize) {
    ++ignored_;
    return 0;
  }
  return chip.exchange(word);
}

}  // namespace sim
