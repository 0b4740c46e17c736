#include "drill_target/include/drill_encoder_target.h"

#include "drill_target/include/drill_board.h"
#include "drill_target/include/drill_encoder.h"
#include "stm32_shared/include/debug_record.h"
#include "stm32_shared/include/fw_fast_code.h"
#include "stm32_shared/include/stm32g431.h"

using namespace stm32g431;

volatile de_snapshot drill_debug_encoder;

namespace {

constexpr drill_pins::entry kLineA = drill_pins::of(drill_pin::encoder_a);
constexpr drill_pins::entry kLineB = drill_pins::of(drill_pin::encoder_b);
static_assert(kLineA.gpio == board_pins::port::B && kLineB.gpio == board_pins::port::C,
              "the encoder's clocks are GPIOB's and GPIOC's");
constexpr uint32_t kClocks = RCC_AHB2ENR_GPIOBEN | RCC_AHB2ENR_GPIOCEN;

de_state encoder;
bool owned;

FW_FAST_CODE bool lse_on() { return (mmio::read(RCC->BDCR) & RCC_BDCR_LSEON) != 0u; }

FW_FAST_CODE bool pins_ok() {
  return (mmio::read(RCC->AHB2ENR) & kClocks) == kClocks && !lse_on() &&
         drill_pin_input_without_pull<drill_pin::encoder_a>() && drill_pin_input_without_pull<drill_pin::encoder_b>();
}

FW_FAST_CODE uint8_t level() {
  const bool a = (mmio::read(GPIOB->IDR) & kLineA.bit()) != 0u;
  const bool b = (mmio::read(GPIOC->IDR) & kLineB.bit()) != 0u;
  return static_cast<uint8_t>((a ? 2u : 0u) | (b ? 1u : 0u));
}

}  // namespace

bool drill_encoder_init(uint32_t now) {
  if (owned) {
    return pins_ok();
  }
  if (lse_on()) {
    return false;
  }
  mmio::set_bits(RCC->AHB2ENR, kClocks);
  (void)mmio::read(RCC->AHB2ENR);
  mmio::dmb();
  drill_pin_make_input_without_pull<drill_pin::encoder_a>();
  drill_pin_make_input_without_pull<drill_pin::encoder_b>();
  mmio::dmb();
  if (!pins_ok() || !de_init(&encoder, now, level())) {
    return false;
  }
  owned = true;
  drill_debug_encoder.available = 1u;
  return true;
}

FW_FAST_CODE void drill_encoder_poll(uint32_t now) {
  if (!owned) {
    return;
  }
  if (!pins_ok()) {
    debug_record_open(drill_debug_encoder.epoch);
    drill_debug_encoder.available = 0u;
    mmio::dmb();
    owned = false;
    debug_record_close(drill_debug_encoder.epoch);
    return;
  }
  const uint8_t ab = level();
  (void)de_sample(&encoder, now, ab);
  debug_record_open(drill_debug_encoder.epoch);
  drill_debug_encoder.samples = drill_debug_encoder.samples + 1u;
  drill_debug_encoder.last_us = now;
  drill_debug_encoder.ab = ab;
  drill_debug_encoder.edge_position = encoder.edge_position;
  drill_debug_encoder.invalid_transitions = encoder.invalid_transitions;
  drill_debug_encoder.service_gaps = encoder.service_gaps;
  drill_debug_encoder.saturated = encoder.saturated ? 1u : 0u;
  debug_record_close(drill_debug_encoder.epoch);
}
