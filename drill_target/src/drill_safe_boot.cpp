// The drill board's safe boot, shared by the drill image and the compute
// diagnostic: every drive pin, DRVOFF and nSLEEP at its safe level before
// anything else runs.
#include "drill_target/include/drill_board.h"

using namespace stm32g431;

namespace {

[[noreturn]] void park() {
  for (;;) {
    mmio::wfi();
  }
}

}  // namespace

void drill_safe_boot(void) {
  if ((mmio::read(RCC->CR) & (RCC_CR_HSEON | RCC_CR_HSEBYP)) != 0u) {
    park();  // not the board's reset state: touch no pin
  }
  const drill_safe_gpio_set safe_pins = drill_board_safe_set();
  mmio::set_bits(RCC->AHB2ENR, DRILL_GPIO_CLOCKS);
  (void)mmio::read(RCC->AHB2ENR);
  if (!drill_safe_gpio_validate(&safe_pins) || !drill_safe_gpio_preload(&safe_pins)) {
    park();
  }
  mmio::dsb();
  if (!drill_safe_gpio_configure_outputs(&safe_pins)) {
    park();
  }
  mmio::dsb();
}
