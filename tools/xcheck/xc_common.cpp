#include "tools/xcheck/xc.h"

namespace {
char g_buf[2048];
size_t g_len = 0;

void put(char c) {
  if (g_len == sizeof g_buf) {
    xc_flush();
  }
  g_buf[g_len++] = c;
}
}  // namespace

void xc_flush() {
  if (g_len != 0u) {
    xc_write(g_buf, g_len);
    g_len = 0;
  }
}

void xc_puts(const char* s) {
  while (*s != '\0') {
    put(*s++);
  }
}

void xc_hex(uint64_t value, unsigned digits) {
  static const char kDigits[] = "0123456789abcdef";
  while (digits-- != 0u) {
    put(kDigits[(value >> (4u * digits)) & 0xFu]);
  }
}

void xc_dec(uint32_t value) {
  char tmp[10];
  unsigned n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + value % 10u);
    value /= 10u;
  } while (value != 0u);
  while (n != 0u) {
    put(tmp[--n]);
  }
}

void xc_bytes(const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    xc_hex(data[i], 2);
  }
}

void xc_nl() { put('\n'); }

void xc_field_hex(uint64_t value, unsigned digits) {
  put(' ');
  xc_hex(value, digits);
}

void xc_field_dec(uint32_t value) {
  put(' ');
  xc_dec(value);
}

void xc_dec_line(const char* label, uint32_t value) {
  xc_puts(label);
  xc_dec(value);
  xc_nl();
}

uint32_t xc_next(xc_rng* rng) {
  uint32_t x = rng->state == 0u ? 0x9E3779B9u : rng->state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  rng->state = x;
  return x;
}

uint32_t xc_below(xc_rng* rng, uint32_t n) { return xc_next(rng) % n; }

bool xc_one_in(xc_rng* rng, uint32_t n) { return xc_below(rng, n) == 0u; }

void xc_digest::add(uint32_t word) {
  for (int k = 0; k < 4; ++k) {
    h = (h ^ ((word >> (8 * k)) & 0xFFu)) * 0x01000193u;
  }
}
