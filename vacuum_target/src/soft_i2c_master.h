// The bit-banged master's steps over any line access. `Lines` gives
// scl(release), sda(release), read_scl(), read_sda(), ticks() and usable()
// (every line function present). si_write and si_read_register run them
// through an si_bus's callbacks; the display bus compiles its pins and its
// counter in, because a call through a pointer at every line change and
// counter reading costs more than the bus's own timing on the Cortex-M0+.
// The outcome lands in an si_bus's status, started and polls either way.
//
// A bit is two waits for the counter, and whatever runs between the last
// reading of one wait and the first reading of the next stretches the bit
// by a whole tick each time it crosses one. So the steps of a bit are
// inlined into the loops over bits, with the transaction's state (the
// checks left, the deadline's tick) at hand; the steps that run once a
// transaction, and a wait that a held SCL or the deadline cuts short, are
// calls.
#ifndef VACUUM_TARGET_SOFT_I2C_MASTER_H
#define VACUUM_TARGET_SOFT_I2C_MASTER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vacuum_target/src/soft_i2c.h"

// Clears a read's buffer, where the count can describe it.
inline void si_clear(uint8_t* out, size_t n) {
  if (out != nullptr && n <= SI_MAX_BYTES) {
    for (size_t i = 0; i < n; ++i) {
      out[i] = 0;
    }
  }
}

// A step that runs back to back with others inside a bit: inlined.
#define SI_INLINE [[gnu::always_inline]] inline

template <typename Lines>
class si_master {
 public:
  si_master(si_bus* b, const Lines& lines) : b_(b), lines_(lines) {}

  SI_INLINE bool write(uint8_t addr, const uint8_t* data, size_t n);
  // out is zeroed first and again on failure.
  SI_INLINE bool read_register(uint8_t addr, uint8_t reg, uint8_t* out, size_t n);

 private:
  static constexpr uint16_t kHalfBitUs = 5;
  static constexpr uint16_t kLineTimeoutTicks = 99;  // SCL must follow within this many ticks
  static constexpr int kClearClocks = 9;             // a byte and its acknowledge

  SI_INLINE bool fail(si_status s) {
    b_->status = s;
    return false;
  }

  // One tick more than asked: the first tick may already be almost over.
  // Each reading is a check. The deadline is turned into the ticks left
  // after `start` before the first one, so that a poll compares a single
  // difference; a delay that would reach it takes the slow way.
  SI_INLINE bool delay_us(uint16_t amount) {
    const uint16_t start = lines_.ticks();
    uint16_t room = static_cast<uint16_t>(deadline_ - start);
    if (__builtin_expect(room <= amount || room > SI_DEADLINE_TICKS, 0)) {
      return last_delay(start, room > SI_DEADLINE_TICKS ? 0u : room);
    }
    uint16_t elapsed = 0;
    int32_t left = left_;
    do {
      elapsed = static_cast<uint16_t>(lines_.ticks() - start);
      if (__builtin_expect(--left < 0, 0)) {
        left_ = left;
        return fail(SI_TIMER_STALLED);
      }
    } while (__builtin_expect(elapsed <= amount, 1));
    left_ = left;
    return __builtin_expect(elapsed < room, 1) || fail(SI_DEADLINE);
  }

  // A delay that the deadline cuts short.
  [[gnu::noinline]] bool last_delay(uint16_t start, uint16_t room) {
    uint16_t elapsed = 0;
    do {
      elapsed = static_cast<uint16_t>(lines_.ticks() - start);
      if (--left_ < 0) {
        return fail(SI_TIMER_STALLED);
      }
    } while (elapsed < room);
    return fail(SI_DEADLINE);
  }

  SI_INLINE bool delay() { return delay_us(kHalfBitUs); }

  // Elapsed times are 16-bit differences, cast back so that the counter's
  // wrap cancels out.
  SI_INLINE bool check(uint16_t now) {
    if (--left_ < 0) {
      return fail(SI_TIMER_STALLED);
    }
    if (static_cast<uint16_t>(now - b_->started) >= SI_DEADLINE_TICKS) {
      return fail(SI_DEADLINE);
    }
    return true;
  }

  // Only a target that holds SCL gets here. The timeout counts from the
  // first look that found SCL not yet there.
  [[gnu::noinline]] bool wait_scl_slowly(bool level, si_status on_timeout) {
    const uint16_t start = lines_.ticks();
    uint16_t now = start;
    for (;;) {
      if (!check(now)) {
        return false;
      }
      if (static_cast<uint16_t>(now - start) > kLineTimeoutTicks) {
        return fail(on_timeout);
      }
      if (lines_.read_scl() == level) {
        return true;
      }
      now = lines_.ticks();
    }
  }

  SI_INLINE bool wait_scl(bool level, si_status on_timeout) {
    return __builtin_expect(lines_.read_scl() == level, 1) || wait_scl_slowly(level, on_timeout);
  }

  // SDA may change as soon as SCL reads low: I2C asks no hold time of the
  // master, and the half bit after SDA keeps the clock low long enough.
  SI_INLINE bool low() {
    lines_.scl(false);
    return wait_scl(false, SI_DATA_HELD);
  }

  // A target may stretch the clock by holding SCL low.
  SI_INLINE bool high() {
    lines_.scl(true);
    return wait_scl(true, SI_STRETCH_TIMEOUT) && delay();
  }

  SI_INLINE bool sda_released_reads_high() { return lines_.read_sda() || fail(SI_DATA_HELD); }

  SI_INLINE bool byte(uint8_t v);
  SI_INLINE bool read_bytes(uint8_t* out, size_t n);
  // Once a transaction or on a fault: calls.
  [[gnu::noinline]] bool stop();
  [[gnu::noinline]] bool clear_sda();
  [[gnu::noinline]] bool begin(uint8_t addr, const void* buffer, size_t n);
  [[gnu::noinline]] void finish(bool ok);
  [[gnu::noinline]] bool repeated_start();

