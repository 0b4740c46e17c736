// The simulated lamp board for the tests of its board modules: the
// STM32G030 with the three PCA9956B on I2C1, the board's time in
// milliseconds, and the pins that the image's safe boot and the diagnostics
// runtime would drive.
#ifndef TESTS_LAMP_TARGET_LAMP_BOARD_H
#define TESTS_LAMP_TARGET_LAMP_BOARD_H

#include <gtest/gtest.h>

#include "stm32_shared/include/stm32g030.h"
#include "tools/sim/pca9956b_target.h"
#include "tools/sim/stm32g030.h"

namespace lamp_board {

class fixture : public ::testing::Test {
 protected:
  // Milliseconds of simulated time.
  uint32_t now() const { return static_cast<uint32_t>(mcu.now() / mcu.ms(1)); }
  // Time passing between two main-loop passes.
  void tick() { mcu.busy(mcu.us(50)); }

  // Outputs blanked (PA7 high) and the drivers' reset released (PB9 high).
  void board_out_of_reset() {
    using namespace stm32g030;
    mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOAEN | RCC_IOPENR_GPIOBEN);
    mmio::write(GPIOA->BSRR, GPIO_BSRR_BS(7));
    mmio::modify(GPIOA->MODER, gpio_field2_Msk(7), gpio_field2(7, GPIO_MODE_OUTPUT));
    mmio::write(GPIOB->BSRR, GPIO_BSRR_BS(9));
    mmio::modify(GPIOB->MODER, gpio_field2_Msk(9), gpio_field2(9, GPIO_MODE_OUTPUT));
  }

  // I2C1 through its RCC reset and the chips power-cycled, injected faults
  // cleared: a board on which the I2C engine may be initialised again.
  void fresh_board() {
    using namespace stm32g030;
    mmio::set_bits(RCC->APBRSTR1, RCC_APBRSTR1_I2C1RST);
    mmio::clear_bits(RCC->APBRSTR1, RCC_APBRSTR1_I2C1RST);
    for (sim::pca9956b_target& c : bank.chips) {
      c.chip.reset();
      c.chip.timed = true;
      c.present = true;
      c.nack_at = c.corrupt_at = c.acks = c.bytes_read = 0;
    }
  }

  sim::stm32g030 mcu;
  sim::lamp_pca9956b_bank bank{mcu};
};

}  // namespace lamp_board

#endif
