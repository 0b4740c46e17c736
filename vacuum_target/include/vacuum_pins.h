// The dust collector board's pins and ADC channels: the one place that says
// which port A pin serves which function. Every pin is on port A.
#ifndef VACUUM_TARGET_VACUUM_PINS_H
#define VACUUM_TARGET_VACUUM_PINS_H

#include <stdint.h>

namespace vacuum_pins {

enum class function : uint8_t {
  key_ladder,          // analog, ADC channel 0
  tach,                // fan tachometer, EXTI line 1
  power_key,           // pressed when low
  vbus,                // analog, ADC channel 3
  fan_current,         // analog, ADC channel 4
  i2c_scl,             // open drain, external pull-up
  i2c_sda,             // open drain, external pull-up
  fan_pwm,             // TIM1 channel 1, alternate function 2
  fan_power_remapped,  // the pad PA12 takes when SYSCFG remaps it; held low with it
  fan_power,           // fan power switch, on = high
  count,
};

// Pin number on port A of each function, in the order above.
inline constexpr uint8_t table[] = {0, 1, 2, 3, 4, 6, 7, 8, 10, 12};
static_assert(sizeof table == static_cast<unsigned>(function::count), "one pin per function");

constexpr uint8_t pin(function f) { return table[static_cast<unsigned>(f)]; }

constexpr bool one_function_per_pin() {
  for (unsigned i = 0; i < sizeof table; ++i) {
    for (unsigned j = i + 1; j < sizeof table; ++j) {
      if (table[i] == table[j]) {
        return false;
      }
    }
    if (table[i] > 15) {
      return false;
    }
  }
  return true;
}
static_assert(one_function_per_pin(), "two functions on one pin");

inline constexpr uint32_t KEY_LADDER = pin(function::key_ladder);
inline constexpr uint32_t FAN_TACH_PIN = pin(function::tach);
inline constexpr uint32_t KEY_IN_PIN = pin(function::power_key);
inline constexpr uint32_t VBUS = pin(function::vbus);
inline constexpr uint32_t FAN_CURRENT = pin(function::fan_current);
inline constexpr uint32_t I2C_SCL_PIN = pin(function::i2c_scl);
inline constexpr uint32_t I2C_SDA_PIN = pin(function::i2c_sda);
inline constexpr uint32_t FAN_PWM_PIN = pin(function::fan_pwm);
inline constexpr uint32_t FAN_POWER_REMAPPED_PIN = pin(function::fan_power_remapped);
inline constexpr uint32_t FAN_POWER_EN_PIN = pin(function::fan_power);

// ADC channels: on the G030 the channel of PAn is n.
inline constexpr uint32_t USER_ADC_CHANNEL = KEY_LADDER;
inline constexpr uint32_t VBUS_ADC_CHANNEL = VBUS;
inline constexpr uint32_t CURRENT_ADC_CHANNEL = FAN_CURRENT;
inline constexpr uint32_t VREFINT_ADC_CHANNEL = 13;
inline constexpr uint32_t FAN_PWM_AF = 2;  // TIM1_CH1 on PA8
inline constexpr uint32_t TACH_EXTI_LINE = FAN_TACH_PIN;

static_assert(FAN_POWER_EN_PIN == 12 && FAN_POWER_REMAPPED_PIN == 10 && FAN_PWM_PIN == 8 && FAN_TACH_PIN == 1 &&
                  KEY_IN_PIN == 2 && I2C_SCL_PIN == 6 && I2C_SDA_PIN == 7,
              "board wiring");
static_assert(USER_ADC_CHANNEL == 0 && VBUS_ADC_CHANNEL == 3 && CURRENT_ADC_CHANNEL == 4, "ADC channels");

}  // namespace vacuum_pins

#endif
