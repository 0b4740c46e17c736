// The harness checking itself: built natively it prints the reference lines;
// each target variant departs from them in one way that the comparison or
// the start-up code must catch.
#include <stdint.h>

#include "tools/xcheck/xc.h"

int xc_main() {
#if defined(XC_HARNESS_SHORT)
  xc_puts("line 1\n");
#elif defined(XC_HARNESS_LONG)
  xc_puts("line 1\nline 2\nline 3\nline 4\n");
#elif defined(XC_HARNESS_UNALIGNED)
  xc_puts("line 1\n");
  static uint32_t words[2] = {0x11223344u, 0x55667788u};
  uint32_t v = 0u;
  // A plain word load from an odd address, which the compiler never emits
  // for our objects (-mno-unaligned-access) and the start-up forbids.
  __asm__ volatile("ldr %0, [%1]" : "=r"(v) : "r"(reinterpret_cast<uintptr_t>(words) + 1u) : "memory");
  xc_hex(v, 8);
  xc_nl();
#elif defined(XC_HARNESS_UNDEFINED)
  xc_puts("line 1\n");
  __asm__ volatile("udf #0");
#else
  xc_puts("line 1\nline 2\nline 3\n");
#endif
  return 0;
}
