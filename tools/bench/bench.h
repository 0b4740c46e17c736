// Instruction counts under QEMU. Run with -icount shift=0,sleep=off, one
// instruction takes 1 ns of virtual time; SysTick on the mps2 processor
// clock (25 MHz) then ticks once every 40 instructions. Average over enough
// work that the tick granularity vanishes.
#ifndef BENCH_H
#define BENCH_H

#include <stdint.h>

constexpr uint32_t kBenchInstructionsPerTick = 40u;

void bench_clock_start();
uint64_t bench_ticks();

// Instructions in `ticks` of bench_ticks(), times ten (one decimal place).
uint64_t bench_instructions_x10(uint64_t ticks);

// Prints "<what>: <instructions per op> instructions per <unit> (<ops> <unit>s)".
void bench_report(const char* what, uint64_t ticks, uint32_t ops, const char* unit);

#endif
