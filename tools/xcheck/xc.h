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
// One field of a line: a space, then the value.
void xc_field_hex(uint64_t value, unsigned digits);
void xc_field_dec(uint32_t value);
// `label`, then the value in decimal, ending the line.
void xc_dec_line(const char* label, uint32_t value);
void xc_flush();

// Small deterministic generator (xorshift32); never yields 0.
struct xc_rng {
  uint32_t state;
};
uint32_t xc_next(xc_rng* rng);
uint32_t xc_below(xc_rng* rng, uint32_t n);  // in [0, n)
bool xc_one_in(xc_rng* rng, uint32_t n);     // true once in `n` on average

// FNV-1a over 32-bit words, low byte first: a long run's output in one word.
struct xc_digest {
  uint32_t h = 0x811C9DC5u;
  void add(uint32_t word);
};

// The driver: prints its cases and returns 0 (non-zero fails the check).
int xc_main();

// Platform sink, one per build (host stdout or semihosting).
void xc_write(const char* text, size_t length);

#endif
