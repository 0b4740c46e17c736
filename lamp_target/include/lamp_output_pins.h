// The lamp's four output controls at their off levels: LED supply request
// (PA4) low, driver output enable (PA7, active low) high, watchdog output
// (PA11, or PA9 while SYSCFG remaps PA11) low and driver reset (PB9, active
// low) low. A pin is trusted at a level only when it reads back as a
// push-pull output whose output data and input both show that level.
#ifndef LAMP_TARGET_LAMP_OUTPUT_PINS_H
#define LAMP_TARGET_LAMP_OUTPUT_PINS_H

#include <stdbool.h>
#include <stdint.h>

#include "lamp_target/include/lamp_pins.h"

#define LAMP_OFF_POWER 1u
#define LAMP_OFF_OE 2u
#define LAMP_OFF_WDOG 4u
#define LAMP_OFF_RESET 8u
#define LAMP_OFF_ALL 15u

// Drives all four to their off levels; only the output data change, the
// pin modes stay as they are.
void lamp_output_pins_request_off(void);
// The LAMP_OFF_* bits of the controls confirmed at their off levels.
uint32_t lamp_output_pins_read_off(void);

namespace lamp_output_pins {

using lamp_pins::entry;
using lamp_pins::port;

constexpr entry kLedSupplyRequest = lamp_pins::of(lamp_pin::led_supply_request);
constexpr entry kDriverOutputEnable = lamp_pins::of(lamp_pin::driver_output_enable);
constexpr entry kWatchdog = lamp_pins::of(lamp_pin::watchdog);
constexpr entry kWatchdogRemapped = lamp_pins::of(lamp_pin::watchdog_remapped);
constexpr entry kDriverReset = lamp_pins::of(lamp_pin::driver_reset);

// The off levels, one BSRR word per port.
static_assert(kLedSupplyRequest.gpio == port::A && kDriverOutputEnable.gpio == port::A && kWatchdog.gpio == port::A &&
                  kWatchdogRemapped.gpio == port::A && kDriverReset.gpio == port::B,
              "off levels take one BSRR write per port");
constexpr uint32_t kGpioaOff =
    stm32g030::GPIO_BSRR_BS(kDriverOutputEnable.number) | stm32g030::GPIO_BSRR_BR(kLedSupplyRequest.number) |
    stm32g030::GPIO_BSRR_BR(kWatchdogRemapped.number) | stm32g030::GPIO_BSRR_BR(kWatchdog.number);
constexpr uint32_t kGpiobOff = stm32g030::GPIO_BSRR_BR(kDriverReset.number);
static_assert(kGpioaOff == 0x0A100080u && kGpiobOff == 0x02000000u, "off levels");

// The registers that tell whether a port's pins are driven, each read once.
struct port_sample {
  uint32_t moder;
  uint32_t otyper;
  uint32_t odr;
  uint32_t idr;
};

[[gnu::always_inline]] inline port_sample sample(stm32g030::gpio_regs* p) {
  return {mmio::read(p->MODER), mmio::read(p->OTYPER), mmio::read(p->ODR), mmio::read(p->IDR)};
}

// The pin is a push-pull output, its output data at `high` and its input
// equal to its output data. With a constant pin every mask is a constant.
[[gnu::always_inline]] inline bool reads_back(const port_sample& s, entry pin, bool high) {
  const uint32_t n = pin.number;
  const uint32_t bit = pin.bit();
  return ((s.moder & stm32g030::gpio_field2_Msk(n)) == stm32g030::gpio_field2(n, stm32g030::GPIO_MODE_OUTPUT)) &
         ((s.otyper & bit) == 0u) & ((s.odr & bit) == (high ? bit : 0u)) & (((s.idr ^ s.odr) & bit) == 0u);
}

// The same for one pin; it means something only where the caller also
// finds the port's clock on.
[[gnu::always_inline]] inline bool reads_back(entry pin, bool high) {
  return reads_back(sample(lamp_pins::gpio(pin.gpio)), pin, high);
}

// PC14, which shares its package pin with the reset line (PB9), is analog
// without pull; it means something only where the caller also finds the
// GPIOC clock on.
bool reset_partner_parked();

}  // namespace lamp_output_pins

#endif
