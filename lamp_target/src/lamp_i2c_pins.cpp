// PB6 (SCL) and PB7 (SDA) as open-drain I2C1 pins on the board's external
// pull-ups. PB3, PB4 and PB5 share a package pin with PB6 and PB8 shares one
// with PB7: they are parked analog without pull, and the bus pins are trusted
// only while the whole group reads back so.
#include "lamp_target/include/lamp_i2c.h"
#include "lamp_target/include/lamp_pins.h"
#include "stm32_shared/include/stm32g030.h"

using namespace stm32g030;

namespace {

using lamp_pins::of;

constexpr uint32_t kScl = of(lamp_pin::i2c1_scl).number;
constexpr uint32_t kSda = of(lamp_pin::i2c1_sda).number;
constexpr uint32_t kAf6 = 6;

constexpr uint32_t fields(uint32_t pins, uint32_t value) {
  uint32_t v = 0;
  for (uint32_t pin = 0; pin < 16u; ++pin) {
    v |= (pins >> pin & 1u) != 0u ? gpio_field2(pin, value) : 0u;
  }
  return v;
}

constexpr uint32_t SELECTED = of(lamp_pin::i2c1_scl).bit() | of(lamp_pin::i2c1_sda).bit();
constexpr uint32_t GROUP = SELECTED | of(lamp_pin::pb3_parked).bit() | of(lamp_pin::pb4_parked).bit() |
                           of(lamp_pin::pb5_parked).bit() | of(lamp_pin::pb8_parked).bit();
constexpr uint32_t MODES = fields(GROUP, 3u);
constexpr uint32_t EXPECTED = fields(GROUP & ~SELECTED, GPIO_MODE_ANALOG) | fields(SELECTED, GPIO_MODE_ALTERNATE);
constexpr uint32_t AFRL_MASK = 0xFFFFF000u;  // PB3..PB7
constexpr uint32_t AFRL_EXPECTED = gpio_afr(kScl, kAf6) | gpio_afr(kSda, kAf6);
constexpr uint32_t AFRH_MASK = gpio_afr_Msk(8);  // PB8
static_assert(of(lamp_pin::i2c1_scl).gpio == board_pins::port::B &&
                  of(lamp_pin::i2c1_sda).gpio == board_pins::port::B && of(lamp_pin::pb8_parked).number == 8u,
              "I2C1 group on GPIOB");
static_assert(GROUP == 0x1F8u && SELECTED == 0xC0u && MODES == 0x3FFC0u && EXPECTED == 0x3AFC0u &&
                  AFRL_EXPECTED == 0x66000000u,
              "I2C1 pin words");

bool initialized;

// The I2C pins that a lock word holds locked (none while LCKK is clear).
uint32_t locked_pins(uint32_t lckr) { return (lckr & GPIO_LCKR_LCKK) != 0u ? lckr & GROUP : 0u; }

}  // namespace

bool lamp_i2c_pins_init(void) {
  initialized = false;
  mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOBEN);
  (void)mmio::read(RCC->IOPENR);
  mmio::set_bits(RCC->APBENR1, RCC_APBENR1_I2C1EN);
  (void)mmio::read(RCC->APBENR1);
  if (locked_pins(mmio::read(GPIOB->LCKR)) != 0u || (mmio::read(I2C1->CR1) & I2C_CR1_PE) != 0u) {
    return false;
  }

  // Parked first, then the alternate function and open drain with the
  // outputs released high, and only then the bus pins' mode.
  mmio::set_bits(GPIOB->MODER, MODES);
  mmio::clear_bits(GPIOB->PUPDR, MODES);
  mmio::modify(GPIOB->AFRL, AFRL_MASK, AFRL_EXPECTED);
  mmio::clear_bits(GPIOB->AFRH, AFRH_MASK);
  mmio::write(GPIOB->BSRR, SELECTED);
  mmio::set_bits(GPIOB->OTYPER, SELECTED);
  mmio::clear_bits(GPIOB->OSPEEDR, MODES);
  mmio::dmb();
  mmio::modify(GPIOB->MODER, MODES, EXPECTED);
  mmio::dmb();

  initialized = true;
  if (!lamp_i2c_pins_available()) {
    initialized = false;
  }
  return initialized;
}

// Checked on every poll of a transaction: each register read once, its
// difference from what initialisation left gathered into one word.
bool lamp_i2c_pins_available(void) {
  const uint32_t lckr = mmio::read(GPIOB->LCKR);
  uint32_t off = (mmio::read(RCC->IOPENR) & RCC_IOPENR_GPIOBEN) ^ RCC_IOPENR_GPIOBEN;
  off |= (mmio::read(RCC->APBENR1) & RCC_APBENR1_I2C1EN) ^ RCC_APBENR1_I2C1EN;
  off |= locked_pins(lckr);
  off |= (mmio::read(GPIOB->MODER) & MODES) ^ EXPECTED;
  off |= mmio::read(GPIOB->PUPDR) & MODES;
  off |= (mmio::read(GPIOB->OTYPER) & SELECTED) ^ SELECTED;
  off |= (mmio::read(GPIOB->AFRL) & AFRL_MASK) ^ AFRL_EXPECTED;
  off |= mmio::read(GPIOB->AFRH) & AFRH_MASK;
  return initialized && off == 0u;
}
