// The lamp's non-blocking I2C1 master to its three PCA9956B drivers (0x15,
// 0x19, 0x65): pins PB6 (SCL) and PB7 (SDA), kernel clock and timing, one
// owner token for the bus, and single-register reads and register writes as
// caller-owned transactions advanced by polling from the main loop (no
// interrupt, no DMA).
//
// A transaction is: reset once, start, poll at most 5 ms apart until done or
// failed, then take its result within 20 ms of the start; a done object may
// be started again. It is trusted only while the pins and the peripheral
// still read back as initialised. Any failed transaction that held the bus
// switches I2C1 off for good: only a reset brings the bus back.
#ifndef LAMP_TARGET_LAMP_I2C_H
#define LAMP_TARGET_LAMP_I2C_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define LAMP_I2C_TIMING_CANDIDATE 0x30521317u  // 16 MHz kernel: 250 ns prescale, 5 us high, 6 us low, ~90 kHz
#define LAMP_I2C_MAX_GAP_MS 5u                 // between a start and a poll, and between two polls
#define LAMP_I2C_MAX_AGE_MS 20u                // from a start to the use of its result
#define LAMP_I2C_MAX_WRITE_BYTES 25u           // control byte and 24 values

// ---- pins and clock
bool lamp_i2c_pins_init(void);
bool lamp_i2c_pins_available(void);
bool lamp_i2c_clock_init(void);
bool lamp_i2c_clock_available(void);

// ---- bus owner: the token is the address of the transaction holding it
bool lamp_i2c_owner_acquire(const void* token);
bool lamp_i2c_owner_is(const void* token);
void lamp_i2c_owner_release(const void* token);
bool lamp_i2c_owner_idle(void);

// ---- one-register read: pointer write, repeated START, one byte read
enum lamp_i2c_read_state : uint8_t {
  LIR_IDLE = 0,
  LIR_TX_POINTER = 1,
  LIR_WAIT_TC = 2,
  LIR_RX_BYTE = 3,
  LIR_WAIT_STOP = 4,
  LIR_DONE = 5,
  LIR_FAILED = 6,
};

struct lamp_i2c_read {
  lamp_i2c_read_state state;
  uint32_t started;
  uint32_t last_poll;
  uint32_t completed;
  uint32_t error_flags;  // I2C1 ISR at the failure (only while it owned the bus)
  uint8_t address;
  uint8_t reg;
  uint8_t value;
  bool bound;  // a read was started since the last reset
  bool valid;  // `value` holds a completed read
};

// Registers MODE1..IREF23 (0x00..0x39) and EFLAG0..EFLAG5 (0x41..0x46) of a
// lamp chip only.
bool lamp_i2c_read_start(lamp_i2c_read* r, uint8_t addr, uint8_t reg, uint32_t now);
void lamp_i2c_read_poll(lamp_i2c_read* r, uint32_t now);
bool lamp_i2c_read_get(const lamp_i2c_read* r, uint32_t now, uint8_t* value);
void lamp_i2c_read_cancel(lamp_i2c_read* r);
void lamp_i2c_read_reset(lamp_i2c_read* r);

// ---- register write: {register, value}, or a 24-value burst from PWM0
// (0x8A) or IREF0 (0xA2)
enum lamp_i2c_write_state : uint8_t {
  LIW_IDLE = 0,
  LIW_TX = 1,
  LIW_STOP = 2,
  LIW_DONE = 3,
  LIW_FAILED = 4,
};

struct lamp_i2c_write {
  lamp_i2c_write_state state;
  uint32_t started;
  uint32_t last_poll;
  uint32_t completed;
  uint32_t error_flags;
  uint8_t bytes[LAMP_I2C_MAX_WRITE_BYTES];
  uint8_t length;
  uint8_t sent;
  bool valid;
};

bool lamp_i2c_write_start(lamp_i2c_write* w, uint8_t addr, const uint8_t* bytes, size_t n, uint32_t now);
void lamp_i2c_write_poll(lamp_i2c_write* w, uint32_t now);
bool lamp_i2c_write_done(const lamp_i2c_write* w, uint32_t now);
void lamp_i2c_write_cancel(lamp_i2c_write* w);
void lamp_i2c_write_reset(lamp_i2c_write* w);

#endif
