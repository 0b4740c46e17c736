// The lamp's transmit queue on its Cortex-M0+: a 36-byte ticket pushed whole
// and drained byte by byte, as the main loop and the USART2 handler do.
#include "lamp_target/include/lamp_tx_queue.h"
#include "tools/bench/bench.h"
#include "tools/xcheck/xc.h"

int xc_main() {
  bench_clock_start();
  static lamp_tx_queue queue;
  lamp_tx_queue_init(&queue);
  uint8_t frame[36];
  for (size_t i = 0; i < sizeof frame; ++i) {
    frame[i] = static_cast<uint8_t>(i);
  }
  constexpr uint32_t kFrames = 4000;
  uint32_t sum = 0;
  bool ok = true;
  uint64_t push = 0;
  uint64_t drain = 0;
  for (uint32_t f = 0; f < kFrames; ++f) {
    const uint64_t t0 = bench_ticks();
    ok = lamp_tx_queue_push(&queue, frame, sizeof frame) && ok;
    const uint64_t t1 = bench_ticks();
    uint8_t b;
    while (lamp_tx_queue_pop(&queue, &b)) {
      sum += b;
    }
    const uint64_t t2 = bench_ticks();
    push += t1 - t0;
    drain += t2 - t1;
  }
  bench_report("lamp_tx_queue_push, 36-byte frame (with one clock read)", push, kFrames, "frame");
  bench_report("lamp_tx_queue_pop, queued byte (with the final empty pop)", drain, kFrames * 36u, "byte");
  return ok && sum == kFrames * 630u ? 0 : 1;
}
