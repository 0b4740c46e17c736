// What the drill's two ADC users share: ADC1 and ADC2 with their common
// block behind one clock and reset bit, the analog pins PA0 to PA3, the
// gate driver's pins every sampling check reads back, and the registers each
// ADC must hold zero while it is in use.
#ifndef DRILL_TARGET_DRILL_ANALOG_H
#define DRILL_TARGET_DRILL_ANALOG_H

#include <stdint.h>

#include "drill_target/include/drill_board.h"
#include "stm32_shared/include/fw_fast_code.h"

namespace drill_analog {

// OVR, JEOC, JEOS, AWD1, AWD2, AWD3, JQOVF: none may ever show.
constexpr uint32_t ERROR_FLAGS = 0x7F0;
// EOSMP, EOC and EOS, cleared together by writing 1.
constexpr uint32_t END_FLAGS = stm32g431::ADC_ISR_EOSMP | stm32g431::ADC_ISR_EOC | stm32g431::ADC_ISR_EOS;
static_assert(END_FLAGS == 0xE, "EOSMP, EOC, EOS");

inline bool adc12_clock_on() { return (mmio::read(stm32g431::RCC->AHB2ENR) & stm32g431::RCC_AHB2ENR_ADC12EN) != 0u; }

// The ADC12 clock on (in AHB2ENR as the caller read it) and the block not
// held in reset.
inline bool adc12_clocked(uint32_t ahb2enr) {
  return (ahb2enr & stm32g431::RCC_AHB2ENR_ADC12EN) != 0u &&
         (mmio::read(stm32g431::RCC->AHB2RSTR) & stm32g431::RCC_AHB2RSTR_ADC12RST) == 0u;
}

// Before a user takes the ADCs: their clock off and their reset released.
inline bool adc12_free() {
  return !adc12_clock_on() && (mmio::read(stm32g431::RCC->AHB2RSTR) & stm32g431::RCC_AHB2RSTR_ADC12RST) == 0u;
}

inline void adc12_reset_pulse() {
  mmio::set_bits(stm32g431::RCC->AHB2RSTR, stm32g431::RCC_AHB2RSTR_ADC12RST);
  mmio::dmb();
  mmio::clear_bits(stm32g431::RCC->AHB2RSTR, stm32g431::RCC_AHB2RSTR_ADC12RST);
  mmio::dmb();
}

// The ADCs clocked and reset to their power-on state.
inline void adc12_take() {
  mmio::set_bits(stm32g431::RCC->AHB2ENR, stm32g431::RCC_AHB2ENR_ADC12EN);
  (void)mmio::read(stm32g431::RCC->AHB2ENR);
  mmio::dmb();
  adc12_reset_pulse();
}

// On a failure: whatever the ADCs were doing is reset and their clock cut.
inline void adc12_release() {
  if (adc12_clock_on()) {
    adc12_reset_pulse();
    mmio::clear_bits(stm32g431::RCC->AHB2ENR, stm32g431::RCC_AHB2ENR_ADC12EN);
  }
}

// The pins of `Pins` (a mask of PA0..PA15) are analog inputs without pull.
template <uint32_t Pins>
inline bool analog_without_pull(uint32_t moder, uint32_t pupdr) {
  constexpr uint32_t f = drill_fields(Pins);
  return (moder & f) == f && (pupdr & f) == 0u;
}

template <uint32_t Pins>
inline void make_analog() {
  constexpr uint32_t f = drill_fields(Pins);
  mmio::clear_bits(stm32g431::GPIOA->PUPDR, f);
  mmio::set_bits(stm32g431::GPIOA->MODER, f);
}

// The analog inputs `Pins` analog without pull, and the gate driver awake
// and reporting no fault with its outputs held off: nSLEEP driven high and
// reading high, nFAULT an input reading high, DRVOFF a push-pull output
// driven high and reading high; on the ports as the caller read them for
// its whole check, GPIOA's pulls read here.
template <uint32_t Pins>
inline bool analog_and_driver_pins_ok(const drill_drive_view& v) {
  constexpr uint32_t nfault = drill_pins::of(drill_pin::nfault).bit();
  constexpr uint32_t drvoff = drill_pins::of(drill_pin::drvoff).bit();
  constexpr uint32_t nsleep = drill_pins::of(drill_pin::nsleep).bit();
  static_assert(drill_pins::of(drill_pin::nfault).gpio == board_pins::port::A &&
                    drill_pins::of(drill_pin::drvoff).gpio == board_pins::port::A &&
                    drill_pins::of(drill_pin::nsleep).gpio == board_pins::port::F,
                "nFAULT and DRVOFF on GPIOA, nSLEEP on GPIOF");
  constexpr uint32_t nfault_field = drill_fields(nfault);
  return analog_without_pull<Pins>(v.a.moder, mmio::read(stm32g431::GPIOA->PUPDR)) &&
         (v.a.moder & nfault_field) == 0u && (v.a.idr & nfault) != 0u && drill_view_outputs<drvoff>(v.a, drvoff) &&
         drill_view_outputs<nsleep>(v.f, nsleep);
}

// One ADC's configuration: the three registers a user sets; every other
// configuration register stays 0 (no interrupts, offsets, oversampling,
// injected conversions or differential inputs).
struct adc_setup {
  uint32_t cfgr, smpr1, sqr1;
};

inline void adc_write(stm32g431::adc_regs* adc, const adc_setup& s) {
  mmio::write(adc->CFGR, s.cfgr);
  mmio::write(adc->CFGR2, 0u);
  mmio::write(adc->IER, 0u);
  mmio::write(adc->DIFSEL, 0u);
  mmio::write(adc->JSQR, 0u);
  mmio::write(adc->SMPR1, s.smpr1);
  mmio::write(adc->SMPR2, 0u);
  mmio::write(adc->SQR1, s.sqr1);
  mmio::write(adc->SQR2, 0u);
  mmio::write(adc->SQR3, 0u);
  mmio::write(adc->SQR4, 0u);
  for (uint32_t i = 0; i < 4u; ++i) {
    mmio::write(adc->OFR[i], 0u);
  }
  mmio::write(adc->GCOMP, 0u);
}

// Static: each sampling module holds its own copy, as fast code.
// Every register is read and the differences gathered in one word, so that
// the reads follow each other with no branch between them.
FW_FAST_CODE static inline bool adc_holds(stm32g431::adc_regs* adc, const adc_setup& s) {
  const uint32_t differ = (mmio::read(adc->CFGR) ^ s.cfgr) | (mmio::read(adc->SMPR1) ^ s.smpr1) |
                          (mmio::read(adc->SQR1) ^ s.sqr1) | mmio::read(adc->CFGR2) | mmio::read(adc->IER) |
                          mmio::read(adc->DIFSEL) | mmio::read(adc->JSQR) | mmio::read(adc->SMPR2) |
                          mmio::read(adc->SQR2) | mmio::read(adc->SQR3) | mmio::read(adc->SQR4) |
                          mmio::read(adc->GCOMP) | mmio::read(adc->OFR[0]) | mmio::read(adc->OFR[1]) |
                          mmio::read(adc->OFR[2]) | mmio::read(adc->OFR[3]);
  return differ == 0u;
}

// CR holds `expected`, give or take the bits of `tolerated`.
inline bool cr_is(stm32g431::adc_regs* adc, uint32_t expected, uint32_t tolerated) {
  return (mmio::read(adc->CR) & ~tolerated) == expected;
}

// Deep power-down left first, then the regulator started.
inline void power_up(stm32g431::adc_regs* adc) {
  mmio::write(adc->CR, 0u);
  mmio::write(adc->CR, stm32g431::ADC_CR_ADVREGEN);
}

// An action bit set by writing it alone beside the regulator bit: a
// read-modify-write would write a running bit again.
inline void cr_action(stm32g431::adc_regs* adc, uint32_t action) {
  mmio::write(adc->CR, stm32g431::ADC_CR_ADVREGEN | action);
}

// Signed difference: time ran backwards.
inline bool before(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then) < 0; }

}  // namespace drill_analog

#endif
