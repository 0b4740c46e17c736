/*
 * Measures how many simulated register accesses and cycles each driver call costs. The bench runs
 * inside an isolated simulated chip and is polled until it is ready. A hook then counts every
 * access by register name while each measured call runs. The counts and cycle deltas are printed,
 * not asserted.
 */
#include "drill_target/include/drill_dual_adc.h"
#include "drill_target/include/drill_current.h"
#include "drill_target/include/drill_pwm_stage.h"
#include "drill_target/include/drill_spi_transport.h"
#include <gtest/gtest.h>
#include <map>
#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"
using drill_fixture::now_us;
TEST(Count, Accesses) {
  sim::isolated([] {
    sim::stm32g431 chip;
    drill_fixture::configure_driver(chip);
    ASSERT_TRUE(drill_dual_bench_begin(now_us(), true));
    // Polls at most 2000 times, moving the simulated clock 5 us each time, so a bench that never
    // becomes ready ends the loop instead of hanging; the final state is only printed.
    for (int i = 0; i < 2000 && drill_dual_state != DU_READY; ++i) { chip.busy(chip.us(5)); drill_dual_poll(now_us()); }
    int n = 0; std::map<std::string,int> regs;
    chip.add_hook([&](sim::access& a){ ++n; regs[chip.describe(a.address)]++; });
    // The counter and the per-register map are reset before each measured call, so each printed
    // line covers only that call.
    auto measure = [&](const char* what, auto f) { n = 0; regs.clear(); uint64_t c0 = chip.now(); f(); printf("%s: %d accesses %llu cycles\n", what, n, (unsigned long long)(chip.now()-c0)); };
    measure("stream start", [] { drill_dual_stream_start(now_us()); });
    for (int k = 0; k < 3; ++k) {
      measure("stream take", [] { du_sample s{}; printf("got %d ", drill_dual_stream_take(&s, now_us())); });
      for (auto& r : regs) printf("  %s %d\n", r.first.c_str(), r.second);
    }
    measure("spi sampling available", [] { drill_spi_sampling_available(); });
    measure("pwm sampling available", [] { drill_pwm_sampling_available(); });
    measure("spi available", [] { drill_spi_available(); });
    measure("timebase get", [] { now_us(); });
    printf("state %d\n", drill_dual_state);
  });
}
