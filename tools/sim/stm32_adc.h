// STM32G0 ADC (the G030's one ADC, with its common CCR at +0x308): voltage
// regulator, calibration, enable and ready, channel selection by bit map
// with CCRDY, single software-started sequences timed from the ADC clock and
// the sampling time, EOC, EOS, OVR and EOCAL, DR, and the interrupt line.
//
// The analog side: channels 0..11 read the voltage a test sets on them,
// channel 13 (VREFINT, while CCR VREFEN is set) reads the reference whose
// factory calibration code the chip's system memory holds, all against the
// supply VDDA. The code is the voltage over VDDA times 4095, rounded, capped
// at 4095.
//
// Timing in ADC clocks: calibration 82, ready 2 after ADEN, CCRDY 3 after a
// CHSELR write, each conversion the sampling time plus 12.5. The ADC clock is
// PCLK (= core clock) / 2 or / 4 or PCLK itself by CFGR2 CKMODE, or the core
// clock through CCR PRESC in asynchronous mode.
//
// The control rules of the reference manual are enforced, since breaking them
// is a firmware fault: CR's action bits (ADCAL, ADSTP, ADSTART, ADDIS, ADEN)
// are set by writing 1 and ignore 0, and each may only be set in its state
// (so a read-modify-write of CR that carries a running ADSTART or ADCAL along
// faults); configuration registers take writes only in their state. ADSTP
// with nothing running has no effect. Not modelled (refused when a sequence
// starts): continuous, discontinuous, hardware-triggered, DMA, auto-off,
// wait and oversampling modes, CHSELR sequence mode, resolutions other than
// 12 bits, left alignment, the temperature sensor and analog watchdogs.
#ifndef TOOLS_SIM_STM32_ADC_H
#define TOOLS_SIM_STM32_ADC_H

#include <stdint.h>

#include <array>

#include "tools/sim/cortex_m_core.h"
#include "tools/sim/register_file.h"

namespace sim {

class stm32_adc : public register_file {
 public:
  static constexpr unsigned kExternalChannels = 12;  // 0..11
  static constexpr unsigned kVrefintChannel = 13;
  static constexpr uint32_t kCalfact = 0x45;  // what calibration leaves in CALFACT and DR

  // `vrefint_cal`: the factory code of VREFINT at VDDA = 3.0 V, read when
  // VREFINT is converted (so a test may change it at any time).
  stm32_adc(machine& m, std::string name, cortex_m_core& core, unsigned irq, const uint16_t& vrefint_cal);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  cycles next_event() const override;
  void run_until(cycles t) override;
  void reset() override;

  // ---- the analog side
  void set_vdda_uv(uint32_t uv) { vdda_uv_ = uv; }
  uint32_t vdda_uv() const { return vdda_uv_; }
  void set_input_uv(unsigned channel, uint32_t uv) { input_uv_.at(channel) = uv; }
  // The code a conversion of `channel` would give now.
  uint16_t code(unsigned channel) const;

  // ---- faults
  // Sets OVR now, as a conversion result lost unread would.
  void inject_overrun();
  // While stalled, nothing the ADC is doing (regulator, calibration, ready,
  // channel configuration, conversion) completes.
  void stall(bool on) { stalled_ = on; }

  // ---- state for tests
  uint32_t isr() const { return at(0x00); }
  uint32_t cr() const { return at(0x08); }
  uint32_t conversions() const { return conversions_; }
  // Core cycles of `half_clocks` half periods of the ADC clock.
  cycles adc_time(uint32_t half_clocks) const;

 private:
  void write_cr(uint32_t value);
  void start_sequence();
  void start_conversion(cycles from);
  void end_conversion(cycles t);
  void update_irq();
  void refuse_unless(bool allowed, const std::string& what) const;

  cortex_m_core& core_;
  unsigned irq_;
  const uint16_t& vrefint_cal_;
  // At most one operation of each kind runs; each has its completion time.
  cycles cal_done_ = kNever, ready_at_ = kNever, ccrdy_at_ = kNever, conv_done_ = kNever;
  uint32_t sequence_left_ = 0;  // channels of the running sequence still to convert
  unsigned converting_ = 0;     // channel of the conversion in progress
  bool stalled_ = false;
  uint32_t conversions_ = 0;
  uint32_t vdda_uv_ = 3300000;
  std::array<uint32_t, kExternalChannels> input_uv_{};
};

}  // namespace sim

#endif
