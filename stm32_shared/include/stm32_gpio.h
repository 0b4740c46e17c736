// The GPIO port of the STM32G0 and STM32G4 families: one register layout and
// field helpers, placed at each device's own port addresses by its device
// header (stm32g030.h, stm32g431.h).
#ifndef STM32_SHARED_STM32_GPIO_H
#define STM32_SHARED_STM32_GPIO_H

#include <stddef.h>
#include <stdint.h>

#include "stm32_shared/include/mmio.h"

namespace stm32gpio {

struct gpio_regs {
  mmio::rw32 MODER;    // 0x00
  mmio::rw32 OTYPER;   // 0x04
  mmio::rw32 OSPEEDR;  // 0x08
  mmio::rw32 PUPDR;    // 0x0C
  mmio::ro32 IDR;      // 0x10
  mmio::rw32 ODR;      // 0x14
  mmio::wo32 BSRR;     // 0x18
  mmio::rw32 LCKR;     // 0x1C
  mmio::rw32 AFRL;     // 0x20
  mmio::rw32 AFRH;     // 0x24
  mmio::wo32 BRR;      // 0x28
};
static_assert(offsetof(gpio_regs, BSRR) == 0x18 && offsetof(gpio_regs, BRR) == 0x28, "GPIO layout");

// Two-bit MODER, OSPEEDR and PUPDR fields of pin y.
constexpr uint32_t GPIO_MODE_INPUT = 0u;
constexpr uint32_t GPIO_MODE_OUTPUT = 1u;
constexpr uint32_t GPIO_MODE_ALTERNATE = 2u;
constexpr uint32_t GPIO_MODE_ANALOG = 3u;
constexpr uint32_t GPIO_PULL_NONE = 0u;
constexpr uint32_t GPIO_PULL_UP = 1u;
constexpr uint32_t GPIO_PULL_DOWN = 2u;
constexpr uint32_t GPIO_SPEED_LOW = 0u;
constexpr uint32_t GPIO_SPEED_HIGH = 2u;
constexpr uint32_t gpio_field2_Msk(uint32_t pin) { return 0x3u << (2u * pin); }
constexpr uint32_t gpio_field2(uint32_t pin, uint32_t value) { return value << (2u * pin); }
// Four-bit AFRL field of pins 0..7, AFRH field of pins 8..15.
constexpr uint32_t gpio_afr_Msk(uint32_t pin) { return 0xFu << (4u * (pin % 8u)); }
constexpr uint32_t gpio_afr(uint32_t pin, uint32_t af) { return af << (4u * (pin % 8u)); }
constexpr uint32_t GPIO_BSRR_BS(uint32_t pin) { return 1u << pin; }
constexpr uint32_t GPIO_BSRR_BR(uint32_t pin) { return 1u << (16u + pin); }
constexpr uint32_t GPIO_LCKR_LCKK = 1u << 16;

}  // namespace stm32gpio

#endif
