// One owner of I2C1 at a time: the diagnostics reader, dark initialisation
// and frame staging each hold it for one transaction.
#include "lamp_target/include/lamp_i2c.h"
#include "lamp_target/src/lamp_i2c_bus.h"

using namespace stm32g030;

namespace {
const void* owner;
}  // namespace

bool lamp_i2c_owner_acquire(const void* token) {
  if (token == nullptr || owner != nullptr) {
    return false;
  }
  owner = token;
  return true;
}

bool lamp_i2c_owner_is(const void* token) { return token != nullptr && owner == token; }

void lamp_i2c_owner_release(const void* token) {
  if (lamp_i2c_owner_is(token)) {
    owner = nullptr;
  }
}

bool lamp_i2c_owner_idle(void) { return owner == nullptr; }

namespace lamp_i2c_bus {

bool chip_address(uint8_t addr) { return addr == 0x15u || addr == 0x19u || addr == 0x65u; }

bool broken(const void* token, uint32_t started, uint32_t last_poll, uint32_t now, uint32_t isr) {
  return now - started > LAMP_I2C_MAX_GAP_MS || now - last_poll > LAMP_I2C_MAX_GAP_MS || !lamp_i2c_clock_available() ||
         !lamp_i2c_owner_is(token) || (isr & ERRORS) != 0u;
}

void abort(const void* token, uint32_t isr) {
  if ((isr & I2C_ISR_BUSY) != 0u && (isr & I2C_ISR_ARLO) == 0u) {
    mmio::set_bits(I2C1->CR2, I2C_CR2_STOP);
  }
  mmio::clear_bits(I2C1->CR1, I2C_CR1_PE);
  mmio::write(I2C1->ICR, CLEAR);
  lamp_i2c_owner_release(token);
}

void finish(const void* token) {
  mmio::write(I2C1->ICR, I2C_ICR_STOPCF);
  mmio::write(I2C1->CR2, 0u);
  lamp_i2c_owner_release(token);
}

}  // namespace lamp_i2c_bus
