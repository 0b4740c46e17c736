// The lamp's input-pass arithmetic on its Cortex-M0+, which has no divide
// instruction: a good frame's measurement (six 64-bit divisions in the
// run-time routines), the NTC table look-up, the bench record (which
// measures again) and one infrared filter sample.
#include "lamp_target/include/lamp_bench_capture.h"
#include "lamp_target/include/lamp_ir_filter.h"
#include "lamp_target/include/lamp_measurement.h"
#include "lamp_target/include/lamp_ntc.h"
#include "tools/bench/bench.h"
#include "tools/xcheck/xc.h"

int xc_main() {
  bench_clock_start();
  constexpr uint32_t kRuns = 2000;
  uint32_t sum = 0;
  uint64_t measure = 0;
  uint64_t ntc = 0;
  uint64_t capture = 0;
  uint64_t filter = 0;
  // Static, so the filter keeps its state from one iteration to the next and each update sees the
  // samples before it.
  static lamp_ir_filter f;
  for (uint32_t i = 0; i < kRuns; ++i) {
    // The code walks from 200 in strides of 37, wrapping modulo 3700, so the table look-up sees a
    // spread of codes; at i = 100, (3700 % 3700) brings it back to 200.
    const uint16_t code = static_cast<uint16_t>(200u + (i * 37u) % 3700u);
    const lamp_adc_frame raw{code,
                             static_cast<uint16_t>(1500u + i % 500u),
                             static_cast<uint16_t>(700u + i % 2000u),
                             1500,
                             100u + i,
                             110u + i,
                             1u + i};
    lamp_measurement m{};
    int32_t t = 0;
    lamp_bench_capture c;
    // Each call sits between two consecutive tick reads, so every span also holds one clock read,
    // as the report labels say.
    const uint64_t t0 = bench_ticks();
    const bool ok = lamp_measurement_from_frame(&raw, 1650, 115u + i, &m) == LAMP_MEAS_OK;
    const uint64_t t1 = bench_ticks();
    const bool in_table = lamp_ntc_candidate_temperature(code, &t);
    const uint64_t t2 = bench_ticks();
    lamp_bench_capture_make(&raw, 1650, 115u + i, 0xF, 0x3F, &c);
    const uint64_t t3 = bench_ticks();
    const bool hand = lamp_ir_filter_update(&f, true, true, i);
    const uint64_t t4 = bench_ticks();
    measure += t1 - t0;
    ntc += t2 - t1;
    capture += t3 - t2;
    filter += t4 - t3;
    // Folding every result into sum keeps the calls' outputs in use and lets the exit status check
    // them.
    sum += (ok ? 1u : 0u) + (in_table ? 1u : 0u) + c.measurement_status + (hand ? 1u : 0u);
  }
  bench_report("lamp_measurement_from_frame, good frame (with one clock read)", measure, kRuns, "frame");
  bench_report("lamp_ntc_candidate_temperature (with one clock read)", ntc, kRuns, "code");
  bench_report("lamp_bench_capture_make, good frame (with one clock read)", capture, kRuns, "record");
  bench_report("lamp_ir_filter_update (with one clock read)", filter, kRuns, "sample");
  // The run passes only when the sum comes to exactly 3 × kRuns − 10, which is 5990 for 2000 runs.
  return sum == 3u * kRuns - 10u ? 0 : 1;
}
