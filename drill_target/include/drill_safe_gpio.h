// Safe GPIO sets: a constant description of the pins that must sit in a
// known level from the first instructions on, and the three steps that put
// them there without a glitch (check the whole set, latch every level into
// the output data register, then turn the pins into push-pull outputs).
#ifndef DRILL_TARGET_DRILL_SAFE_GPIO_H
#define DRILL_TARGET_DRILL_SAFE_GPIO_H

#include <stdint.h>

#include "stm32_shared/include/stm32_gpio.h"

constexpr unsigned DRILL_SAFE_GPIO_PORTS = 3;

struct drill_safe_gpio_port {
  mmio::rw32* moder;
  mmio::rw32* otyper;
  mmio::rw32* ospeedr;
  mmio::rw32* pupdr;
  mmio::wo32* bsrr;
  uint16_t output_mask;  // pins that become safe outputs
  uint16_t high_mask;    // of those, the pins whose safe level is high
};

struct drill_safe_gpio_set {
  drill_safe_gpio_port port[DRILL_SAFE_GPIO_PORTS];
};

// The entry of one port's registers.
inline drill_safe_gpio_port drill_safe_gpio_entry(stm32gpio::gpio_regs* port, uint16_t output_mask,
                                                  uint16_t high_mask) {
  return {&port->MODER, &port->OTYPER, &port->OSPEEDR, &port->PUPDR, &port->BSRR, output_mask, high_mask};
}

// Every entry complete and its high pins among its outputs. Writes nothing.
bool drill_safe_gpio_validate(const drill_safe_gpio_set* set);
// One BSRR write per entry: high pins set, the other outputs reset.
bool drill_safe_gpio_preload(const drill_safe_gpio_set* set);
// Push-pull, low speed, no pull, and last general-purpose output mode, pin
// by pin in rising order.
bool drill_safe_gpio_configure_outputs(const drill_safe_gpio_set* set);

// Each drill-board image's own safe boot; it does not return on failure.
void drill_safe_boot(void);

#endif
