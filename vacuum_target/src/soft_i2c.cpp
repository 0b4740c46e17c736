#include "vacuum_target/src/soft_i2c.h"

namespace {

constexpr uint16_t kHalfBitUs = 5;
constexpr uint16_t kHoldUs = 1;
constexpr uint16_t kLineTimeoutTicks = 99;  // SCL must follow within this many ticks
constexpr int kClearClocks = 9;             // a byte and its acknowledge

uint16_t ticks(const si_bus* b) { return b->ticks(b->ctx); }

bool fail(si_bus* b, si_status s) {
  b->status = s;
  return false;
}

// One counter reading serves the deadline and the caller's own wait.
// Elapsed times are 16-bit differences, cast back so the counter's wrap
// cancels out.
bool check(si_bus* b, uint16_t now) {
  b->polls = b->polls + 1u;
  if (b->polls > SI_MAX_POLLS) {
    return fail(b, SI_TIMER_STALLED);
  }
  if (static_cast<uint16_t>(now - b->started) >= SI_DEADLINE_TICKS) {
    return fail(b, SI_DEADLINE);
  }
  return true;
}

// One tick more than asked: the first tick may already be almost over.
bool delay_us(si_bus* b, uint16_t amount) {
  const uint16_t start = ticks(b);
  uint16_t now = 0;
  do {
    now = ticks(b);
    if (!check(b, now)) {
      return false;
    }
  } while (static_cast<uint16_t>(now - start) <= amount);
  return true;
}

bool delay(si_bus* b) { return delay_us(b, kHalfBitUs); }

// A line that already follows needs no time kept; otherwise the timeout
// counts from the first look that found it not yet there.
bool wait_scl(si_bus* b, bool level, si_status on_timeout) {
  if (b->read_scl(b->ctx) == level) {
    return true;
  }
  const uint16_t start = ticks(b);
  uint16_t now = start;
  for (;;) {
    if (!check(b, now)) {
      return false;
    }
    if (static_cast<uint16_t>(now - start) > kLineTimeoutTicks) {
      return fail(b, on_timeout);
    }
    if (b->read_scl(b->ctx) == level) {
      return true;
    }
    now = ticks(b);
  }
}

bool low(si_bus* b) {
  b->scl(b->ctx, false);
  return wait_scl(b, false, SI_DATA_HELD) && delay_us(b, kHoldUs);
}

// A target may stretch the clock by holding SCL low.
bool high(si_bus* b) {
  b->scl(b->ctx, true);
  return wait_scl(b, true, SI_STRETCH_TIMEOUT) && delay(b);
}

bool sda_released_reads_high(si_bus* b) { return b->read_sda(b->ctx) || fail(b, SI_DATA_HELD); }

bool byte(si_bus* b, uint8_t v) {
  for (int i = 7; i >= 0; --i) {
    const bool one = ((v >> i) & 1u) != 0u;
    b->sda(b->ctx, one);
    if (!delay(b) || !high(b) || (one && !sda_released_reads_high(b)) || !low(b)) {
      return false;
    }
  }
  b->sda(b->ctx, true);
  if (!delay(b) || !high(b)) {
    return false;
  }
  const bool nack = b->read_sda(b->ctx);
  if (!low(b)) {
    return false;
  }
  return !nack || fail(b, SI_NACK);
}

bool stop(si_bus* b) {
  b->sda(b->ctx, false);
  if (!delay(b) || !high(b)) {
    return false;
  }
  b->sda(b->ctx, true);
  return delay(b) && sda_released_reads_high(b);
}

// A target cut off in the middle of a byte (a transaction that ran out of
// time) keeps driving SDA until it has been clocked to the end of it, which
// would fail every later transaction. Targets change SDA only while SCL is
// low, so it is looked at there, a half bit after the fall; once it is let
// go, a STOP puts the target back to idle before the START.
bool clear_sda(si_bus* b) {
  for (int i = 0; i < kClearClocks; ++i) {
    if (!low(b) || !delay(b)) {
      return false;
    }
    if (b->read_sda(b->ctx)) {
      return stop(b);
    }
    if (!high(b)) {
      return false;
    }
  }
  return fail(b, SI_BUSY);
}

bool arguments_ok(const si_bus* b, uint8_t addr, const void* buffer, size_t n) {
  return buffer != nullptr && n >= 1u && n <= SI_MAX_BYTES && addr <= 0x7Fu && b->scl != nullptr && b->sda != nullptr &&
         b->read_scl != nullptr && b->read_sda != nullptr && b->ticks != nullptr;
}

// Idle check and START. The status stays SI_ARGUMENT until every argument
// has passed.
bool begin(si_bus* b, uint8_t addr, const void* buffer, size_t n) {
  b->status = SI_ARGUMENT;
  if (!arguments_ok(b, addr, buffer, n)) {
    return false;
  }
  b->status = SI_OK;
  b->polls = 0;
  b->started = ticks(b);
  b->sda(b->ctx, true);
  b->scl(b->ctx, true);
  if (!delay(b)) {
    return false;
  }
  if (!b->read_scl(b->ctx)) {
    return fail(b, SI_BUSY);
  }
  if (!b->read_sda(b->ctx) && !clear_sda(b)) {
    return false;
  }
  b->sda(b->ctx, false);
  return delay(b) && low(b);
}

// Every failure ends with both lines released; a target that refused a
// byte also gets its STOP, which must not hide the refusal.
void abandon(si_bus* b) {
  if (b->status == SI_NACK) {
    (void)stop(b);
    b->status = SI_NACK;
  }
  b->scl(b->ctx, true);
  b->sda(b->ctx, true);
}

void zero(uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = 0;
  }
}

