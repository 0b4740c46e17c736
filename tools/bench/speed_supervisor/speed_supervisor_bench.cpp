// Drill driver hot paths: one speed-loop update while running (the PI path
// with its 64-bit arithmetic), and building one DRV8316 SPI word.
#include "drill_driver/drv8316.h"
#include "drill_driver/speed_supervisor.h"
#include "tools/bench/bench.h"
#include "tools/models/speed_supervisor_config.h"
#include "tools/xcheck/xc.h"

int xc_main() {
  bench_clock_start();
  // The widest gains and current limit, a slow ramp: every update takes the
  // PI path with its 64-bit products.
  ds_config cfg = valid_ds_config();
  cfg.current_limit_ma = 10000000;
  cfg.feedback_max_age_ms = 5;
  cfg.max_service_gap_ms = 1000;
  cfg.ramp_rpm_per_s = 1500;
  cfg.kp_q16_ma_per_rpm = 0xFFFFFFFFu;
  cfg.ki_q16_ma_per_rpm_s = 0xFFFFFFFFu;
  ds_inputs in = good_ds_inputs();
  ds_supervisor s;
  uint32_t now = 1;
  if (!ds_init(&s, &cfg, now) || !ds_start(&s, 40000, now, &in)) {
    return 1;
  }
  constexpr uint32_t kUpdates = 4096;
  volatile int32_t sink = 0;
  uint64_t t0 = bench_ticks();
  for (uint32_t i = 0; i < kUpdates; ++i) {
    ++now;
    in.measured_at_ms = now;
    in.measured_rpm = static_cast<int32_t>(i & 1023u) - 512;
    sink = ds_update(&s, 40000, now, &in).q_current_ref_ma;
  }
  uint64_t t1 = bench_ticks();
  if (s.state != DS_RUNNING) {
    return 1;
  }
  bench_report("ds_update, running", t1 - t0, kUpdates, "update");

  constexpr uint32_t kWords = 64u * 256u;
  uint16_t word = 0;
  uint32_t sum = 0;
  t0 = bench_ticks();
  for (uint32_t i = 0; i < kWords; ++i) {
    drv8316_frame((i & 1u) != 0u, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), &word);
    sum += word;
  }
  t1 = bench_ticks();
  sink = static_cast<int32_t>(sum);
  bench_report("drv8316_frame", t1 - t0, kWords, "word");
  (void)sink;
  return 0;
}
