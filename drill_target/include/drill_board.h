// Read-back checks of the drill board's pins that several board modules
// share: a pin is trusted only while it is still a push-pull output that
// reads back the level it drives.
#ifndef DRILL_TARGET_DRILL_BOARD_H
#define DRILL_TARGET_DRILL_BOARD_H

#include <stdint.h>

#include "drill_target/include/drill_pins.h"
#include "drill_target/include/drill_safe_gpio.h"
#include "stm32_shared/include/stm32g431.h"

constexpr uint32_t DRILL_GPIO_CLOCKS =
    stm32g431::RCC_AHB2ENR_GPIOAEN | stm32g431::RCC_AHB2ENR_GPIOBEN | stm32g431::RCC_AHB2ENR_GPIOFEN;
static_assert(DRILL_GPIO_CLOCKS == 0x23, "the ports of the drill's pins");

// The phase drive's pins by port, and the driver's nSLEEP.
constexpr uint32_t DRILL_DRIVE_A = drill_pins::mask(board_pins::port::A, drill_pins::drive);
constexpr uint32_t DRILL_DRIVE_B = drill_pins::mask(board_pins::port::B, drill_pins::drive);
constexpr uint32_t DRILL_SLEEP_BIT = drill_pins::of(drill_pin::nsleep).bit();
static_assert(drill_pins::mask(board_pins::port::C, drill_pins::drive) == 0u &&
                  drill_pins::mask(board_pins::port::F, drill_pins::drive) == 0u &&
                  drill_pins::of(drill_pin::nsleep).gpio == board_pins::port::F && DRILL_DRIVE_A == 0x07A0u &&
                  DRILL_DRIVE_B == 0x0003u,
              "the drive pins on GPIOA and GPIOB, nSLEEP on GPIOF");

// The registers of port `P`.
template <board_pins::port P>
inline stm32gpio::gpio_regs* drill_port() {
  static_assert(P == board_pins::port::A || P == board_pins::port::B || P == board_pins::port::C ||
                    P == board_pins::port::F,
                "the drill's ports are A, B, C and F");
  if constexpr (P == board_pins::port::A) {
    return stm32g431::GPIOA;
  } else if constexpr (P == board_pins::port::B) {
    return stm32g431::GPIOB;
  } else if constexpr (P == board_pins::port::C) {
    return stm32g431::GPIOC;
  } else {
    return stm32g431::GPIOF;
  }
}

// The two-bit fields (MODER, PUPDR) of the pins of `bits`, and those fields
// set to general-purpose output.
constexpr uint32_t drill_fields(uint32_t bits) {
  uint32_t m = 0;
  for (uint32_t n = 0; n < 16u; ++n) {
    m |= (bits >> n & 1u) != 0u ? stm32gpio::gpio_field2_Msk(n) : 0u;
  }
  return m;
}
constexpr uint32_t drill_output_modes(uint32_t bits) {
  return drill_fields(bits) & (0x55555555u * stm32gpio::GPIO_MODE_OUTPUT);
}

// A port's pin registers, read once for every pin check of one call.
struct drill_port_view {
  uint32_t moder, otyper, odr, idr;
};

template <board_pins::port P>
inline drill_port_view drill_port_read() {
  stm32gpio::gpio_regs* port = drill_port<P>();
  return {mmio::read(port->MODER), mmio::read(port->OTYPER), mmio::read(port->ODR), mmio::read(port->IDR)};
}

// The pins of `Bits` in `v` are general-purpose push-pull outputs (whatever
// their levels).
template <uint32_t Bits>
inline bool drill_view_push_pull(const drill_port_view& v) {
  constexpr uint32_t fields = drill_fields(Bits);
  constexpr uint32_t outputs = drill_output_modes(Bits);
  return (v.moder & fields) == outputs && (v.otyper & Bits) == 0u;
}

// The pins of `Bits` in `v` are general-purpose push-pull outputs whose
// input bits equal their output bits, driving `high` (the bits driven high).
template <uint32_t Bits>
inline bool drill_view_outputs(const drill_port_view& v, uint32_t high) {
  return drill_view_push_pull<Bits>(v) && ((v.odr ^ v.idr) & Bits) == 0u && (v.odr & Bits) == high;
}

// What the checks of the drive read, each register once for one call: all
// of AHB2ENR (the GPIO clocks, the ADCs' too) and the drive's ports A, B
// and F.
struct drill_drive_view {
  uint32_t ahb2enr;
  drill_port_view a, b, f;
};

inline drill_drive_view drill_drive_read() {
  using board_pins::port;
  return {mmio::read(stm32g431::RCC->AHB2ENR), drill_port_read<port::A>(), drill_port_read<port::B>(),
          drill_port_read<port::F>()};
}

