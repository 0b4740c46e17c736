#include "lamp_target/include/lamp_board_inputs.h"

#include "lamp_target/include/lamp_ir_filter.h"
#include "lamp_target/include/lamp_pins.h"
#include "stm32_shared/include/stm32g030.h"

using namespace stm32g030;

namespace {

using lamp_pins::entry;
using lamp_pins::port;

constexpr entry kInterlock = lamp_pins::of(lamp_pin::interlock);
constexpr entry kThermal = lamp_pins::of(lamp_pin::thermal_contact);
constexpr entry kKey = lamp_pins::of(lamp_pin::user_key);
constexpr entry kInfrared = lamp_pins::of(lamp_pin::infrared);
// The pins that share the key's package pin.
constexpr entry kKeyPartners[] = {lamp_pins::of(lamp_pin::pb1_parked), lamp_pins::of(lamp_pin::pb2_parked),
                                  lamp_pins::of(lamp_pin::pa8_parked)};
static_assert(kInterlock.gpio == port::A && kThermal.gpio == port::A && kKey.gpio == port::B &&
                  kInfrared.gpio == port::C && kInfrared.number >= 8u,
              "each input's port and clock as checked below; PC15's function in AFRH");
static_assert(kKeyPartners[0].gpio == port::B && kKeyPartners[1].gpio == port::B && kKeyPartners[2].gpio == port::A,
              "the key's partners on ports B and A");
constexpr uint32_t kLse = RCC_BDCR_LSEON | RCC_BDCR_LSERDY | RCC_BDCR_LSEBYP;  // PC15 is the LSE's pin

bool ir_initialized;
lamp_ir_filter ir_filter;

bool has(gpio_regs* p, uint32_t pin, uint32_t mode, uint32_t pull) {
  return (mmio::read(p->MODER) & gpio_field2_Msk(pin)) == gpio_field2(pin, mode) &&
         (mmio::read(p->PUPDR) & gpio_field2_Msk(pin)) == gpio_field2(pin, pull);
}

bool has(entry e, uint32_t mode, uint32_t pull) { return has(lamp_pins::gpio(e.gpio), e.number, mode, pull); }

// A pin is locked while the port's lock key is set with the pin's bit.
bool locked(entry e) {
  const uint32_t lckr = mmio::read(lamp_pins::gpio(e.gpio)->LCKR);
  return (lckr & GPIO_LCKR_LCKK) != 0u && (lckr & e.bit()) != 0u;
}

bool clock_on(uint32_t enable) { return (mmio::read(RCC->IOPENR) & enable) != 0u; }

bool unused_alias(entry e) { return has(e, GPIO_MODE_ANALOG, GPIO_PULL_NONE); }

bool configuration_allows_ir() {
  return clock_on(RCC_IOPENR_GPIOCEN) && (mmio::read(RCC->BDCR) & kLse) == 0u && !locked(kInfrared) &&
         has(kInfrared, GPIO_MODE_INPUT, GPIO_PULL_NONE) &&
         (mmio::read(GPIOC->AFRH) & gpio_afr_Msk(kInfrared.number)) == 0u;
}

}  // namespace

bool lamp_board_ir_init(void) {
  ir_initialized = false;
  ir_filter = lamp_ir_filter{};
  if ((mmio::read(RCC->BDCR) & kLse) != 0u) {
    return false;
  }
  mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOCEN);
  (void)mmio::read(RCC->IOPENR);
  if (locked(kInfrared)) {
    return false;
  }
  const uint32_t n = kInfrared.number;
  mmio::modify(GPIOC->MODER, gpio_field2_Msk(n), gpio_field2(n, GPIO_MODE_INPUT));
  mmio::modify(GPIOC->PUPDR, gpio_field2_Msk(n), gpio_field2(n, GPIO_PULL_NONE));
  mmio::clear_bits(GPIOC->AFRH, gpio_afr_Msk(n));
  mmio::dmb();
  ir_initialized = configuration_allows_ir();
  return ir_initialized;
}

lamp_board_input_snapshot lamp_board_inputs_read(uint32_t now_ms) {
  lamp_board_input_snapshot s{};
  if (clock_on(RCC_IOPENR_GPIOAEN)) {
    s.interlock_gpio_available = has(kInterlock, GPIO_MODE_INPUT, GPIO_PULL_DOWN);
    s.thermal_gpio_available = (mmio::read(RCC->APBENR2) & RCC_APBENR2_SYSCFGEN) != 0u &&
                               (mmio::read(SYSCFG->CFGR1) & SYSCFG_CFGR1_PA12_RMP) == 0u &&
                               has(kThermal, GPIO_MODE_INPUT, GPIO_PULL_DOWN);
    s.key_gpio_available = clock_on(RCC_IOPENR_GPIOBEN) && has(kKey, GPIO_MODE_INPUT, GPIO_PULL_UP) &&
                           unused_alias(kKeyPartners[0]) && unused_alias(kKeyPartners[1]) &&
                           unused_alias(kKeyPartners[2]);
    const uint32_t a = mmio::read(GPIOA->IDR);
    s.thermal_contact_closed = s.thermal_gpio_available && (a & kThermal.bit()) != 0u;
    s.hardware_interlock_closed = s.interlock_gpio_available && (a & kInterlock.bit()) != 0u;
    s.user_key_pressed = s.key_gpio_available && (mmio::read(GPIOB->IDR) & kKey.bit()) == 0u;
  }
  if (ir_initialized && configuration_allows_ir()) {
    s.infrared_gpio_available = true;
    s.infrared_raw_high = (mmio::read(GPIOC->IDR) & kInfrared.bit()) != 0u;
  }
  s.guard_inputs.infrared_hand_present =
      lamp_ir_filter_update(&ir_filter, s.infrared_gpio_available, s.infrared_raw_high, now_ms);
  s.guard_inputs.hardware_interlock_ok = s.hardware_interlock_closed;
  return s;
}
