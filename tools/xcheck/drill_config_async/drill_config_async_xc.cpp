// DRV8316 configuration engine cross-check: seeded runs against the DRV8316
// chip model with a reply, a pin or a link spoilt at a random point and
// polls at random gaps (now and then backwards or past a limit), each
// printed with the whole record and a digest of every word sent.
#include "drill_target/include/drill_config_async.h"
#include "tools/models/drv8316_model.h"
#include "tools/xcheck/xc.h"

namespace {

struct board {
  model::drv8316_model chip;
  uint32_t hash;
  bool pending;
  uint16_t reply;
  uint32_t ready_at;
  uint32_t delay;
  uint32_t polls;
  uint32_t spoil_at;  // this poll on, one callback answers wrong
  uint32_t spoil;     // 0 off_ok, 1 fault_high, 2 awake, 3 submit, 4 io_failed
  uint32_t stops;
};

board& of(void* ctx) { return *static_cast<board*>(ctx); }
bool spoilt(void* ctx, uint32_t which) { return of(ctx).polls >= of(ctx).spoil_at && of(ctx).spoil == which; }

bool off_ok(void* c) { return !spoilt(c, 0); }
bool fault_high(void* c) { return !spoilt(c, 1); }
bool awake(void* c, bool) { return !spoilt(c, 2); }
bool submit(void* c, uint16_t word, uint32_t now) {
  board& b = of(c);
  if (spoilt(c, 3)) {
    return false;
  }
  b.hash = (b.hash ^ word) * 0x01000193u;
  b.reply = b.chip.exchange(word);
  b.pending = true;
  b.ready_at = now + b.delay;
  return true;
}
bool receive(void* c, uint16_t* word, uint32_t now) {
  board& b = of(c);
  if (!b.pending || static_cast<int32_t>(now - b.ready_at) < 0) {
    return false;
  }
  b.pending = false;
  *word = b.reply;
  return true;
}
bool io_failed(void* c) { return spoilt(c, 4); }
void stop(void* c) { ++of(c).stops; }

}  // namespace

int xc_main() {
  xc_rng rng{0x0DC8316u};
  for (int i = 0; i < 3000; ++i) {
    board b{};
    const dc_hal hal = {&b, off_ok, fault_high, awake, submit, receive, io_failed, stop};
    b.hash = 0x811C9DC5u;
    b.delay = xc_next(&rng) % 64u == 0u ? 200u + xc_next(&rng) % 100u : xc_next(&rng) % 40u;
    if ((xc_next(&rng) & 1u) != 0u) {
      b.chip.reply_at = static_cast<int>(xc_next(&rng) % 24u);
      b.chip.reply_value =
          static_cast<uint16_t>((xc_next(&rng) & 1u) != 0u ? 0x0800u | (xc_next(&rng) & 0xFFu) : xc_next(&rng));
    }
    b.spoil_at = (xc_next(&rng) & 3u) == 0u ? xc_next(&rng) % 200u : 0xFFFFFFFFu;
    b.spoil = xc_next(&rng) % 5u;
    volatile dc_runtime r{};
    uint32_t now = xc_next(&rng);
    const bool begun = dc_begin(&r, &hal, now, true);
    for (; b.polls < 400u && r.state != DC_FAILED; ++b.polls) {
      const uint32_t pick = xc_next(&rng) % 2048u;
      now += pick == 0u ? 0xFFFFFFFFu : pick == 1u ? 25000u : pick < 4u ? 300u : pick % 40u;
      dc_poll(&r, &hal, now);
    }
    xc_puts(begun ? "run " : "refused ");
    xc_hex(r.state, 1);
    xc_hex(r.error, 1);
    xc_field_dec(r.step);
    xc_field_hex(r.header, 2);
    xc_hex(r.data, 2);
    xc_hex(r.npor_required ? 1u : 0u, 1);
    xc_hex(r.control2_readback, 2);
    xc_hex(r.gain_readback, 2);
    xc_field_hex(r.last - r.origin, 8);
    xc_field_hex(b.hash, 8);
    xc_puts(" stops=");
    xc_dec(b.stops);
    xc_puts(dc_feedback_ready(&r) ? " ready" : "");
    xc_nl();
  }
  xc_puts("end\n");
  return 0;
}