inline bool drill_gpio_clocks_on(uint32_t ahb2enr) { return (ahb2enr & DRILL_GPIO_CLOCKS) == DRILL_GPIO_CLOCKS; }
inline bool drill_gpio_clocks_on() { return drill_gpio_clocks_on(mmio::read(stm32g431::RCC->AHB2ENR)); }

// `Pin` is a general-purpose push-pull output whose input bit equals its
// output bit; `*high` receives that level.
template <drill_pin Pin>
inline bool drill_pin_output(bool* high) {
  constexpr drill_pins::entry e = drill_pins::of(Pin);
  constexpr uint32_t bit = e.bit();
  constexpr uint32_t field = drill_fields(bit);
  constexpr uint32_t output = drill_output_modes(bit);
  stm32gpio::gpio_regs* port = drill_port<e.gpio>();
  if ((mmio::read(port->MODER) & field) != output || (mmio::read(port->OTYPER) & bit) != 0u) {
    return false;
  }
  const bool out = (mmio::read(port->ODR) & bit) != 0u;
  *high = out;
  return ((mmio::read(port->IDR) & bit) != 0u) == out;
}

template <drill_pin Pin, bool High>
inline bool drill_pin_holds() {
  bool level = false;
  return drill_pin_output<Pin>(&level) && level == High;
}

// The pins of `Bits` on port `P` are general-purpose push-pull outputs whose
// input bits equal their output bits, driving `High` (the bits driven high).
template <board_pins::port P, uint32_t Bits, uint32_t High>
inline bool drill_port_outputs() {
  static_assert((High & ~Bits) == 0u, "a pin driven high is among the pins checked");
  return drill_view_outputs<Bits>(drill_port_read<P>(), High);
}

// Every pin of `Pins` holds `High`, each port of the list read once: the
// checks run on every foreground pass. The masks are the pin table's.
template <const auto& Pins, bool High>
inline bool drill_pins_hold() {
  using board_pins::port;
  constexpr uint32_t a = drill_pins::mask(port::A, Pins);
  constexpr uint32_t b = drill_pins::mask(port::B, Pins);
  constexpr uint32_t c = drill_pins::mask(port::C, Pins);
  constexpr uint32_t f = drill_pins::mask(port::F, Pins);
  constexpr uint32_t all = High ? 0xFFFFu : 0u;  // the levels: all of a port's pins high, or none
  return (a == 0u || drill_port_outputs<port::A, a, a & all>()) &&
         (b == 0u || drill_port_outputs<port::B, b, b & all>()) &&
         (c == 0u || drill_port_outputs<port::C, c, c & all>()) &&
         (f == 0u || drill_port_outputs<port::F, f, f & all>());
}

// `Pin` is an input without pull-up or pull-down.
template <drill_pin Pin>
inline bool drill_pin_input_without_pull() {
  constexpr drill_pins::entry e = drill_pins::of(Pin);
  constexpr uint32_t field = drill_fields(e.bit());
  stm32gpio::gpio_regs* port = drill_port<e.gpio>();
  return (mmio::read(port->MODER) & field) == 0u && (mmio::read(port->PUPDR) & field) == 0u;
}

template <drill_pin Pin>
inline void drill_pin_make_input_without_pull() {
  constexpr drill_pins::entry e = drill_pins::of(Pin);
  constexpr uint32_t field = drill_fields(e.bit());
  stm32gpio::gpio_regs* port = drill_port<e.gpio>();
  mmio::modify(port->MODER, field, 0u);
  mmio::modify(port->PUPDR, field, 0u);
}

// The GPIO clocks are on and every pin of the safe set holds its safe level.
inline bool drill_safe_pins_hold() {
  return drill_gpio_clocks_on() && drill_pins_hold<drill_pins::safe_low, false>() &&
         drill_pins_hold<drill_pins::safe_high, true>();
}

// The drill board's safe set (drive pins and nSLEEP low, DRVOFF high), as
// the drill image and the compute diagnostic put it in place at boot.
inline drill_safe_gpio_set drill_board_safe_set() {
  using drill_pins::port;
  constexpr uint16_t gpio_a_outputs = drill_pins::safe_outputs(port::A);
  constexpr uint16_t gpio_b_outputs = drill_pins::safe_outputs(port::B);
  constexpr uint16_t gpio_f_outputs = drill_pins::safe_outputs(port::F);
  return {{drill_safe_gpio_entry(stm32g431::GPIOA, gpio_a_outputs, drill_pins::safe_high_mask(port::A)),
           drill_safe_gpio_entry(stm32g431::GPIOB, gpio_b_outputs, drill_pins::safe_high_mask(port::B)),
           drill_safe_gpio_entry(stm32g431::GPIOF, gpio_f_outputs, drill_pins::safe_high_mask(port::F))}};
}

#endif
