// I2C1 on the 16 MHz HSI16 kernel clock at about 90 kHz, polled: PE only, no
// interrupt, no DMA, analog filter and clock stretching on. Available only
// while every register still holds what initialisation wrote, so a
// peripheral switched off by a failed transfer never is again.
#include "lamp_target/include/lamp_i2c.h"
#include "lamp_target/include/lamp_pins.h"
#include "lamp_target/src/lamp_i2c_bus.h"
#include "stm32_shared/include/stm32g030.h"

using namespace stm32g030;

namespace {

constexpr uint32_t SELECT = 2u << RCC_CCIPR_I2C1SEL_Pos;  // HSI16
constexpr uint32_t HSI_READY = RCC_CR_HSION | RCC_CR_HSIRDY;
constexpr uint32_t LINES = lamp_pins::of(lamp_pin::i2c1_scl).bit() | lamp_pins::of(lamp_pin::i2c1_sda).bit();
static_assert(SELECT == 0x2000u && HSI_READY == 0x500u && LINES == 0xC0u, "I2C1 clock words");

bool initialized;

// Each check is its register's difference from what it must hold: zero when
// it holds, so a poll gathers them into one word.
uint32_t clock_off() { return (mmio::read(RCC->APBENR1) & RCC_APBENR1_I2C1EN) ^ RCC_APBENR1_I2C1EN; }
uint32_t hsi_off() { return (mmio::read(RCC->CR) & HSI_READY) ^ HSI_READY; }
uint32_t address_or_timeout() {
  uint32_t set = mmio::read(I2C1->OAR1);
  set |= mmio::read(I2C1->OAR2);
  set |= mmio::read(I2C1->TIMEOUTR);
  return set;
}

}  // namespace

bool lamp_i2c_clock_init(void) {
  initialized = false;
  // An idle bus (both lines high) and an untouched peripheral.
  if (!lamp_i2c_pins_available() || clock_off() != 0u || hsi_off() != 0u || (mmio::read(GPIOB->IDR) & LINES) != LINES ||
      mmio::read(I2C1->CR1) != 0u || mmio::read(I2C1->CR2) != 0u || address_or_timeout() != 0u ||
      (mmio::read(I2C1->ISR) & lamp_i2c_bus::PENDING) != 0u) {
    return false;
  }
  mmio::modify(RCC->CCIPR, RCC_CCIPR_I2C1SEL_Msk, SELECT);
  mmio::write(I2C1->TIMINGR, LAMP_I2C_TIMING_CANDIDATE);
  mmio::dmb();
  mmio::write(I2C1->CR1, I2C_CR1_PE);
  mmio::dmb();

  initialized = true;
  if (!lamp_i2c_clock_available()) {
    initialized = false;
    mmio::clear_bits(I2C1->CR1, I2C_CR1_PE);
  }
  return initialized;
}

// Checked on every poll of a transaction: each register read once, its
// difference from what initialisation left gathered into one word.
bool lamp_i2c_clock_available(void) {
  if (!initialized || !lamp_i2c_pins_available()) {
    return false;
  }
  uint32_t off = clock_off();
  off |= hsi_off();
  off |= (mmio::read(RCC->CCIPR) & RCC_CCIPR_I2C1SEL_Msk) ^ SELECT;
  off |= mmio::read(I2C1->TIMINGR) ^ LAMP_I2C_TIMING_CANDIDATE;
  off |= mmio::read(I2C1->CR1) ^ I2C_CR1_PE;
  off |= address_or_timeout();
  return off == 0u;
}
