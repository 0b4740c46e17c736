// Register writes to a lamp chip with automatic STOP: {register, value}, or
// a 24-value burst from PWM0 or IREF0. One ISR read and at most one register
// write per poll.
#include <string.h>

#include "lamp_target/include/lamp_i2c.h"
#include "lamp_target/src/lamp_i2c_bus.h"

using namespace stm32g030;
using namespace lamp_i2c_bus;

namespace {

// CR2: AUTOEND, START, write; NBYTES and the address are added.
constexpr uint32_t TRANSMIT = I2C_CR2_AUTOEND | I2C_CR2_START;
static_assert(TRANSMIT == 0x02002000u, "I2C1 write control word");
constexpr uint32_t UNEXPECTED = I2C_ISR_RXNE | I2C_ISR_TC | I2C_ISR_TCR;
static_assert(UNEXPECTED == 0xC4u, "unexpected flags");

constexpr uint8_t PWMALL = 0x3F;
constexpr uint8_t IREFALL = 0x40;
constexpr uint8_t BURST_PWM0 = 0x8A;   // auto-increment from PWM0
constexpr uint8_t BURST_IREF0 = 0xA2;  // auto-increment from IREF0

bool accepted(const uint8_t* bytes, size_t n) {
  if (n == 2u) {
    return bytes[0] <= 0x39u || bytes[0] == PWMALL || bytes[0] == IREFALL;
  }
  return n == LAMP_I2C_MAX_WRITE_BYTES && (bytes[0] == BURST_PWM0 || bytes[0] == BURST_IREF0);
}

void fail(lamp_i2c_write* w, uint32_t isr) {
  w->state = LIW_FAILED;
  w->valid = false;
  w->error_flags = isr;
  if (lamp_i2c_owner_is(w)) {
    abort(w, isr);
  }
}

}  // namespace

bool lamp_i2c_write_start(lamp_i2c_write* w, uint8_t addr, const uint8_t* bytes, size_t n, uint32_t now) {
  if (w == nullptr || bytes == nullptr || (w->state != LIW_IDLE && w->state != LIW_DONE) || !chip_address(addr) ||
      !accepted(bytes, n) || !lamp_i2c_clock_available() || (mmio::read(I2C1->ISR) & PENDING) != 0u ||
      !lamp_i2c_owner_acquire(w)) {
    return false;
  }
  memcpy(w->bytes, bytes, n);
  w->length = static_cast<uint8_t>(n);
  w->started = w->last_poll = now;
  w->sent = 0;
  w->valid = false;
  w->error_flags = 0;
  w->state = LIW_TX;
  mmio::write(I2C1->ICR, CLEAR);
  mmio::write(I2C1->CR2, TRANSMIT | static_cast<uint32_t>(n) << I2C_CR2_NBYTES_Pos | static_cast<uint32_t>(addr) << 1);
  return true;
}

void lamp_i2c_write_poll(lamp_i2c_write* w, uint32_t now) {
  if (w == nullptr || (w->state != LIW_TX && w->state != LIW_STOP)) {
    return;
  }
  const uint32_t isr = mmio::read(I2C1->ISR);
  if (broken(w, w->started, w->last_poll, now, isr)) {
    fail(w, isr);
    return;
  }
  w->last_poll = now;
  if ((isr & UNEXPECTED) != 0u) {
    fail(w, isr);
    return;
  }
  if (w->state == LIW_TX) {
    if ((isr & I2C_ISR_STOPF) != 0u) {
      fail(w, isr);
    } else if ((isr & I2C_ISR_TXIS) != 0u) {
      mmio::write(I2C1->TXDR, w->bytes[w->sent]);
      w->sent = static_cast<uint8_t>(w->sent + 1u);
      if (w->sent == w->length) {
        w->state = LIW_STOP;
      }
    }
    return;
  }
  if ((isr & I2C_ISR_TXIS) != 0u) {
    fail(w, isr);
  } else if ((isr & I2C_ISR_STOPF) != 0u && (isr & I2C_ISR_BUSY) == 0u) {
    w->completed = now;
    w->valid = true;
    w->state = LIW_DONE;
    finish(w);
  }
}

bool lamp_i2c_write_done(const lamp_i2c_write* w, uint32_t now) {
  return w != nullptr && w->state == LIW_DONE && w->valid && now - w->started <= LAMP_I2C_MAX_AGE_MS &&
         now - w->last_poll <= LAMP_I2C_MAX_GAP_MS && lamp_i2c_clock_available();
}

void lamp_i2c_write_cancel(lamp_i2c_write* w) {
  if (w == nullptr) {
    return;
  }
  if (w->state == LIW_TX || w->state == LIW_STOP) {
    fail(w, mmio::read(I2C1->ISR));
  } else {
    w->valid = false;
  }
}

void lamp_i2c_write_reset(lamp_i2c_write* w) {
  if (w == nullptr) {
    return;
  }
  if (lamp_i2c_owner_is(w)) {
    lamp_i2c_write_cancel(w);
  }
  *w = lamp_i2c_write{};
}
