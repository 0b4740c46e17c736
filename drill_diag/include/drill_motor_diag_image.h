// The compute diagnostic image's bench interface, its one debug record: how
// the observer and the current controller ran on the synthetic motor at
// 128 MHz with the FPU, and how many core cycles their steps took. A
// debugger reads it by symbol, and may call the observer's routines (its
// header is part of this interface).
#ifndef DRILL_DIAG_INCLUDE_DRILL_MOTOR_DIAG_IMAGE_H
#define DRILL_DIAG_INCLUDE_DRILL_MOTOR_DIAG_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include "drill_driver/drill_smo.h"

constexpr uint32_t A100_MAGIC = 0x41313030u;  // "001A" in memory
constexpr uint32_t A100_ABI = 1u;
constexpr uint32_t A100_CORE_HZ = 128000000u;
constexpr uint32_t A100_CYCLES_50US = A100_CORE_HZ / 1000000u * 50u;
static_assert(A100_CYCLES_50US == 6400u, "50 us at 128 MHz");

// 0 until the core checks have passed (or after a park inside safe boot).
constexpr uint32_t A100_STATUS_RUNNING = 1u;
constexpr uint32_t A100_STATUS_PASSED = 2u;  // both runs ended locked
constexpr uint32_t A100_STATUS_CLOCK_FAILED = 0x80000001u;
constexpr uint32_t A100_STATUS_CORE_CHECK_FAILED = 0x80000002u;  // FPU closed or not 128 MHz
constexpr uint32_t A100_STATUS_CYCLE_COUNTER_FAILED = 0x80000003u;
constexpr uint32_t A100_STATUS_SYNTHETIC_FAILED = 0x80000004u;

// A reader takes `epoch`, the fields, then `epoch` again, and trusts a copy
// between two equal even epochs. The header, the start-up readings, status 1
// and the failure codes are plain writes; every synthetic step and status 2
// are framed.
struct a100_record {
  uint32_t magic;
  uint32_t abi;
  uint32_t epoch;
  uint32_t status;
  uint32_t core_hz;       // SystemCoreClock after the clock set-up
  uint32_t cpacr;         // SCB CPACR as read then
  uint32_t dwt_ctrl;      // DWT CTRL with the cycle counter running
  uint32_t steps;         // completed synthetic steps, both runs
  uint32_t locked_steps;  // of those, the steps on which the controller ran
  uint32_t observer_max_cycles;
  uint32_t foc_max_cycles;
  uint32_t combined_max_cycles;          // observer, and controller when it ran
  uint32_t calculation_budget_exceeded;  // 1 once a step took over A100_CYCLES_50US; never cleared
  uint32_t synthetic_source;             // 1: the inputs are synthetic
  uint32_t motor_run_permission;         // 0: the motor may not run
  float last_rpm;
  float last_angle_error;  // observer angle minus the next synthetic angle, in [-pi, pi]
  float last_duty_a;       // of the last step on which the controller ran
  float last_duty_b;
  float last_duty_c;
};
static_assert(sizeof(a100_record) == 80u && offsetof(a100_record, last_rpm) == 60u, "a100_record layout");

extern "C" volatile a100_record drill_compute_diagnostic;

#endif
