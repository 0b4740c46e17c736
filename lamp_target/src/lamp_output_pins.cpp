#include "lamp_target/include/lamp_output_pins.h"

using namespace stm32g030;
using namespace lamp_output_pins;

namespace {

constexpr entry kResetPartner = lamp_pins::of(lamp_pin::pc14_parked);          // PB9's package pin
constexpr uint32_t kLse = RCC_BDCR_LSEON | RCC_BDCR_LSERDY | RCC_BDCR_LSEBYP;  // PC14 is the LSE's pin
static_assert(kResetPartner.gpio == port::C, "PB9's partner on port C");

bool ports_on(uint32_t enable) { return (mmio::read(RCC->IOPENR) & enable) == enable; }
bool syscfg_on() { return (mmio::read(RCC->APBENR2) & RCC_APBENR2_SYSCFGEN) != 0u; }

}  // namespace

bool lamp_output_pins::reset_partner_parked() {
  const uint32_t n = kResetPartner.number;
  return (mmio::read(GPIOC->MODER) & gpio_field2_Msk(n)) == gpio_field2(n, GPIO_MODE_ANALOG) &&
         (mmio::read(GPIOC->PUPDR) & gpio_field2_Msk(n)) == gpio_field2(n, GPIO_PULL_NONE);
}

bool lamp_output_pins::reads_back(entry pin, bool high) {
  gpio_regs* const p = lamp_pins::gpio(pin.gpio);
  const uint32_t n = pin.number;
  const uint32_t odr = mmio::read(p->ODR) & pin.bit();
  return (mmio::read(p->MODER) & gpio_field2_Msk(n)) == gpio_field2(n, GPIO_MODE_OUTPUT) &&
         (mmio::read(p->OTYPER) & pin.bit()) == 0u && (odr != 0u) == high && (mmio::read(p->IDR) & pin.bit()) == odr;
}

void lamp_output_pins_request_off(void) {
  mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOAEN | RCC_IOPENR_GPIOBEN | RCC_IOPENR_GPIOCEN);
  (void)mmio::read(RCC->IOPENR);
  mmio::set_bits(RCC->APBENR2, RCC_APBENR2_SYSCFGEN);
  (void)mmio::read(RCC->APBENR2);
  mmio::dmb();
  mmio::write(GPIOA->BSRR, kGpioaOff);
  mmio::write(GPIOB->BSRR, kGpiobOff);
  mmio::dmb();
}

uint32_t lamp_output_pins_read_off(void) {
  uint32_t off = 0;
  if (ports_on(RCC_IOPENR_GPIOAEN)) {
    off |= reads_back(kLedSupplyRequest, false) ? LAMP_OFF_POWER : 0u;
    off |= reads_back(kDriverOutputEnable, true) ? LAMP_OFF_OE : 0u;
    if (syscfg_on()) {
      const bool remapped = (mmio::read(SYSCFG->CFGR1) & SYSCFG_CFGR1_PA11_RMP) != 0u;
      off |= reads_back(remapped ? kWatchdogRemapped : kWatchdog, false) ? LAMP_OFF_WDOG : 0u;
    }
  }
  if (ports_on(RCC_IOPENR_GPIOBEN | RCC_IOPENR_GPIOCEN) && (mmio::read(RCC->BDCR) & kLse) == 0u &&
      reset_partner_parked() && reads_back(kDriverReset, false)) {
    off |= LAMP_OFF_RESET;
  }
  return off;
}
