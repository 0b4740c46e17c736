// Cycle-budget timing of the drill's foreground loop: every pass runs in a
// window measured by two independent clocks, the core's DWT cycle counter
// and the microsecond timebase. A window over budget, a window of zero
// cycles, a late start after a busy pass, a call out of order or a failed
// clock read latches a fault for good. The measurements are published in
// `drill_debug_timing`, whose epoch is odd while a window is open.
#ifndef DRILL_TARGET_DRILL_TIMING_H
#define DRILL_TARGET_DRILL_TIMING_H

#include <stddef.h>
#include <stdint.h>

#include "drill_target/include/drill_clock.h"

constexpr uint32_t DT_US = 30;
constexpr uint32_t DT_CYCLES = DRILL_CORE_HZ / 1000000u * DT_US;
static_assert(DT_CYCLES == 3840u, "30 us at 128 MHz");
constexpr uint32_t DT_MAGIC = 0x544D3830u;  // "08MT" in memory
constexpr uint32_t DT_FLAG_OWNED = 1u << 0;
constexpr uint32_t DT_FLAG_WITHIN = 1u << 1;

enum dt_fault : uint8_t { DT_NONE = 0, DT_CLOCK = 1, DT_COUNTER = 2, DT_LIMIT = 3, DT_SEQUENCE = 4 };

struct dt_record {
  uint32_t magic;
  uint32_t version;
  uint32_t epoch;           // odd while a window is open or the record is being written
  uint32_t windows;         // windows closed within budget, saturating
  uint32_t active_windows;  // of those, the windows of busy passes, saturating
  uint32_t last_cycles;
  uint32_t max_cycles;
  uint32_t last_us;
  uint32_t max_us;
  uint32_t last_gap_us;  // start-to-start gap after a busy pass
  uint32_t max_gap_us;
  uint32_t fault;  // dt_fault
  uint32_t core_hz;
  uint32_t limit_cycles;
  uint32_t limit_us;
  uint32_t flags;  // DT_FLAG_OWNED, DT_FLAG_WITHIN
};
static_assert(sizeof(dt_record) == 64 && offsetof(dt_record, fault) == 44 && offsetof(dt_record, flags) == 60,
              "the record a debugger reads");

extern "C" volatile dt_record drill_debug_timing;

// Publishes the record and takes the cycle counter.
bool drill_timing_init(void);
// Opens a window; `*now` receives its start in microseconds (the pass time).
bool drill_timing_begin(uint32_t* now);
// Closes the window; `idle`: the pass found nothing in progress.
bool drill_timing_end(bool idle);

#endif
