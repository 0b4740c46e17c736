// PCA9956B fault decode and bank reader cross-check. First seeded register
// bytes through the decode, every record printed. Then seeded scans of the
// bank over a reader whose latency, failures and register values come from
// the generator, with poll gaps around the 5 ms and 20 ms limits, the
// owner's pause and restart, and MODE2 changing mid-cycle; every published
// snapshot and every failure printed.
#include "lamp_control/pca9956b_async_bank.h"
#include "lamp_control/pca9956b_fault_monitor.h"
#include "tools/xcheck/xc.h"

namespace {

// Masks print as six hex digits, 24 bits per chip.
void print_record(const pca_fault_snapshot& s) {
  xc_hex(s.short_mask, 6);
  xc_field_hex(s.open_mask, 6);
  xc_field_hex(s.invalid_code_mask, 6);
  xc_field_hex(s.requested_mask, 6);
  xc_field_hex(s.eligible_mask, 6);
  xc_field_dec(s.first_read_ms);
  xc_field_dec(s.completed_ms);
  xc_field_dec(s.sequence);
  xc_field_hex(s.mode2_before, 2);
  xc_hex(s.mode2_after, 2);
  xc_field_dec(s.overtemperature);
  xc_dec(s.global_error);
  xc_dec(s.summary_mismatch);
  xc_dec(s.coverage_complete);
  xc_nl();
}

// 400 seeded decodes; each flag byte is random one time in three, else zero.
void decode_cases(xc_rng* rng) {
  for (int i = 0; i < 400; ++i) {
    uint8_t eflag[6];
    for (uint8_t& e : eflag) {
      e = xc_below(rng, 3) == 0 ? static_cast<uint8_t>(xc_next(rng)) : 0u;
    }
    // Mostly 0x05 with random top two bits (0x05, 0x45, 0x85 or 0xC5); one time in four any byte.
    const uint8_t before = static_cast<uint8_t>(xc_below(rng, 4) == 0 ? xc_next(rng) : 0x05u | (xc_below(rng, 4) << 6));
    // One case in ten changes bit 6 between the two MODE2 reads.
    const uint8_t after = xc_below(rng, 10) == 0 ? static_cast<uint8_t>(before ^ 0x40u) : before;
    // One in eight requested masks can carry bit 24, one past 24 channels.
    const uint32_t requested = xc_below(rng, 8) == 0 ? xc_next(rng) & 0x1FFFFFFu : xc_next(rng) & 0xFFFFFFu;
    // Two times in three eligible is a subset of requested; otherwise any 24-bit mask.
    const uint32_t eligible = xc_below(rng, 3) == 0 ? xc_next(rng) & 0xFFFFFFu : requested & xc_next(rng);
    pca_fault_snapshot s{};
    xc_puts("decode ");
    if (pca_fault_decode(before, after, eflag, requested, eligible, &s)) {
      print_record(s);
    } else {
      xc_puts("refused\n");
    }
  }
}

// The chips' registers and a reader that completes after a seeded number
// of polls, sometimes fails, sometimes refuses.
struct reader {
  xc_rng rng;
  // Register images of three chips, indexed by register number.
  uint8_t regs[3][0x47];
  int polls_left;
  uint8_t address, reg;
  bool failed;
  // Counts calls to `cancel`.
  uint32_t cancels;
};

reader* of(void* ctx) { return static_cast<reader*>(ctx); }
// 0x15 maps to 0, 0x19 to 1, any other address to 2.
int chip_of(uint8_t address) { return address == 0x15 ? 0 : address == 0x19 ? 1 : 2; }

bool begin(void* ctx, uint8_t address, uint8_t reg, uint32_t) {
  reader* r = of(ctx);
  r->address = address;
  r->reg = reg;
  // The value is ready after 0 to 2 polls; one begin in 500 is refused.
  r->polls_left = static_cast<int>(xc_below(&r->rng, 3));
  return xc_below(&r->rng, 500) != 0;
}
void poll(void* ctx, uint32_t) {
  reader* r = of(ctx);
  // Redrawn on each poll, so a failure lasts until the next poll.
  r->failed = xc_below(&r->rng, 800) == 0;
  if (r->polls_left > 0) {
    --r->polls_left;
  }
}
// Refuses until the drawn latency is spent, then returns the register image of the chip chosen by
// address.
bool take(void* ctx, uint32_t, uint8_t* value) {
  reader* r = of(ctx);
  if (r->polls_left > 0) {
    return false;
  }
  *value = r->regs[chip_of(r->address)][r->reg];
  return true;
}
bool failed(void* ctx) { return of(ctx)->failed; }
void cancel(void* ctx) { ++of(ctx)->cancels; }

void print_bank(const pca_async_bank& b, uint32_t now) {
  xc_puts("bank ");
  xc_dec(now);
  xc_field_dec(b.reads);
  xc_dec(b.pending);
  xc_dec(b.failed);
  xc_dec(b.valid);
  xc_field_dec(b.sequence);
  xc_field_dec(b.first_read);
  xc_nl();
}

void scan_cases(xc_rng* rng) {
  static reader r;
  static pca_async_bank b;
  // Positional order must match the fields of pca_async_ops.
  const pca_async_ops ops = {begin, poll, take, failed, cancel};
  for (int run = 0; run < 60; ++run) {
    r = reader{};
    r.rng.state = xc_next(rng);
    for (auto& chip : r.regs) {
      for (uint8_t& v : chip) {
        v = xc_below(rng, 6) == 0 ? static_cast<uint8_t>(xc_next(rng)) : 0u;
      }
      chip[0x01] = static_cast<uint8_t>(0x05u | (xc_below(rng, 4) << 6));
    }
    // 24 eligible channels for the first two chips, 13 for the third; one run in ten adds bit 13.
    uint32_t eligible[3] = {xc_next(rng) & 0xFFFFFFu, xc_next(rng) & 0xFFFFFFu, xc_next(rng) & 0x1FFFu};
    if (xc_below(rng, 10) == 0) {
      eligible[2] |= 0x2000u;
    }
    uint32_t now = xc_next(rng);
    xc_dec_line("init ", pca_async_init(&b, &r, ops, eligible, now));
    // A run ends early once the bank reports failure.
    for (int i = 0; i < 400 && !b.failed; ++i) {
      const uint32_t pick = xc_below(rng, 100);
      // 60 in 100 polls add 0 ms, 37 add 1 ms, 2 add 3 ms and 1 adds 6 ms.
      now += pick < 60 ? 0u : pick < 97 ? 1u : pick < 99 ? 3u : 6u;
      if (xc_below(rng, 300) == 0) {
        r.regs[xc_below(rng, 3)][0x01] ^= 0x40u;  // MODE2 changes
      }
      if (b.valid && xc_below(rng, 8) == 0) {
        // The owner pauses and restarts.
        b.valid = false;
        // The restart comes 0 to 49 ms later, with the read count cleared and both times set to
        // the new `now`.
        now += xc_below(rng, 50);
        b.reads = 0;
        b.first_read = b.last_poll = now;
      }
      pca_async_poll(&b, now);
      pca_async_snapshot s;
      // Printed only when the bank hands out a snapshot.
      if (pca_async_get(&b, now, &s)) {
        xc_puts("snapshot ");
        xc_dec(s.sequence);
        xc_field_dec(s.first_read_ms);
        xc_field_dec(s.completed_ms);
        xc_nl();
        for (const pca_fault_snapshot& c : s.chip) {
          print_record(c);
        }
      }
    }
    print_bank(b, now);
    xc_dec_line("cancels ", r.cancels);
  }
}

}  // namespace

int xc_main() {
  xc_rng rng{0x9956B111u};
  decode_cases(&rng);
  scan_cases(&rng);
  return 0;
}
