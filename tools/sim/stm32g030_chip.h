// A simulated STM32G030 at 16 MHz: Cortex-M0+ core (32 interrupts, 2
// priority bits), RCC, GPIOA..GPIOC, SYSCFG, EXTI, USART2 on PA2 (TX) and
// PA3 (RX) with alternate function 1, I2C1 on PB6 (SCL) and PB7 (SDA) with
// alternate function 6, TIM1, TIM14, the ADC (VREFINT from the factory
// calibration code, which a test may change), and the factory calibration
// half-words.
//
// The vector table is the start-up file's: each handler name it declares is
// bound when the test program links a definition of it. A block whose clock
// is off, or which is held in reset, reads 0 and ignores writes.
//
// Board devices attach to I2C1 (see pca9956b_target.h).
#ifndef TOOLS_SIM_STM32G030_CHIP_H
#define TOOLS_SIM_STM32G030_CHIP_H

#include <stdint.h>

#include "tools/sim/cortex_m_core.h"
#include "tools/sim/register_file.h"
#include "tools/sim/stm32_adc.h"
#include "tools/sim/stm32_exti.h"
#include "tools/sim/stm32_gpio_port.h"
#include "tools/sim/stm32_i2c.h"
#include "tools/sim/stm32_timer.h"
#include "tools/sim/stm32_usart.h"

namespace sim {

// RCC of the G030: clock enables and resets of the modelled blocks; HSIRDY
// follows HSION and SWS follows SW. The backup domain (BDCR) is write
// protected, so firmware writes are ignored; tests set it through at().
class stm32g030_rcc : public register_file {
 public:
  explicit stm32g030_rcc(machine& m);

 protected:
  void written(uint32_t offset, uint32_t old) override;
  uint32_t read_value(uint32_t offset) override;
};

// Read-only half-words in system memory: TS_CAL1 and VREFINT_CAL.
class calibration_memory : public device {
 public:
  calibration_memory(machine& m, uint16_t ts_cal1, uint16_t vrefint_cal);
  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  std::string register_name(uint32_t offset) const override;

  uint16_t ts_cal1;
  uint16_t vrefint_cal;
};

class stm32g030 : public machine {
 public:
  struct options {
    uint16_t vrefint_cal = 1654;  // 1.212 V at VREF+ = 3.0 V
    uint16_t ts_cal1 = 1037;
  };
  static constexpr uint32_t kCoreHz = 16000000u;

  stm32g030();
  explicit stm32g030(const options& o);

  stm32_gpio& gpio(char port);

  cortex_m_core core;
  stm32g030_rcc rcc;
  stm32_gpio gpioa;
  stm32_gpio gpiob;
  stm32_gpio gpioc;
  register_file syscfg;
  stm32_exti exti;
  stm32_usart usart2;
  stm32_timer tim1;
  stm32_timer tim14;
  stm32_i2c i2c1;
  calibration_memory calibration;
  stm32_adc adc;
};

}  // namespace sim

#endif
