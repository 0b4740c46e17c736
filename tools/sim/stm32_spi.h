// STM32G4 SPI as a polled master on the layout of stm32g431.h, clocked at the
// machine's core clock (the drill runs APB1 undivided).
//
// Modelled: a word written to DR with SPE and MSTR set starts shifting at
// once (BSY set, TXE set again as the word leaves the buffer; a second write
// while shifting waits in the buffer with TXE clear). A word takes its data
// size times the baud divisor 2^(BR + 1) in core cycles: a 16-bit word at
// 128 MHz / 256 takes 32 us. At its end the peer on the bus answers, the
// reply lands in DR with RXNE set, or, with RXNE still set, is lost and OVR
// set (cleared by a read of DR followed by a read of SR). DR takes 16-bit
// accesses only. Clearing SPE stops a word in flight (no reply, BSY clear).
// Tests may inject error bits, which SR shows until withdrawn. Not modelled:
// slave mode, CRC, NSS, I2S, 8-bit packing, interrupts and DMA.
#ifndef TOOLS_SIM_STM32_SPI_H
#define TOOLS_SIM_STM32_SPI_H

#include <stdint.h>

#include "tools/sim/register_file.h"

namespace sim {

// A device on the bus: told when a word starts, then asked for its reply.
class spi_peer {
 public:
  virtual ~spi_peer() = default;
  virtual void word_started() = 0;
  // `cr1`, `cr2`: the master's format registers while the word shifted.
  virtual uint16_t exchange(uint16_t word, uint32_t cr1, uint32_t cr2) = 0;
};

class stm32_spi : public register_file {
 public:
  stm32_spi(machine& m, std::string name);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  cycles next_event() const override { return done_at_; }
  void run_until(cycles t) override;
  void reset() override;

  void attach(spi_peer& p) { peer_ = &p; }
  // Error bits (CRCERR, MODF, OVR, FRE) that SR shows until withdrawn.
  void inject_errors(uint32_t bits) { injected_ = bits; }
  bool busy() const { return done_at_ != kNever; }
  uint32_t words_sent() const { return words_; }

 private:
  void start(uint16_t word);
  cycles word_cycles() const;

  spi_peer* peer_ = nullptr;
  uint16_t shifting_ = 0;
  uint16_t waiting_ = 0;
  bool has_waiting_ = false;
  uint16_t rx_ = 0;
  bool ovr_armed_ = false;  // DR read after an overrun; the next SR read clears OVR
  uint32_t injected_ = 0;
  uint32_t words_ = 0;
  cycles done_at_ = kNever;
};

}  // namespace sim

#endif
