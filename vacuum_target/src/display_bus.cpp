#include "vacuum_target/src/display_bus.h"

#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g030.h"
#include "vacuum_target/include/vacuum_pins.h"
#include "vacuum_target/src/soft_i2c_master.h"

using namespace stm32g030;
using vacuum_pins::I2C_SCL_PIN;
using vacuum_pins::I2C_SDA_PIN;

namespace {

constexpr uint32_t kCoreHz = 16000000u;
constexpr uint32_t kTim14Prescaler = kCoreHz / 1000000u - 1u;  // 1 MHz: one tick per microsecond
static_assert(kTim14Prescaler == 15u, "TIM14 at 1 MHz");

// PA6, PA7 and TIM14's count, compiled into the master's steps: one BSRR
// write, one IDR read or one CNT read each. The blocks are reached through
// pointers that display_bus_init sets, which a transaction keeps in
// registers; constant addresses would be loaded afresh before every access.
struct pins {
  gpio_regs* gpio;
  tim_regs* tim;
  static bool usable() { return true; }
  // The reset bit shifted down to the set bit on release: no branch.
  void line(uint32_t pin, bool release) const { mmio::write(gpio->BSRR, GPIO_BSRR_BR(pin) >> (release ? 16u : 0u)); }
  void scl(bool release) const { line(I2C_SCL_PIN, release); }
  void sda(bool release) const { line(I2C_SDA_PIN, release); }
  bool read_scl() const { return (mmio::read(gpio->IDR) & (1u << I2C_SCL_PIN)) != 0u; }
  bool read_sda() const { return (mmio::read(gpio->IDR) & (1u << I2C_SDA_PIN)) != 0u; }
  uint16_t ticks() const { return static_cast<uint16_t>(mmio::read(tim->CNT)); }
};

pins bound;

// The last transaction's outcome. Its lines are the pins above, so it has
// no callbacks.
si_bus bus{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, SI_ARGUMENT, 0, 0};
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
  bound = pins{GPIOA, TIM14};
  ready = true;
  return true;
}

bool display_bus_write(void*, uint8_t addr, const uint8_t* data, size_t n) {
  return ready && si_master<pins>(&bus, bound).write(addr, data, n);
}

bool display_bus_read_register(uint8_t addr, uint8_t reg, uint8_t* out, size_t n) {
  if (!ready) {
    bus.status = SI_ARGUMENT;
    si_clear(out, n);
    return false;
  }
  return si_master<pins>(&bus, bound).read_register(addr, reg, out, n);
}

si_status display_bus_last_status() { return bus.status; }
