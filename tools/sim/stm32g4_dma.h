// STM32G4 DMA1 (six channels) and DMAMUX1 (request routing), as the drill
// streams the dual ADC into RAM.
//
// DMAMUX1 hands a peripheral's request to the DMA1 channel whose CxCR
// (x = 0..5 for channels 1..6) selects that request line; a request no
// channel selects is lost. CSR's synchronisation overrun flags are set only
// by a test (`inject_overrun`) and cleared through CFR. Synchronisation and
// event generation are not modelled (refused when a request is routed).
//
// A DMA1 channel, once enabled, moves one 32-bit word per request from CPAR
// (read on the bus like any master would, so a block whose clock is off
// gives 0) to CMAR plus four times the words already moved (memory
// increment), where CMAR is a bus address of RAM (`machine::ram_alias`).
// CNDTR counts down; HTIF sets when it reaches half its start value, TCIF at
// 0, GIF with either; in circular mode the counter reloads its start value.
// An address with nothing behind it is a transfer error: TEIF and GIF set and
// the channel disables itself. IFCR clears flags by writing 1 (CGIF all of the
// channel's). CNDTR, CPAR and CMAR take writes only while the channel is
// disabled. Only peripheral-to-memory word transfers with memory increment
// are modelled (refused at the first request otherwise).
//
// Faults a test injects: a transfer error at once, a counter that reads 0 for
// some time after the last transfer of a round before it reloads
// (`set_reload_delay`).
#ifndef TOOLS_SIM_STM32G4_DMA_H
#define TOOLS_SIM_STM32G4_DMA_H

#include <stdint.h>

#include "tools/sim/register_file.h"

namespace sim {

class stm32g4_dma : public register_file {
 public:
  static constexpr unsigned kChannels = 6;
  stm32g4_dma(machine& m, std::string name);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  cycles next_event() const override;
  void run_until(cycles t) override;
  void reset() override;

  // A request on channel n (1..6).
  void request(unsigned n);

  // ---- faults
  void inject_transfer_error(unsigned n);
  void set_reload_delay(cycles d) { reload_delay_ = d; }

  uint32_t transfers(unsigned n) const { return ch_[n - 1u].transfers; }

 private:
  struct channel {
    uint32_t start = 0;  // CNDTR when enabled
    uint32_t moved = 0;  // words moved in this round
    cycles reload_at = kNever;
    uint32_t transfers = 0;
  };
  static uint32_t base(unsigned n) { return 0x08u + 0x14u * (n - 1u); }
  void raise(unsigned n, uint32_t flags);
  void error(unsigned n);

  channel ch_[kChannels];
  uint32_t isr_ = 0;
  cycles reload_delay_ = 0;
};

class stm32g4_dmamux : public register_file {
 public:
  stm32g4_dmamux(machine& m, std::string name, stm32g4_dma& dma);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  // A peripheral raises request line `id`.
  void request(uint32_t id);
  // Sets channel x's synchronisation overrun flag.
  void inject_overrun(unsigned x) { csr_ |= 1u << x; }
  uint32_t lost() const { return lost_; }

 private:
  stm32g4_dma& dma_;
  uint32_t csr_ = 0;
  uint32_t lost_ = 0;
};

}  // namespace sim

#endif
