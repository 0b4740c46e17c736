#include "vacuum_target/src/display_bus.h"

#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g030.h"
#include "vacuum_target/include/vacuum_pins.h"

using namespace stm32g030;
using vacuum_pins::I2C_SCL_PIN;
using vacuum_pins::I2C_SDA_PIN;

namespace {

constexpr uint32_t kCoreHz = 16000000u;
constexpr uint32_t kTim14Prescaler = kCoreHz / 1000000u - 1u;  // 1 MHz: one tick per microsecond
static_assert(kTim14Prescaler == 15u, "TIM14 at 1 MHz");

void line(uint32_t pin, bool release) { mmio::write(GPIOA->BSRR, release ? GPIO_BSRR_BS(pin) : GPIO_BSRR_BR(pin)); }
void scl(void*, bool release) { line(I2C_SCL_PIN, release); }
void sda(void*, bool release) { line(I2C_SDA_PIN, release); }
bool read_scl(void*) { return (mmio::read(GPIOA->IDR) & (1u << I2C_SCL_PIN)) != 0u; }
bool read_sda(void*) { return (mmio::read(GPIOA->IDR) & (1u << I2C_SDA_PIN)) != 0u; }
uint16_t ticks(void*) { return static_cast<uint16_t>(mmio::read(TIM14->CNT)); }

si_bus bus{nullptr, scl, sda, read_scl, read_sda, ticks, SI_ARGUMENT, 0, 0};
bool ready;

void open_drain_released(uint32_t pin) {
  mmio::write(GPIOA->BSRR, GPIO_BSRR_BS(pin));
  mmio::set_bits(GPIOA->OTYPER, 1u << pin);
  mmio::modify(GPIOA->PUPDR, gpio_field2_Msk(pin), gpio_field2(pin, GPIO_PULL_NONE));
  mmio::modify(GPIOA->MODER, gpio_field2_Msk(pin), gpio_field2(pin, GPIO_MODE_OUTPUT));
}

}  // namespace

bool display_bus_init() {
  ready = false;
  if (SystemCoreClock != kCoreHz || (mmio::read(RCC->CFGR) & (RCC_CFGR_HPRE_Msk | RCC_CFGR_PPRE_Msk)) != 0u) {
    return false;
  }
  mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOAEN);
  (void)mmio::read(RCC->IOPENR);
  open_drain_released(I2C_SCL_PIN);
  open_drain_released(I2C_SDA_PIN);

  mmio::set_bits(RCC->APBENR2, RCC_APBENR2_TIM14EN);
  (void)mmio::read(RCC->APBENR2);
  mmio::write(TIM14->CR1, 0u);
  mmio::write(TIM14->DIER, 0u);
  mmio::write(TIM14->CCER, 0u);
  mmio::write(TIM14->PSC, kTim14Prescaler);
  mmio::write(TIM14->ARR, 0xFFFFu);
  mmio::write(TIM14->CNT, 0u);
  mmio::write(TIM14->EGR, TIM_EGR_UG);
  mmio::write(TIM14->SR, 0u);
  mmio::write(TIM14->CR1, TIM_CR1_CEN);
  ready = true;
  return true;
}

bool display_bus_write(void*, uint8_t addr, const uint8_t* data, size_t n) {
  return ready && si_write(&bus, addr, data, n);
}

bool display_bus_read_register(uint8_t addr, uint8_t reg, uint8_t* out, size_t n) {
  if (!ready) {
    bus.status = SI_ARGUMENT;
    if (out != nullptr && n <= SI_MAX_BYTES) {
      for (size_t i = 0; i < n; ++i) {
        out[i] = 0;
      }
    }
    return false;
  }
  return si_read_register(&bus, addr, reg, out, n);
}

si_status display_bus_last_status() { return bus.status; }
