#include "lamp_target/include/lamp_output_pins.h"

using namespace stm32g030;
using namespace lamp_output_pins;

namespace {

constexpr entry kResetPartner = lamp_pins::of(lamp_pin::pc14_parked);          // PB9's package pin
constexpr uint32_t kLse = RCC_BDCR_LSEON | RCC_BDCR_LSERDY | RCC_BDCR_LSEBYP;  // PC14 is the LSE's pin
static_assert(kResetPartner.gpio == port::C, "PB9's partner on port C");

}  // namespace

bool lamp_output_pins::reset_partner_parked() {
  const uint32_t n = kResetPartner.number;
  const uint32_t moder = mmio::read(GPIOC->MODER);
  const uint32_t pupdr = mmio::read(GPIOC->PUPDR);
  return (moder & gpio_field2_Msk(n)) == gpio_field2(n, GPIO_MODE_ANALOG) &&
         (pupdr & gpio_field2_Msk(n)) == gpio_field2(n, GPIO_PULL_NONE);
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
  const uint32_t ports = mmio::read(RCC->IOPENR);
  uint32_t off = 0;
  if ((ports & RCC_IOPENR_GPIOAEN) != 0u) {
    const port_sample a = sample(GPIOA);
    off |= reads_back(a, kLedSupplyRequest, false) ? LAMP_OFF_POWER : 0u;
    off |= reads_back(a, kDriverOutputEnable, true) ? LAMP_OFF_OE : 0u;
    if ((mmio::read(RCC->APBENR2) & RCC_APBENR2_SYSCFGEN) != 0u) {
      const bool remapped = (mmio::read(SYSCFG->CFGR1) & SYSCFG_CFGR1_PA11_RMP) != 0u;
      off |=
          (remapped ? reads_back(a, kWatchdogRemapped, false) : reads_back(a, kWatchdog, false)) ? LAMP_OFF_WDOG : 0u;
    }
  }
  constexpr uint32_t kResetPorts = RCC_IOPENR_GPIOBEN | RCC_IOPENR_GPIOCEN;
  if ((ports & kResetPorts) == kResetPorts && (mmio::read(RCC->BDCR) & kLse) == 0u && reset_partner_parked() &&
      reads_back(kDriverReset, false)) {
    off |= LAMP_OFF_RESET;
  }
  return off;
}
