// Every pin of the lamp board (STM32G030). A pin that shares its package pin
// with a used one is listed as parked, so that it can never be given a
// function of its own while its partner is in use.
#ifndef LAMP_TARGET_LAMP_PINS_H
#define LAMP_TARGET_LAMP_PINS_H

#include "stm32_shared/include/board_pins.h"
#include "stm32_shared/include/stm32g030.h"

enum class lamp_pin : uint8_t {
  led_supply_request,    // on = high
  driver_output_enable,  // PCA9956B OE, active low: blank = high
  watchdog,              // held low
  watchdog_remapped,     // the watchdog output when SYSCFG remaps PA11 onto PA9
  driver_reset,          // PCA9956B RESET, active low
  interlock,             // closed = high
  thermal_contact,       // closed = high
  user_key,              // pressed = low
  infrared,              // presence sensor
  ntc,                   // ADC channel 1
  led_voltage,           // ADC channel 5, halved on the board
  led_current,           // ADC channel 6
  usart2_tx,
  usart2_rx,
  i2c1_scl,
  i2c1_sda,
  pa10_parked,  // PA12's package pin under remap; an input with pull-down
  pc14_parked,  // with PB9
  pb1_parked,   // with PB0
  pb2_parked,   // with PB0
  pa8_parked,   // with PB0
  pb3_parked,   // with PB6
  pb4_parked,   // with PB6
  pb5_parked,   // with PB6
  pb8_parked,   // with PB7
  count
};

namespace lamp_pins {

using board_pins::port;
using board_pins::use;
using entry = board_pins::assignment<lamp_pin>;

inline constexpr entry table[] = {
    {lamp_pin::led_supply_request, port::A, 4, use::output}, {lamp_pin::driver_output_enable, port::A, 7, use::output},
    {lamp_pin::watchdog, port::A, 11, use::output},          {lamp_pin::watchdog_remapped, port::A, 9, use::output},
    {lamp_pin::driver_reset, port::B, 9, use::output},       {lamp_pin::interlock, port::A, 0, use::input},
    {lamp_pin::thermal_contact, port::A, 12, use::input},    {lamp_pin::user_key, port::B, 0, use::input},
    {lamp_pin::infrared, port::C, 15, use::input},           {lamp_pin::ntc, port::A, 1, use::analog},
    {lamp_pin::led_voltage, port::A, 5, use::analog},        {lamp_pin::led_current, port::A, 6, use::analog},
    {lamp_pin::usart2_tx, port::A, 2, use::alternate},       {lamp_pin::usart2_rx, port::A, 3, use::alternate},
    {lamp_pin::i2c1_scl, port::B, 6, use::alternate},        {lamp_pin::i2c1_sda, port::B, 7, use::alternate},
    {lamp_pin::pa10_parked, port::A, 10, use::parked},       {lamp_pin::pc14_parked, port::C, 14, use::parked},
    {lamp_pin::pb1_parked, port::B, 1, use::parked},         {lamp_pin::pb2_parked, port::B, 2, use::parked},
    {lamp_pin::pa8_parked, port::A, 8, use::parked},         {lamp_pin::pb3_parked, port::B, 3, use::parked},
    {lamp_pin::pb4_parked, port::B, 4, use::parked},         {lamp_pin::pb5_parked, port::B, 5, use::parked},
    {lamp_pin::pb8_parked, port::B, 8, use::parked},
};
static_assert(board_pins::in_function_order(table), "one entry per lamp pin function, in enumeration order");
static_assert(board_pins::one_function_per_pin(table), "two lamp pin functions on one pin");

constexpr entry of(lamp_pin function) { return table[static_cast<size_t>(function)]; }

// The lamp's ports are A, B and C.
inline stm32g030::gpio_regs* gpio(port p) {
  switch (p) {
    case port::A: return stm32g030::GPIOA;
    case port::B: return stm32g030::GPIOB;
    default: return stm32g030::GPIOC;
  }
}

constexpr bool on_lamp_ports() {
  for (const entry& e : table) {
    if (e.gpio != port::A && e.gpio != port::B && e.gpio != port::C) {
      return false;
    }
  }
  return true;
}
static_assert(on_lamp_ports(), "the lamp uses ports A, B and C only");

}  // namespace lamp_pins

#endif