  si_bus* b_;
  Lines lines_;
  int32_t left_ = SI_MAX_POLLS;  // checks before the counter counts as stalled; -1 once it has
  uint16_t deadline_ = 0;        // tick at which the transaction runs out of time
};

template <typename Lines>
bool si_master<Lines>::byte(uint8_t v) {
  // The bits from the top, a marker bit behind them: once only the marker
  // is left, all eight have gone.
  uint32_t bits = (static_cast<uint32_t>(v) << 24) | (1u << 23);
  do {
    const bool one = (bits & (1u << 31)) != 0u;
    lines_.sda(one);
    if (!delay() || !high() || (one && !sda_released_reads_high()) || !low()) {
      return false;
    }
    bits <<= 1;
  } while (static_cast<uint32_t>(bits << 1) != 0u);
  lines_.sda(true);
  if (!delay() || !high()) {
    return false;
  }
  const bool nack = lines_.read_sda();
  if (!low()) {
    return false;
  }
  return !nack || fail(SI_NACK);
}

template <typename Lines>
bool si_master<Lines>::stop() {
  lines_.sda(false);
  if (!delay() || !high()) {
    return false;
  }
  lines_.sda(true);
  return delay() && sda_released_reads_high();
}

// A target cut off in the middle of a byte (a transaction that ran out of
// time) keeps driving SDA until it has been clocked to the end of it, which
// would fail every later transaction. Targets change SDA only while SCL is
// low, so it is looked at there, a half bit after the fall; once it is let
// go, a STOP puts the target back to idle before the START.
template <typename Lines>
bool si_master<Lines>::clear_sda() {
  for (int i = 0; i < kClearClocks; ++i) {
    if (!low() || !delay()) {
      return false;
    }
    if (lines_.read_sda()) {
      return stop();
    }
    if (!high()) {
      return false;
    }
  }
  return fail(SI_BUSY);
}

// Idle check and START. The status stays SI_ARGUMENT until every argument
// has passed.
template <typename Lines>
bool si_master<Lines>::begin(uint8_t addr, const void* buffer, size_t n) {
  b_->status = SI_ARGUMENT;
  // cppcheck-suppress knownConditionTrueFalse ; always usable for fixed pins, not for a callback table
  if (buffer == nullptr || n < 1u || n > SI_MAX_BYTES || addr > 0x7Fu || !lines_.usable()) {
    return false;
  }
  b_->status = SI_OK;
  b_->polls = 0;
  b_->started = lines_.ticks();
  deadline_ = static_cast<uint16_t>(b_->started + SI_DEADLINE_TICKS);
  lines_.sda(true);
  lines_.scl(true);
  if (!delay()) {
    return false;
  }
  if (!lines_.read_scl()) {
    return fail(SI_BUSY);
  }
  if (!lines_.read_sda() && !clear_sda()) {
    return false;
  }
  lines_.sda(false);
  return delay() && low();
}

// Every failure ends with both lines released; a target that refused a
// byte also gets its STOP, which must not hide the refusal.
template <typename Lines>
void si_master<Lines>::finish(bool ok) {
  if (b_->status == SI_ARGUMENT) {
    return;
  }
  if (!ok) {
    if (b_->status == SI_NACK) {
      (void)stop();
      b_->status = SI_NACK;
    }
    lines_.scl(true);
    lines_.sda(true);
  }
  b_->polls = static_cast<uint32_t>(static_cast<int32_t>(SI_MAX_POLLS) - left_);
}

template <typename Lines>
bool si_master<Lines>::read_bytes(uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const bool last = i + 1u == n;
    uint8_t v = 0;
    lines_.sda(true);
    for (int bit = 0; bit < 8; ++bit) {
      if (!delay() || !high()) {
        return false;
      }
      v = static_cast<uint8_t>((v << 1) | (lines_.read_sda() ? 1 : 0));
      if (!low()) {
        return false;
      }
    }
    lines_.sda(last);  // acknowledge all but the last byte
    if (!delay() || !high() || (last && !sda_released_reads_high()) || !low()) {
      return false;
    }
    out[i] = v;
  }
  return true;
}

template <typename Lines>
bool si_master<Lines>::repeated_start() {
  lines_.sda(true);
  if (!delay() || !high() || !sda_released_reads_high()) {
    return false;
  }
  lines_.sda(false);
  return delay() && low();
}

// The address byte and the data go through one copy of the byte's steps.
template <typename Lines>
bool si_master<Lines>::write(uint8_t addr, const uint8_t* data, size_t n) {
  bool ok = begin(addr, data, n);
  for (size_t i = 0; ok && i <= n; ++i) {
    ok = byte(i == 0u ? static_cast<uint8_t>(addr << 1) : data[i - 1u]);
  }
  ok = ok && stop();
  finish(ok);
  return ok;
}

// The three header bytes go through one copy of the byte's steps, the
// repeated START before the third.
template <typename Lines>
bool si_master<Lines>::read_register(uint8_t addr, uint8_t reg, uint8_t* out, size_t n) {
  si_clear(out, n);
  bool ok = begin(addr, out, n);
  const uint8_t header[3] = {static_cast<uint8_t>(addr << 1), reg, static_cast<uint8_t>((addr << 1) | 1)};
  for (int i = 0; ok && i < 3; ++i) {
    ok = (i != 2 || repeated_start()) && byte(header[i]);
  }
  ok = ok && read_bytes(out, n) && stop();
  finish(ok);
  if (!ok && b_->status != SI_ARGUMENT) {
    si_clear(out, n);
  }
  return ok;
}

#undef SI_INLINE

#endif
