// STM32G4 ADC1 and ADC2 with their common block (ADC12_COMMON), the pair the
// drill samples its phase currents with; the G030's ADC is stm32_adc.h.
//
// Modelled: deep power-down and the voltage regulator (20 us start-up),
// single-ended calibration (ADCAL, 116 ADC clocks), enable and ADRDY (2 ADC
// clocks), one regular conversion of SQR1's first channel per start (EOSMP
// after the sampling time of SMPR1/SMPR2, EOC and EOS 12.5 ADC clocks later,
// DR), software start (ADSTART clears at the end) and hardware trigger on
// TIM1 TRGO2 (EXTSEL 10, any EXTEN edge; ADSTART stays set), ADSTP (ADSTART
// and ADSTP clear 2 ADC clocks later), OVR when a result lands on an unread
// one. With CCR DUAL = 00110 (regular simultaneous) ADC1 is the master:
// ADSTART and ADSTP in ADC1 act on both, a trigger starts both, and the
// common data register CDR holds ADC2's result in its high half and ADC1's in
// its low half. With CCR MDMA set every finished pair raises the master's DMA
// request (DMAMUX request 5); a pair that lands before the previous one was
// read from CDR sets OVR in ADC1. The ADC clock is HCLK / 1, 2 or 4 by CCR
// CKMODE (the machine's clock is HCLK).
//
// Results come from a queue per ADC that the test fills; an empty queue gives
// the ADC's level (2048 unless set). DR and CDR are 16 bits wide, so a test
// may queue a value above 4095.
//
// The reference manual's control rules are enforced, since breaking them is a
// firmware fault: action bits of CR are set by writing 1 (ADCAL, ADEN,
// ADSTART, ADSTP, ADDIS), each only in its state; ADVREGEN and DEEPPWD change
// only while the ADC is disabled; configuration registers take writes only
// while no conversion runs (CFGR, SMPR, SQR) or while disabled (CFGR2,
// DIFSEL); CCR's DUAL, CKMODE and PRESC only while both ADCs are disabled and
// MDMA and DMACFG only while neither converts. Not modelled (refused when a
// conversion starts): sequences of more than one conversion, continuous and
// discontinuous modes, the ADC's own DMA (CFGR DMAEN), injected conversions,
// asynchronous clock, dual modes other than regular simultaneous.
//
// Faults a test injects: calibration that never ends, ADRDY that never
// comes, a conversion that ends without EOS, OVR at once.
#ifndef TOOLS_SIM_STM32G4_ADC_H
#define TOOLS_SIM_STM32G4_ADC_H

#include <stdint.h>

#include <deque>
#include <functional>

#include "tools/sim/register_file.h"

namespace sim {

class stm32g4_adc12;

// One ADC's registers; its timing is the pair's.
class stm32g4_adc : public register_file {
 public:
  stm32g4_adc(machine& m, std::string name, stm32g4_adc12& pair, bool master);
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  // ---- results and faults
  void push(uint16_t value) { queue_.push_back(value); }
  void set_level(uint16_t value) { level_ = value; }
  void drop_eos(uint32_t conversions) { drop_eos_ = conversions; }
  void inject_overrun() { at(0x00) |= 1u << 4; }

  uint32_t conversions() const { return conversions_; }
  bool converting() const { return conv_done_ != kNever; }

 protected:
  uint32_t read_value(uint32_t offset) override;  // reading DR clears EOC

 private:
  friend class stm32g4_adc12;
  void write_cr(uint32_t value);
  void begin(cycles from);  // one conversion of SQR1's first channel
  void sampled();           // EOSMP
  void end();               // result, EOC, EOS
  bool started() const { return (at(0x08) & (1u << 2)) != 0u; }
  bool enabled() const { return (at(0x08) & 1u) != 0u; }

  stm32g4_adc12& pair_;
  bool master_;
  std::deque<uint16_t> queue_;
  uint16_t level_ = 2048;
  uint32_t drop_eos_ = 0;
  uint32_t conversions_ = 0;
  cycles regulator_at_ = kNever;  // regulator start-up ends
  cycles cal_done_ = kNever, ready_at_ = kNever, eosmp_at_ = kNever, conv_done_ = kNever, stop_at_ = kNever;
};

// The common block, the dual-mode logic and the pair's timing.
class stm32g4_adc12 : public register_file {
 public:
  explicit stm32g4_adc12(machine& m);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  cycles next_event() const override;
  void run_until(cycles t) override;
  void reset() override;

  // TIM1 TRGO2, external trigger 10 of both ADCs.
  void tim1_trgo2();
  // The master's DMA request (bound to DMAMUX1 by the chip).
  std::function<void()> on_dma_request;

  // ---- faults
  void stall_calibration(bool on) { stall_cal_ = on; }
  void stall_ready(bool on) { stall_ready_ = on; }

  uint32_t pairs() const { return pairs_; }

  stm32g4_adc adc1;
  stm32g4_adc adc2;

 private:
  friend class stm32g4_adc;
  bool dual() const;
  cycles adc_clocks_x2(uint32_t half_clocks) const;  // core cycles of half ADC clocks
  void pair_done();

  bool stall_cal_ = false;
  bool stall_ready_ = false;
  bool cdr_unread_ = false;
  uint32_t cdr_ = 0;
  uint32_t pairs_ = 0;
};

}  // namespace sim

#endif
