// The compute diagnostic image booted in the simulated STM32G431 and run to
// its park. The simulator's cycle counter counts a cost per register access,
// not the host's float work, so these tests check the record's structure,
// status and counts, never cycle figures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "drill_diag/include/drill_motor_diag_image.h"
#include "stm32_shared/include/fw_runtime.h"
#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"
#include "tools/sim/runner.h"
#include "tools/sim/stm32g431_chip.h"

extern "C" int diag_main(void);

namespace {

using drill_fixture::expect_pins_safe;

// The board with the image on it: the reset handler's SystemInit (which
// opens the FPU; `open_fpu` false stands for a system file without it),
// then main.
struct diag_board {
  explicit diag_board(const sim::stm32g431::options& o = {}, bool open_fpu = true)
      : chip(o), run(chip, [open_fpu] {
          if (open_fpu) {
            SystemInit();
          }
          diag_main();
        }) {}

  // Long enough for both runs at the simulator's cost per access.
  void run_to_park() { run.run_for(chip.ms(500)); }

  sim::stm32g431 chip;
  sim::runner run;
};

volatile a100_record& rec = drill_compute_diagnostic;

void expect_header() {
  EXPECT_EQ(rec.magic, A100_MAGIC);
  EXPECT_EQ(rec.abi, A100_ABI);
  EXPECT_EQ(rec.synthetic_source, 1u);
  EXPECT_EQ(rec.motor_run_permission, 0u);
}

TEST(DrillMotorDiag, BothRunsLockAndTheRecordEndsPassedWithEveryStepFramed) {
  sim::isolated([] {
    diag_board b;
    // Every cycle-counter read of the runs lies inside an open frame.
    uint32_t counter_reads = 0;
    uint32_t unframed = 0;
    b.chip.add_hook([&](sim::access& a) {
      if (a.kind == sim::op::read && rec.status == A100_STATUS_RUNNING && b.chip.describe(a.address) == "DWT.CYCCNT") {
        ++counter_reads;
        unframed += rec.epoch % 2u == 0u ? 1u : 0u;
      }
    });
    b.run_to_park();
    ASSERT_EQ(rec.status, A100_STATUS_PASSED);
    expect_header();
    EXPECT_EQ(rec.core_hz, A100_CORE_HZ);
    EXPECT_EQ(rec.cpacr & 0x00F00000u, 0x00F00000u);
    EXPECT_EQ(rec.dwt_ctrl & 1u, 1u);
    EXPECT_EQ(rec.steps, 80000u);
    EXPECT_EQ(rec.locked_steps, 79904u);  // each run first locks on its 49th step
    EXPECT_EQ(rec.epoch, 160002u);
    EXPECT_EQ(counter_reads, 2u * 80000u + 2u * 79904u);
    EXPECT_EQ(unframed, 0u);
    EXPECT_NEAR(rec.last_rpm, -49997.86f, 0.01f);
    EXPECT_LT(std::abs(rec.last_angle_error), 0.05f);
    for (float d : {rec.last_duty_a, rec.last_duty_b, rec.last_duty_c}) {
      EXPECT_TRUE(d >= 0.0f && d <= 1.0f) << d;
    }
    EXPECT_GT(rec.observer_max_cycles, 0u);
    EXPECT_GT(rec.foc_max_cycles, 0u);
    EXPECT_GE(rec.combined_max_cycles, rec.observer_max_cycles);
    EXPECT_GE(rec.combined_max_cycles, rec.foc_max_cycles);
    EXPECT_EQ(rec.calculation_budget_exceeded, 0u);
    EXPECT_EQ(SystemCoreClock, 128000000u);
    expect_pins_safe(b.chip);
  });
}

// One step made to look 7000 cycles long early in the forward run: the flag
// is set and stays set, and the runs go on to pass.
TEST(DrillMotorDiag, AStepOverTheBudgetSetsTheStickyFlagWithoutFailingTheRun) {
  sim::isolated([] {
    diag_board b;
    uint32_t reads = 0;
    b.chip.add_hook([&](sim::access& a) {
      if (a.kind == sim::op::read && rec.status == A100_STATUS_RUNNING && b.chip.describe(a.address) == "DWT.CYCCNT" &&
          ++reads == 20u) {
        a.value += 7000u;  // the end of the tenth observer step
      }
    });
    b.run_to_park();
    EXPECT_EQ(rec.status, A100_STATUS_PASSED);
    EXPECT_EQ(rec.calculation_budget_exceeded, 1u);
    EXPECT_GT(rec.observer_max_cycles, 7000u);
    EXPECT_GT(rec.combined_max_cycles, 7000u);
    EXPECT_LT(rec.foc_max_cycles, 7000u);
    EXPECT_EQ(rec.steps, 80000u);
  });
}

// Each failed check parks with its own code and the pins safe; nothing of
// the runs is written.
TEST(DrillMotorDiag, EachFailedCheckParksWithItsCode) {
  struct row {
    const char* what;
    sim::stm32g431::options options;
    bool open_fpu;
    bool stuck_counter;
    uint32_t status;
    uint32_t core_hz;
  };
  sim::stm32g431::options never_locks;
  never_locks.ready_reads = sim::settling::never;
  sim::stm32g431::options no_counter;
  no_counter.has_cycle_counter = false;
  const row rows[] = {
      {"a PLL that never locks", never_locks, true, false, A100_STATUS_CLOCK_FAILED, 0u},
      {"a system file that leaves the FPU closed", {}, false, false, A100_STATUS_CORE_CHECK_FAILED, A100_CORE_HZ},
      {"a part without a cycle counter", no_counter, true, false, A100_STATUS_CYCLE_COUNTER_FAILED, A100_CORE_HZ},
      {"a cycle counter that does not count", {}, true, true, A100_STATUS_CYCLE_COUNTER_FAILED, A100_CORE_HZ},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    sim::isolated([&r] {
      diag_board b(r.options, r.open_fpu);
      b.chip.dwt.set_stuck(r.stuck_counter);
      b.run.run_for(b.chip.ms(200));
      EXPECT_EQ(rec.status, r.status);
      expect_header();
      EXPECT_EQ(rec.core_hz, r.core_hz);
      EXPECT_EQ(rec.epoch, 0u);
      EXPECT_EQ(rec.steps, 0u);
      EXPECT_EQ(rec.dwt_ctrl, 0u);
      expect_pins_safe(b.chip);
    });
  }
}

TEST(DrillMotorDiag, AnExternalOscillatorFoundRunningParksInSafeBootWithTheRecordUnwritten) {
  sim::isolated([] {
    diag_board b;
    b.chip.rcc.at(0x00) |= 1u << 16;  // HSEON
    b.run.run_for(b.chip.ms(20));
    EXPECT_EQ(rec.status, 0u);
    EXPECT_EQ(rec.magic, 0u);
    EXPECT_EQ(b.chip.rcc.at(0x4C), 0u);  // no GPIO clock: no pin touched
  });
}

}  // namespace
