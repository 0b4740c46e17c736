#include "drill_target/include/drill_timing.h"

#include "drill_target/include/drill_timebase.h"
#include "stm32_shared/include/debug_record.h"
#include "stm32_shared/include/fw_fast_code.h"

extern "C" volatile dt_record drill_debug_timing;
volatile dt_record drill_debug_timing;

namespace {

constexpr uint32_t kCounterStartReads = 32;

bool timing_owned;
bool timing_failed;
bool timing_open;
bool have_previous;
bool previous_busy;
uint32_t begin_cycles;
uint32_t begin_us;
uint32_t previous_cycles;
uint32_t previous_us;

volatile dt_record& rec = drill_debug_timing;

FW_FAST_CODE bool timing_counter_ok() {
  return (mmio::read(cortex_m::CoreDebug->DEMCR) & cortex_m::CoreDebug_DEMCR_TRCENA) != 0u &&
         (mmio::read(cortex_m::DWT->CTRL) & (cortex_m::DWT_CTRL_CYCCNTENA | cortex_m::DWT_CTRL_NOCYCCNT)) ==
             cortex_m::DWT_CTRL_CYCCNTENA;
}

// Latches `f`; the record is left with an even epoch whether or not a
// window was open.
FW_FAST_CODE bool timing_fail(dt_fault f) {
  debug_record_hold_open(rec.epoch);
  rec.fault = f;
  timing_failed = true;
  drill_timebase_release();
  rec.flags = rec.flags & ~DT_FLAG_WITHIN;
  debug_record_close(rec.epoch);
  timing_open = false;
  return false;
}

FW_FAST_CODE uint32_t timing_inc(uint32_t n) { return n == 0xFFFFFFFFu ? n : n + 1u; }

FW_FAST_CODE void raise(volatile uint32_t& max, uint32_t value) {
  if (value > max) {
    max = value;
  }
}

FW_FAST_CODE uint32_t cycle_count() { return mmio::read(cortex_m::DWT->CYCCNT); }

}  // namespace

bool drill_timing_init(void) {
  if (timing_failed) {
    return false;
  }
  if (timing_owned) {
    return timing_counter_ok() || timing_fail(DT_COUNTER);
  }
  rec.magic = DT_MAGIC;
  rec.version = 1u;
  rec.epoch = 0u;
  rec.windows = 0u;
  rec.active_windows = 0u;
  rec.last_cycles = 0u;
  rec.max_cycles = 0u;
  rec.last_us = 0u;
  rec.max_us = 0u;
  rec.last_gap_us = 0u;
  rec.max_gap_us = 0u;
  rec.fault = DT_NONE;
  rec.core_hz = DRILL_CORE_HZ;
  rec.limit_cycles = DT_CYCLES;
  rec.limit_us = DT_US;
  rec.flags = 0u;

  uint32_t now = 0;
  if (!drill_timebase_get(&now)) {
    return timing_fail(DT_CLOCK);
  }
  if ((mmio::read(cortex_m::DWT->CTRL) & cortex_m::DWT_CTRL_NOCYCCNT) != 0u) {
    return timing_fail(DT_COUNTER);
  }
  mmio::set_bits(cortex_m::CoreDebug->DEMCR, cortex_m::CoreDebug_DEMCR_TRCENA);
  mmio::set_bits(cortex_m::DWT->CTRL, cortex_m::DWT_CTRL_CYCCNTENA);
  mmio::dsb();
  mmio::isb();
  if (!timing_counter_ok()) {
    return timing_fail(DT_COUNTER);
  }
  const uint32_t first = cycle_count();
  for (uint32_t i = 0; i < kCounterStartReads; ++i) {
    mmio::dmb();
    if (cycle_count() != first) {
      timing_owned = true;
      rec.flags = DT_FLAG_OWNED;
      return true;
    }
  }
  return timing_fail(DT_COUNTER);
}

FW_FAST_CODE bool drill_timing_begin(uint32_t* now) {
  if (timing_failed) {
    return false;
  }
  if (!timing_owned || timing_open || now == nullptr) {
    return timing_fail(DT_SEQUENCE);
  }
  begin_cycles = cycle_count();
  debug_record_open(rec.epoch);  // odd for the whole window
  timing_open = true;
  if (!timing_counter_ok()) {
    return timing_fail(DT_COUNTER);
  }
  uint32_t start = 0;
  if (!drill_timebase_hold(&start)) {
    return timing_fail(DT_CLOCK);
  }
  begin_us = start;
  if (have_previous && previous_busy) {
    const uint32_t gap = begin_us - previous_us;
    rec.last_gap_us = gap;
    raise(rec.max_gap_us, gap);
    if (gap > DT_US || begin_cycles - previous_cycles > DT_CYCLES) {
      return timing_fail(DT_LIMIT);
    }
  }
  *now = begin_us;
  return true;
}

FW_FAST_CODE bool drill_timing_end(bool idle) {
  if (timing_failed) {
    return false;
  }
  if (!timing_owned || !timing_open) {
    return timing_fail(DT_SEQUENCE);
  }
  if (!timing_counter_ok()) {
    return timing_fail(DT_COUNTER);
  }
  // The pass's own reading: the next window's opening reads everything back
  // in full again.
  uint32_t ended = 0;
  const bool read = drill_timebase_get(&ended);
  drill_timebase_release();
  if (!read) {
    return timing_fail(DT_CLOCK);
  }
  const uint32_t cycles = cycle_count() - begin_cycles;
  const uint32_t us = ended - begin_us;
  rec.last_cycles = cycles;
  raise(rec.max_cycles, cycles);
  rec.last_us = us;
  raise(rec.max_us, us);
  if (cycles == 0u) {
    return timing_fail(DT_COUNTER);
  }
  if (cycles > DT_CYCLES || us > DT_US) {
    return timing_fail(DT_LIMIT);
  }
  rec.windows = timing_inc(rec.windows);
  if (!idle) {
    rec.active_windows = timing_inc(rec.active_windows);
  }
  have_previous = true;
  rec.flags = rec.flags | DT_FLAG_WITHIN;
  previous_busy = !idle;
  previous_us = begin_us;
  previous_cycles = begin_cycles;
  timing_open = false;
  debug_record_close(rec.epoch);
  return true;
}
