// Cross-check drivers: deterministic programs whose printed output must be
// the same bytes on the host and on every target CPU. A driver defines
// xc_main() and prints only through these calls.
#ifndef XC_H
#define XC_H

#include <stddef.h>
#include <stdint.h>

void xc_puts(const char* s);
// `digits` hex digits, lower case, most significant first.
void xc_hex(uint64_t value, unsigned digits);
void xc_dec(uint32_t value);
void xc_bytes(const uint8_t* data, size_t length);
void xc_nl();
void xc_flush();

// Small deterministic generator (xorshift32); never yields 0.
struct xc_rng {
  uint32_t state;
};
uint32_t xc_next(xc_rng* rng);

// The driver: prints its cases and returns 0 (non-zero fails the check).
int xc_main();

// Platform sink, one per build (host stdout or semihosting).
void xc_write(const char* text, size_t length);

#endif
