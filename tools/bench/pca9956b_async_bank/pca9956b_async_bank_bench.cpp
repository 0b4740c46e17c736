// The bank reader's poll on the lamp's Cortex-M0+, over a reader that
// completes every read on the poll after its begin (the cost of the reader
// itself is not counted beyond its calls): the average poll, and the poll
// that completes a cycle and decodes the three chips.
#include "lamp_control/pca9956b_async_bank.h"
#include "tools/bench/bench.h"
#include "tools/xcheck/xc.h"

namespace {

bool ready;
bool begin(void*, uint8_t, uint8_t, uint32_t) {
  ready = false;
  return true;
}
void poll(void*, uint32_t) { ready = true; }
bool take(void*, uint32_t, uint8_t* value) {
  *value = 0x05;
  return ready;
}
bool failed(void*) { return false; }
void cancel(void*) {}

}  // namespace

int xc_main() {
  bench_clock_start();
  static pca_async_bank bank;
  const uint32_t none[3] = {0, 0, 0};
  const pca_async_ops ops = {begin, poll, take, failed, cancel};
  bool ok = pca_async_init(&bank, nullptr, ops, none, 0);
  constexpr uint32_t kCycles = 400;
  // A poll that takes a read begins the next, so a cycle is its 24 takes and
  // the poll that begins its first read.
  constexpr uint32_t kPolls = PCA_ASYNC_CYCLE_READS + 1u;
  uint64_t all = 0;
  uint64_t completing = 0;
  for (uint32_t c = 0; c < kCycles; ++c) {
    for (uint32_t p = 0; p < kPolls; ++p) {
      const uint64_t t0 = bench_ticks();
      pca_async_poll(&bank, 0);
      const uint64_t t1 = bench_ticks();
      all += t1 - t0;
      if (p == kPolls - 1u) {
        completing += t1 - t0;
      }
    }
    ok = ok && bank.valid;
  }
  bench_report("pca_async_poll, average over a cycle (with one clock read)", all, kCycles * kPolls, "poll");
  bench_report("pca_async_poll completing a cycle (decode of three chips)", completing, kCycles, "poll");
  return ok && bank.sequence == kCycles ? 0 : 1;
}
