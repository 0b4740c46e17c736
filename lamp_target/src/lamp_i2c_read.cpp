// One register of a lamp chip: the pointer byte written without STOP, a
// repeated START, one byte read with automatic STOP. One ISR read and at
// most one register write per poll.
#include "lamp_target/include/lamp_i2c.h"
#include "lamp_target/src/lamp_i2c_bus.h"

using namespace stm32g030;
using namespace lamp_i2c_bus;

namespace {

// CR2: START, one byte, write, no AUTOEND (the pointer ends with TC).
constexpr uint32_t POINTER = I2C_CR2_START | 1u << I2C_CR2_NBYTES_Pos;
// CR2: repeated START, one byte, read, AUTOEND.
constexpr uint32_t RECEIVE = I2C_CR2_AUTOEND | I2C_CR2_START | I2C_CR2_RD_WRN | 1u << I2C_CR2_NBYTES_Pos;
static_assert(POINTER == 0x00012000u && RECEIVE == 0x02012400u, "I2C1 read control words");

// Flags that must not appear before what each state waits for.
constexpr uint32_t TX_POINTER_UNEXPECTED = I2C_ISR_RXNE | I2C_ISR_STOPF | I2C_ISR_TC | I2C_ISR_TCR;
constexpr uint32_t WAIT_TC_UNEXPECTED = I2C_ISR_RXNE | I2C_ISR_STOPF | I2C_ISR_TCR;
constexpr uint32_t RX_BYTE_UNEXPECTED = I2C_ISR_STOPF | I2C_ISR_TC | I2C_ISR_TCR;
static_assert(TX_POINTER_UNEXPECTED == 0xE4u && WAIT_TC_UNEXPECTED == 0xA4u && RX_BYTE_UNEXPECTED == 0xE0u,
              "unexpected flags");
// A STOPF left by an earlier transfer does not refuse a read.
constexpr uint32_t START_BLOCKERS = PENDING & ~I2C_ISR_STOPF;
static_assert(START_BLOCKERS == 0x97D4u, "read start");

bool readable(uint8_t reg) { return reg <= 0x39u || (reg >= 0x41u && reg <= 0x46u); }

void fail(lamp_i2c_read* r, uint32_t isr) {
  r->state = LIR_FAILED;
  r->valid = false;
  if (lamp_i2c_owner_is(r)) {
    r->error_flags = isr;
    abort(r, isr);
  }
}

bool stopped(uint32_t isr) { return (isr & I2C_ISR_STOPF) != 0u && (isr & I2C_ISR_BUSY) == 0u; }

void complete(lamp_i2c_read* r, uint32_t now) {
  r->completed = now;
  r->valid = true;
  r->state = LIR_DONE;
  finish(r);
}

}  // namespace

bool lamp_i2c_read_start(lamp_i2c_read* r, uint8_t addr, uint8_t reg, uint32_t now) {
  if (r == nullptr || (r->state != LIR_IDLE && r->state != LIR_DONE)) {
    return false;
  }
  r->valid = false;
  if (!chip_address(addr) || !readable(reg) || !lamp_i2c_clock_available() ||
      (mmio::read(I2C1->ISR) & START_BLOCKERS) != 0u || !lamp_i2c_owner_acquire(r)) {
    return false;
  }
  r->address = addr;
  r->reg = reg;
  r->started = r->last_poll = now;
  r->error_flags = 0;
  r->bound = true;
  r->state = LIR_TX_POINTER;
  mmio::write(I2C1->ICR, CLEAR);
  mmio::write(I2C1->CR2, POINTER | static_cast<uint32_t>(addr) << 1);
  return true;
}

void lamp_i2c_read_poll(lamp_i2c_read* r, uint32_t now) {
  if (r == nullptr || !r->bound || r->state == LIR_IDLE || r->state == LIR_DONE || r->state == LIR_FAILED) {
    return;
  }
  const uint32_t isr = mmio::read(I2C1->ISR);
  if (broken(r, r->started, r->last_poll, now, isr)) {
    fail(r, isr);
    return;
  }
  r->last_poll = now;
  switch (r->state) {
    case LIR_TX_POINTER:
      if ((isr & TX_POINTER_UNEXPECTED) != 0u) {
        fail(r, isr);
      } else if ((isr & I2C_ISR_TXIS) != 0u) {
        mmio::write(I2C1->TXDR, r->reg);
        r->state = LIR_WAIT_TC;
      }
      return;
    case LIR_WAIT_TC:
      if ((isr & WAIT_TC_UNEXPECTED) != 0u) {
        fail(r, isr);
      } else if ((isr & I2C_ISR_TC) != 0u) {
        mmio::write(I2C1->CR2, RECEIVE | static_cast<uint32_t>(r->address) << 1);
        r->state = LIR_RX_BYTE;
      }
      return;
    case LIR_RX_BYTE:
      if ((isr & I2C_ISR_RXNE) != 0u) {
        r->value = static_cast<uint8_t>(mmio::read(I2C1->RXDR));
        r->state = LIR_WAIT_STOP;
        // The automatic STOP follows the byte by one bit time; a poll that
        // comes later finds it already done and ends the read at once.
        if (stopped(isr)) {
          complete(r, now);
        }
      } else if ((isr & RX_BYTE_UNEXPECTED) != 0u) {
        fail(r, isr);
      }
      return;
    case LIR_WAIT_STOP:
      if ((isr & I2C_ISR_RXNE) != 0u) {
        fail(r, isr);
      } else if (stopped(isr)) {
        complete(r, now);
      }
      return;
    default: return;
  }
}

bool lamp_i2c_read_get(const lamp_i2c_read* r, uint32_t now, uint8_t* value) {
  if (r == nullptr || value == nullptr || !r->bound || !r->valid || r->state != LIR_DONE ||
      now - r->started > LAMP_I2C_MAX_AGE_MS || now - r->last_poll > LAMP_I2C_MAX_GAP_MS ||
      !lamp_i2c_clock_available()) {
    return false;
  }
  *value = r->value;
  return true;
}

void lamp_i2c_read_cancel(lamp_i2c_read* r) {
  if (r == nullptr) {
    return;
  }
  if (r->state >= LIR_TX_POINTER && r->state <= LIR_WAIT_STOP) {
    fail(r, mmio::read(I2C1->ISR));
  } else {
    r->valid = false;
  }
}

void lamp_i2c_read_reset(lamp_i2c_read* r) {
  if (r == nullptr) {
    return;
  }
  if (lamp_i2c_owner_is(r)) {
    lamp_i2c_read_cancel(r);
  }
  *r = lamp_i2c_read{};
}
