// Every pin of the drill board (STM32G431) that the firmware gives a
// function, and the safe set derived from it: the pins that could move the
// motor or wake the gate driver, each with the level it must hold.
#ifndef DRILL_TARGET_DRILL_PINS_H
#define DRILL_TARGET_DRILL_PINS_H

#include "stm32_shared/include/board_pins.h"
#include "stm32_shared/include/stm32g431.h"

enum class drill_pin : uint8_t {
  // Drive pins of the three half-bridges: general-purpose outputs held low;
  // the timer is never routed to them.
  drive_pa5,
  drive_pa7,
  drive_pa8,
  drive_pa9,
  drive_pa10,
  drive_pb0,
  drive_pb1,
  drvoff,   // DRV8316 DRVOFF: high keeps the driver's outputs off
  nsleep,   // DRV8316 nSLEEP: low keeps the driver asleep
  spi_cs,   // SPI2 chip select, a general-purpose output, active low
  spi_sck,  // SPI2, alternate function 5
  spi_miso,
  spi_mosi,
  nfault,      // DRV8316 nFAULT: open drain with the board's pull-up, low on a fault
  key,         // main key, active low: an input without pull
  encoder_a,   // quadrature line A: an input without pull
  encoder_b,   // quadrature line B on the LSE's output pin: an input without pull
  probe_pc14,  // the LSE's input pin: the FOC probe image alone holds it low
  sense_a,     // DRV8316 phase A current sense output: ADC1 channel 1
  sense_b,     // DRV8316 phase B current sense output: ADC2 channel 2 (ADC1 channel 2 alone)
  analog_3,    // bench analog input: ADC1 channel 3
  analog_4,    // bench analog input: ADC1 channel 4
  count
};

namespace drill_pins {

using board_pins::port;
using board_pins::use;
using entry = board_pins::assignment<drill_pin>;

inline constexpr entry table[] = {
    {drill_pin::drive_pa5, port::A, 5, use::output},    {drill_pin::drive_pa7, port::A, 7, use::output},
    {drill_pin::drive_pa8, port::A, 8, use::output},    {drill_pin::drive_pa9, port::A, 9, use::output},
    {drill_pin::drive_pa10, port::A, 10, use::output},  {drill_pin::drive_pb0, port::B, 0, use::output},
    {drill_pin::drive_pb1, port::B, 1, use::output},    {drill_pin::drvoff, port::A, 12, use::output},
    {drill_pin::nsleep, port::F, 1, use::output},       {drill_pin::spi_cs, port::B, 12, use::output},
    {drill_pin::spi_sck, port::B, 13, use::alternate},  {drill_pin::spi_miso, port::B, 14, use::alternate},
    {drill_pin::spi_mosi, port::B, 15, use::alternate}, {drill_pin::nfault, port::A, 6, use::input},
    {drill_pin::key, port::A, 11, use::input},          {drill_pin::encoder_a, port::B, 2, use::input},
    {drill_pin::encoder_b, port::C, 15, use::input},    {drill_pin::probe_pc14, port::C, 14, use::output},
    {drill_pin::sense_a, port::A, 0, use::analog},      {drill_pin::sense_b, port::A, 1, use::analog},
    {drill_pin::analog_3, port::A, 2, use::analog},     {drill_pin::analog_4, port::A, 3, use::analog},
};
static_assert(board_pins::in_function_order(table), "one entry per drill pin function, in enumeration order");
static_assert(board_pins::one_function_per_pin(table), "two drill pin functions on one pin");

constexpr entry of(drill_pin function) { return table[static_cast<size_t>(function)]; }

// SPI2's alternate function on the clock and data pins.
constexpr uint32_t kSpiAlternate = 5;

// The drill's ports are A, B, C and F.
constexpr bool on_drill_ports() {
  for (const entry& e : table) {
    if (e.gpio != port::A && e.gpio != port::B && e.gpio != port::C && e.gpio != port::F) {
      return false;
    }
  }
  return true;
}
static_assert(on_drill_ports(), "the drill uses ports A, B, C and F only");

// The drive pins, held low from the safe boot on.
inline constexpr drill_pin drive[] = {drill_pin::drive_pa5, drill_pin::drive_pa7,  drill_pin::drive_pa8,
                                      drill_pin::drive_pa9, drill_pin::drive_pa10, drill_pin::drive_pb0,
                                      drill_pin::drive_pb1};

// The phase-current sense pins of the simultaneous sampling, and the four
// inputs of the single capture, ADC1 channels 1 to 4 in order.
inline constexpr drill_pin phase_sense[] = {drill_pin::sense_a, drill_pin::sense_b};
inline constexpr drill_pin analog_inputs[] = {drill_pin::sense_a, drill_pin::sense_b, drill_pin::analog_3,
                                              drill_pin::analog_4};

// The safe set: the drive pins and nSLEEP low, DRVOFF high.
inline constexpr drill_pin safe_low[] = {drill_pin::drive_pa5, drill_pin::drive_pa7,  drill_pin::drive_pa8,
                                         drill_pin::drive_pa9, drill_pin::drive_pa10, drill_pin::drive_pb0,
                                         drill_pin::drive_pb1, drill_pin::nsleep};
inline constexpr drill_pin safe_high[] = {drill_pin::drvoff};

// The bits of port `p` among the pins listed.
template <size_t N>
constexpr uint16_t mask(port p, const drill_pin (&pins)[N]) {
  uint32_t m = 0;
  for (drill_pin f : pins) {
    if (of(f).gpio == p) {
      m |= of(f).bit();
    }
  }
  return static_cast<uint16_t>(m);
}

constexpr uint16_t safe_outputs(port p) { return static_cast<uint16_t>(mask(p, safe_low) | mask(p, safe_high)); }
constexpr uint16_t safe_high_mask(port p) { return mask(p, safe_high); }

static_assert(safe_outputs(port::A) == 0x17A0 && safe_high_mask(port::A) == 0x1000, "GPIOA safe pins");
static_assert(safe_outputs(port::B) == 0x0003 && safe_high_mask(port::B) == 0, "GPIOB safe pins");
static_assert(safe_outputs(port::F) == 0x0002 && safe_high_mask(port::F) == 0, "GPIOF safe pins");
static_assert(mask(port::A, analog_inputs) == 0x000F && mask(port::A, phase_sense) == 0x0003,
              "the analog inputs are PA0 to PA3, ADC1 channels 1 to 4");

}  // namespace drill_pins

#endif
