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

inline bool drill_gpio_clocks_on() {
  return (mmio::read(stm32g431::RCC->AHB2ENR) & DRILL_GPIO_CLOCKS) == DRILL_GPIO_CLOCKS;
}

// `pin` is a general-purpose push-pull output whose input bit equals its
// output bit; `*high` receives that level.
inline bool drill_pin_output(drill_pin pin, bool* high) {
  stm32gpio::gpio_regs* port = drill_pins::gpio(drill_pins::of(pin).gpio);
  const uint32_t n = drill_pins::of(pin).number;
  if ((mmio::read(port->MODER) & stm32gpio::gpio_field2_Msk(n)) !=
          stm32gpio::gpio_field2(n, stm32gpio::GPIO_MODE_OUTPUT) ||
      (mmio::read(port->OTYPER) & (1u << n)) != 0u) {
    return false;
  }
  const bool out = (mmio::read(port->ODR) & (1u << n)) != 0u;
  *high = out;
  return ((mmio::read(port->IDR) & (1u << n)) != 0u) == out;
}

inline bool drill_pin_holds(drill_pin pin, bool high) {
  bool level = false;
  return drill_pin_output(pin, &level) && level == high;
}

// The pins of `bits` on `port` are general-purpose push-pull outputs whose
// input bits equal their output bits, driving `high` (the bits driven high).
inline bool drill_port_outputs(stm32gpio::gpio_regs* port, uint32_t bits, uint32_t high) {
  uint32_t fields = 0;
  for (uint32_t n = 0; n < 16u; ++n) {
    fields |= (bits >> n & 1u) != 0u ? stm32gpio::gpio_field2_Msk(n) : 0u;
  }
  const uint32_t outputs = fields & (0x55555555u * stm32gpio::GPIO_MODE_OUTPUT);
  const uint32_t odr = mmio::read(port->ODR);
  return (mmio::read(port->MODER) & fields) == outputs && (mmio::read(port->OTYPER) & bits) == 0u &&
         ((odr ^ mmio::read(port->IDR)) & bits) == 0u && (odr & bits) == high;
}

// Each port of the list read once: the checks run on every foreground pass.
template <size_t N>
inline bool drill_pins_hold(const drill_pin (&pins)[N], bool high) {
  for (board_pins::port p : drill_pins::ports) {
    uint32_t bits = 0;
    for (drill_pin pin : pins) {
      bits |= drill_pins::of(pin).gpio == p ? drill_pins::of(pin).bit() : 0u;
    }
    if (bits != 0u && !drill_port_outputs(drill_pins::gpio(p), bits, high ? bits : 0u)) {
      return false;
    }
  }
  return true;
}

// `pin` is an input without pull-up or pull-down.
inline bool drill_pin_input_without_pull(drill_pin pin) {
  stm32gpio::gpio_regs* port = drill_pins::gpio(drill_pins::of(pin).gpio);
  const uint32_t field = stm32gpio::gpio_field2_Msk(drill_pins::of(pin).number);
  return (mmio::read(port->MODER) & field) == 0u && (mmio::read(port->PUPDR) & field) == 0u;
}

inline void drill_pin_make_input_without_pull(drill_pin pin) {
  stm32gpio::gpio_regs* port = drill_pins::gpio(drill_pins::of(pin).gpio);
  const uint32_t field = stm32gpio::gpio_field2_Msk(drill_pins::of(pin).number);
  mmio::modify(port->MODER, field, 0u);
  mmio::modify(port->PUPDR, field, 0u);
}

// The GPIO clocks are on and every pin of the safe set holds its safe level.
inline bool drill_safe_pins_hold() {
  return drill_gpio_clocks_on() && drill_pins_hold(drill_pins::safe_low, false) &&
         drill_pins_hold(drill_pins::safe_high, true);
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
