#include "drill_target/include/drill_safe_gpio.h"

bool drill_safe_gpio_validate(const drill_safe_gpio_set* set) {
  if (set == nullptr) {
    return false;
  }
  for (const drill_safe_gpio_port& p : set->port) {
    if (p.moder == nullptr || p.otyper == nullptr || p.ospeedr == nullptr || p.pupdr == nullptr || p.bsrr == nullptr ||
        (p.high_mask & ~p.output_mask) != 0u) {
      return false;
    }
  }
  return true;
}

bool drill_safe_gpio_preload(const drill_safe_gpio_set* set) {
  if (!drill_safe_gpio_validate(set)) {
    return false;
  }
  for (const drill_safe_gpio_port& p : set->port) {
    const uint32_t low = static_cast<uint32_t>(p.output_mask & ~p.high_mask);
    mmio::write(*p.bsrr, static_cast<uint32_t>(p.high_mask) | (low << 16));
  }
  return true;
}

bool drill_safe_gpio_configure_outputs(const drill_safe_gpio_set* set) {
  if (!drill_safe_gpio_validate(set)) {
    return false;
  }
  for (const drill_safe_gpio_port& p : set->port) {
    for (uint32_t pin = 0; pin < 16u; ++pin) {
      if ((p.output_mask & (1u << pin)) == 0u) {
        continue;
      }
      // The mode last: the pin starts to drive only once type, speed and
      // pull are right, at the level already preloaded.
      mmio::clear_bits(*p.otyper, 1u << pin);
      mmio::clear_bits(*p.ospeedr, stm32gpio::gpio_field2_Msk(pin));
      mmio::clear_bits(*p.pupdr, stm32gpio::gpio_field2_Msk(pin));
      mmio::modify(*p.moder, stm32gpio::gpio_field2_Msk(pin), stm32gpio::gpio_field2(pin, stm32gpio::GPIO_MODE_OUTPUT));
    }
  }
  return true;
}
