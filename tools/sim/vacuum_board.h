// The dust collector board around its simulated STM32G030: the open-drain
// I2C bus on PA6/PA7 with the OLED controller at 0x3C and the pressure
// sensor at 0x58, and the fan tachometer on PA1 (EXTI line 1).
#ifndef TOOLS_SIM_VACUUM_BOARD_H
#define TOOLS_SIM_VACUUM_BOARD_H

#include "tools/sim/open_drain_i2c.h"
#include "tools/sim/pressure_sensor.h"
#include "tools/sim/ssd1306.h"
#include "tools/sim/stm32g030_chip.h"
#include "vacuum_target/include/vacuum_pins.h"

namespace sim {

struct vacuum_board {
  vacuum_board() {
    bus.attach(display);
    bus.attach(sensor);
  }

  // A board at rest on a 12 V supply: VDDA 3.3 V, no key pressed, 12 V on
  // the bus-voltage divider, 100 mA in the fan, the tachometer quiet.
  void set_nominal_inputs() {
    chip.adc.set_vdda_uv(3300000);
    chip.adc.set_input_uv(vacuum_pins::USER_ADC_CHANNEL, 3300000);
    chip.adc.set_input_uv(vacuum_pins::VBUS_ADC_CHANNEL, 1741000);
    chip.adc.set_input_uv(vacuum_pins::CURRENT_ADC_CHANNEL, 20000);
    press_power(false);
  }
  void press_power(bool pressed) {
    chip.gpioa.set_board(vacuum_pins::KEY_IN_PIN,
                         pressed ? stm32_gpio::board::drive_low : stm32_gpio::board::pull_high);
  }

  stm32g030 chip;
  open_drain_i2c bus{chip, chip.gpioa, vacuum_pins::I2C_SCL_PIN, vacuum_pins::I2C_SDA_PIN};
  ssd1306 display{0x3C};
  pressure_sensor sensor{0x58};
  square_wave tach{chip, chip.gpioa, 'A', vacuum_pins::FAN_TACH_PIN, chip.exti};
};

}  // namespace sim

#endif
