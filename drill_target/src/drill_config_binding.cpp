#include "drill_target/include/drill_config_binding.h"

#include "drill_target/include/drill_board.h"
#include "drill_target/include/drill_spi_transport.h"
#include "stm32_shared/include/fw_fast_code.h"

using namespace stm32g431;

extern "C" {
volatile dc_runtime drill_config;  // zero at reset: DC_IDLE
}

namespace {

constexpr uint32_t kSleepPin = drill_pins::of(drill_pin::nsleep).number;
constexpr uint32_t kFaultPin = drill_pins::of(drill_pin::nfault).number;
static_assert(drill_pins::of(drill_pin::nsleep).gpio == board_pins::port::F &&
                  drill_pins::of(drill_pin::nfault).gpio == board_pins::port::A,
              "nSLEEP on GPIOF, nFAULT on GPIOA");

FW_FAST_CODE bool sleep_pin_high() {
  return (mmio::read(GPIOF->ODR) & (1u << kSleepPin)) != 0u && (mmio::read(GPIOF->IDR) & (1u << kSleepPin)) != 0u;
}

FW_FAST_CODE bool dc_bind_off(void*) {
  if (!drill_spi_available()) {
    return false;
  }
  const uint32_t s = drill_config.state;
  return s == DC_IDLE || s == DC_SLEEP || s == DC_FAILED || sleep_pin_high();
}

FW_FAST_CODE bool dc_bind_fault(void*) {
  return (mmio::read(GPIOA->MODER) & gpio_field2_Msk(kFaultPin)) == gpio_field2(kFaultPin, GPIO_MODE_INPUT) &&
         (mmio::read(GPIOA->IDR) & (1u << kFaultPin)) != 0u;
}

FW_FAST_CODE bool dc_bind_awake(void*, bool awake) {
  if (!drill_spi_available()) {
    return false;
  }
  mmio::write(GPIOF->BSRR, awake ? GPIO_BSRR_BS(kSleepPin) : GPIO_BSRR_BR(kSleepPin));
  mmio::dmb();
  const bool out = (mmio::read(GPIOF->ODR) & (1u << kSleepPin)) != 0u;
  return out == awake && ((mmio::read(GPIOF->IDR) & (1u << kSleepPin)) != 0u) == out;
}

FW_FAST_CODE bool dc_bind_submit(void*, uint16_t word, uint32_t now) { return drill_spi_start(word, now); }
FW_FAST_CODE bool dc_bind_receive(void*, uint16_t* word, uint32_t now) { return drill_spi_get(word, now); }
FW_FAST_CODE bool dc_bind_failed(void*) { return drill_spi_failed(); }
FW_FAST_CODE void dc_bind_stop(void*) { drill_spi_abort(); }

}  // namespace

const dc_hal dc_binding = {nullptr,        dc_bind_off,     dc_bind_fault,  dc_bind_awake,
                           dc_bind_submit, dc_bind_receive, dc_bind_failed, dc_bind_stop};

bool drill_config_bench_begin(uint32_t now, bool startup_qualified) {
  if (!startup_qualified || drill_config.state != DC_IDLE || !drill_spi_available()) {
    return false;
  }
  mmio::clear_bits(GPIOA->MODER, gpio_field2_Msk(kFaultPin));
  mmio::clear_bits(GPIOA->PUPDR, gpio_field2_Msk(kFaultPin));
  mmio::dmb();
  return dc_begin(&drill_config, &dc_binding, now, true);
}

FW_FAST_CODE void drill_config_service(uint32_t now) { dc_poll(&drill_config, &dc_binding, now); }