bool read_bytes(si_bus* b, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const bool last = i + 1u == n;
    uint8_t v = 0;
    b->sda(b->ctx, true);
    for (int bit = 0; bit < 8; ++bit) {
      if (!delay(b) || !high(b)) {
        return false;
      }
      v = static_cast<uint8_t>((v << 1) | (b->read_sda(b->ctx) ? 1 : 0));
      if (!low(b)) {
        return false;
      }
    }
    b->sda(b->ctx, last);  // acknowledge all but the last byte
    if (!delay(b) || !high(b) || (last && !sda_released_reads_high(b)) || !low(b)) {
      return false;
    }
    out[i] = v;
  }
  return true;
}

bool repeated_start(si_bus* b) {
  b->sda(b->ctx, true);
  if (!delay(b) || !high(b) || !sda_released_reads_high(b)) {
    return false;
  }
  b->sda(b->ctx, false);
  return delay(b) && low(b);
}

}  // namespace

bool si_write(si_bus* b, uint8_t addr, const uint8_t* data, size_t n) {
  if (b == nullptr) {
    return false;
  }
  bool ok = begin(b, addr, data, n) && byte(b, static_cast<uint8_t>(addr << 1));
  for (size_t i = 0; ok && i < n; ++i) {
    ok = byte(b, data[i]);
  }
  ok = ok && stop(b);
  if (!ok && b->status != SI_ARGUMENT) {
    abandon(b);
  }
  return ok;
}

bool si_read_register(si_bus* b, uint8_t addr, uint8_t reg, uint8_t* out, size_t n) {
  // Only a buffer that the count can describe is cleared.
  if (out != nullptr && n <= SI_MAX_BYTES) {
    zero(out, n);
  }
  if (b == nullptr) {
    return false;
  }
  const bool ok = begin(b, addr, out, n) && byte(b, static_cast<uint8_t>(addr << 1)) && byte(b, reg) &&
                  repeated_start(b) && byte(b, static_cast<uint8_t>((addr << 1) | 1)) && read_bytes(b, out, n) &&
                  stop(b);
  if (!ok && b->status != SI_ARGUMENT) {
    abandon(b);
    zero(out, n);
  }
  return ok;
}
