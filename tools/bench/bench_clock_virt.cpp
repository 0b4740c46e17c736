// Instruction counts on QEMU's virt board (ARMv7-A): the virtual count of
// the generic timer runs at CNTFRQ on QEMU's virtual clock, which advances
// 1 ns per instruction under -icount shift=0.
#include "tools/bench/bench.h"

namespace {
uint64_t g_start = 0;

uint64_t virtual_count() {
  uint32_t lo;
  uint32_t hi;
  __asm__ volatile("isb\n mrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi));  // CNTVCT
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

uint32_t count_frequency() {
  uint32_t hz;
  __asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(hz));  // CNTFRQ
  return hz;
}
}  // namespace

void bench_clock_start() { g_start = virtual_count(); }

uint64_t bench_ticks() { return virtual_count() - g_start; }

uint64_t bench_instructions_x10(uint64_t ticks) { return ticks * 10000000000u / count_frequency(); }
