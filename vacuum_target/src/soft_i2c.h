// Bit-banged I2C master. It reaches its two open-drain lines and a
// free-running microsecond counter only through the callbacks of an si_bus,
// so it knows no pins. Every transaction is complete when the call returns:
// it is bounded by a deadline of 4000 counter ticks and a budget of checks,
// so a stuck line or a stopped counter ends it with a status, never a hang.
// The display bus runs the same steps with its pins compiled in
// (soft_i2c_master.h).
#ifndef VACUUM_TARGET_SOFT_I2C_H
#define VACUUM_TARGET_SOFT_I2C_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// glibc's <signal.h> names a siginfo_t field si_status with a macro; host
// tests may have it included, and nothing here reads a siginfo_t.
#ifdef si_status
#undef si_status
#endif

enum si_status : uint8_t {
  SI_OK = 0,
  SI_ARGUMENT = 1,         // null buffer or callback, count outside 1..17, address above 0x7F, bus not up
  SI_BUSY = 2,             // SCL low, or SDA still low after nine clocks, when the bus should be idle
  SI_STRETCH_TIMEOUT = 3,  // SCL did not rise within 100 ticks of its release
  SI_DEADLINE = 4,         // more than 3999 ticks since the transaction started
  SI_NACK = 5,             // a byte was not acknowledged
  SI_DATA_HELD = 6,        // a released SDA read low, or SCL did not fall within 100 ticks
  SI_TIMER_STALLED = 7,    // more than 20000 checks in one transaction
};

constexpr size_t SI_MAX_BYTES = 17;
constexpr uint16_t SI_DEADLINE_TICKS = 4000;
constexpr uint32_t SI_MAX_POLLS = 20000;

struct si_bus {
  void* ctx;                             // passed to every callback; may be null
  void (*scl)(void* ctx, bool release);  // release: let the line float high; else drive it low
  void (*sda)(void* ctx, bool release);
  bool (*read_scl)(void* ctx);
  bool (*read_sda)(void* ctx);
  uint16_t (*ticks)(void* ctx);  // free-running, one tick per microsecond
  si_status status;              // outcome of the last transaction
  uint16_t started;              // ticks at its start
  uint32_t polls;                // checks made in it
};

// START, address with the write bit, n data bytes (1..17), STOP.
bool si_write(si_bus* b, uint8_t addr, const uint8_t* data, size_t n);
// START, address + write, reg, repeated START, address + read, n bytes
// (1..17) into out, STOP. out is all zero unless the read succeeded.
bool si_read_register(si_bus* b, uint8_t addr, uint8_t reg, uint8_t* out, size_t n);

#endif
