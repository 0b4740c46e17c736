// The DRV8316 configuration engine's poll on the drill's CPU, over callbacks
// that answer at once from the DRV8316 chip model: one SPI step of the run
// (a word framed and submitted, or a reply taken and checked, with the
// interlock and fault-pin callbacks of every poll), and a poll while ready.
#include "drill_target/include/drill_config_async.h"
#include "tools/bench/bench.h"
#include "tools/models/drv8316_model.h"
#include "tools/xcheck/xc.h"

namespace {

model::drv8316_model chip;
bool pending;
uint16_t reply;

bool yes(void*) { return true; }
bool no(void*) { return false; }
bool awake(void*, bool) { return true; }
bool submit(void*, uint16_t word, uint32_t) {
  reply = chip.exchange(word);
  pending = true;
  return true;
}
bool receive(void*, uint16_t* word, uint32_t) {
  if (!pending) {
    return false;
  }
  pending = false;
  *word = reply;
  return true;
}
void stop(void*) {}

const dc_hal hal = {nullptr, yes, yes, awake, submit, receive, no, stop};

}  // namespace

int xc_main() {
  bench_clock_start();
  constexpr uint32_t kRuns = 64;
  volatile dc_runtime r{};
  uint64_t ticks = 0;
  uint32_t steps = 0;
  uint32_t now = 0;
  for (uint32_t run = 0; run < kRuns; ++run) {
    chip = model::drv8316_model{};
    r.state = DC_IDLE;
    if (!dc_begin(&r, &hal, now, true)) {
      return 1;
    }
    now += DC_SLEEP_US;
    dc_poll(&r, &hal, now);
    now += DC_WAKE_US;
    dc_poll(&r, &hal, now);  // ends the wake
    while (r.state == DC_SUBMIT || r.state == DC_RECEIVE) {
      now += DC_WORD_GAP_US;
      const uint64_t t0 = bench_ticks();
      dc_poll(&r, &hal, now);
      ticks += bench_ticks() - t0;
      ++steps;
    }
    if (!dc_feedback_ready(&r) || steps != (run + 1u) * 2u * DC_STEPS) {
      return 1;
    }
  }
  bench_report("dc_poll, one SPI step", ticks, steps, "poll");

  constexpr uint32_t kReadyPolls = 4096;
  const uint64_t t0 = bench_ticks();
  for (uint32_t i = 0; i < kReadyPolls; ++i) {
    dc_poll(&r, &hal, ++now);
  }
  const uint64_t t1 = bench_ticks();
  if (!dc_feedback_ready(&r)) {
    return 1;
  }
  bench_report("dc_poll, ready", t1 - t0, kReadyPolls, "poll");
  return 0;
}
