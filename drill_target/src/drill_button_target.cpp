#include "drill_target/include/drill_button_target.h"

#include "drill_target/include/drill_board.h"
#include "drill_target/include/drill_button.h"
#include "stm32_shared/include/debug_record.h"
#include "stm32_shared/include/fw_fast_code.h"
#include "stm32_shared/include/stm32g431.h"

using namespace stm32g431;

volatile db_snapshot drill_debug_button;

namespace {

constexpr drill_pins::entry kKey = drill_pins::of(drill_pin::key);
static_assert(kKey.gpio == board_pins::port::A, "the key's clock is GPIOA's");

db_state button;
bool owned;

FW_FAST_CODE bool pin_ok() {
  return (mmio::read(RCC->AHB2ENR) & RCC_AHB2ENR_GPIOAEN) != 0u && drill_pin_input_without_pull<drill_pin::key>();
}

// Active low.
FW_FAST_CODE bool pressed() { return (mmio::read(GPIOA->IDR) & kKey.bit()) == 0u; }

}  // namespace

bool drill_button_init(uint32_t now) {
  if ((mmio::read(RCC->AHB2ENR) & RCC_AHB2ENR_GPIOAEN) == 0u) {
    return false;
  }
  drill_pin_make_input_without_pull<drill_pin::key>();
  mmio::dmb();
  db_init(&button, now, pressed());
  owned = true;
  drill_debug_button.available = 1u;
  return true;
}

FW_FAST_CODE void drill_button_poll(uint32_t now) {
  if (!owned) {
    return;
  }
  if (!pin_ok()) {
    debug_record_open(drill_debug_button.epoch);
    drill_debug_button.available = 0u;
    mmio::dmb();
    owned = false;
    debug_record_close(drill_debug_button.epoch);
    return;
  }
  const bool down = pressed();
  const dc_command command = db_sample(&button, now, down);
  debug_record_open(drill_debug_button.epoch);
  drill_debug_button.samples = drill_debug_button.samples + 1u;
  drill_debug_button.last_us = now;
  drill_debug_button.pressed = down ? 1u : 0u;
  if (command != DC_NONE) {
    drill_debug_button.events = drill_debug_button.events + 1u;
    drill_debug_button.last_command = command;
  }
  debug_record_close(drill_debug_button.epoch);
}
