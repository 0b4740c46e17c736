// Read-back checks of the drill board's pins that several board modules
// share: a pin is trusted only while it is still a push-pull output that
// reads back the level it drives.
#ifndef DRILL_TARGET_DRILL_BOARD_H
#define DRILL_TARGET_DRILL_BOARD_H

#include <stdint.h>

#include "drill_target/include/drill_pins.h"
#include "stm32_shared/include/stm32g431.h"

constexpr uint32_t DRILL_GPIO_CLOCKS =
    stm32g431::RCC_AHB2ENR_GPIOAEN | stm32g431::RCC_AHB2ENR_GPIOBEN | stm32g431::RCC_AHB2ENR_GPIOFEN;
static_assert(DRILL_GPIO_CLOCKS == 0x23, "the ports of the drill's pins");

inline stm32gpio::gpio_regs* drill_port(char port) {
  switch (port) {
    case 'A': return stm32g431::GPIOA;
    case 'B': return stm32g431::GPIOB;
    case 'C': return stm32g431::GPIOC;
    default: return stm32g431::GPIOF;
  }
}

inline bool drill_gpio_clocks_on() {
  return (mmio::read(stm32g431::RCC->AHB2ENR) & DRILL_GPIO_CLOCKS) == DRILL_GPIO_CLOCKS;
}

// Pin `id` is a general-purpose push-pull output whose input bit equals its
// output bit; `*high` receives that level.
inline bool drill_pin_output(drill_pin_id id, bool* high) {
  stm32gpio::gpio_regs* port = drill_port(kDrillPins[id].port);
  const uint32_t n = kDrillPins[id].number;
  if ((mmio::read(port->MODER) & stm32gpio::gpio_field2_Msk(n)) !=
          stm32gpio::gpio_field2(n, stm32gpio::GPIO_MODE_OUTPUT) ||
      (mmio::read(port->OTYPER) & (1u << n)) != 0u) {
    return false;
  }
  const bool out = (mmio::read(port->ODR) & (1u << n)) != 0u;
  *high = out;
  return ((mmio::read(port->IDR) & (1u << n)) != 0u) == out;
}

inline bool drill_pin_holds(drill_pin_id id, bool high) {
  bool level = false;
  return drill_pin_output(id, &level) && level == high;
}

template <size_t N>
inline bool drill_pins_hold(const drill_pin_id (&ids)[N], bool high) {
  for (drill_pin_id id : ids) {
    if (!drill_pin_holds(id, high)) {
      return false;
    }
  }
  return true;
}

// The GPIO clocks are on and every pin of the safe set holds its safe level.
inline bool drill_safe_pins_hold() {
  return drill_gpio_clocks_on() && drill_pins_hold(kDrillSafeLow, false) && drill_pins_hold(kDrillSafeHigh, true);
}

#endif
