/*
 * Prints a benchmark's instructions per operation to one decimal place: the tenfold instruction
 * count is divided by the operation count, then split into whole and tenth.
 */
#include "tools/bench/bench.h"
#include "tools/xcheck/xc.h"

void bench_report(const char* what, uint64_t ticks, uint32_t ops, const char* unit) {
  const uint64_t instr_x10 = bench_instructions_x10(ticks) / ops;
  xc_puts(what);
  xc_puts(": ");
  xc_dec(static_cast<uint32_t>(instr_x10 / 10u));
  xc_puts(".");
  xc_dec(static_cast<uint32_t>(instr_x10 % 10u));
  xc_puts(" instructions per ");
  xc_puts(unit);
  xc_puts(" (");
  xc_dec(ops);
  xc_puts(" ");
  xc_puts(unit);
  xc_puts("s)\n");
}
