// memset at every start offset within two words, and memcpy at every pair
// of source and destination offsets within a word, each at every length up
// to six words, in a buffer whose other bytes hold a pattern: each line is
// the buffer afterwards, so a byte written outside the span, or one of the
// span left alone or copied from the wrong place, shows against the host's
// C library. memcmp at the same pairs and lengths: equal spans, then at each
// place of the span a byte above and one below its partner, the next byte
// the other way round, so that only the first difference decides.
#include <string.h>

#include "tools/xcheck/xc.h"

namespace {

constexpr size_t kBuffer = 40;

void fill(uint8_t* buffer, uint8_t first) {
  for (size_t i = 0; i < kBuffer; ++i) {
    buffer[i] = static_cast<uint8_t>(first + i);
  }
}

void label(const char* what, size_t a, size_t b, size_t n) {
  xc_puts(what);
  xc_hex(static_cast<uint32_t>(a), 2);
  xc_field_hex(static_cast<uint32_t>(b), 1);
  xc_field_dec(static_cast<uint32_t>(n));
  xc_puts(" ");
}

void print(const char* what, size_t a, size_t b, size_t n, const uint8_t* buffer) {
  label(what, a, b, n);
  xc_bytes(buffer, kBuffer);
  xc_nl();
}

void sign(int order) { xc_puts(order < 0 ? "-" : order > 0 ? "+" : "="); }

}  // namespace

int xc_main() {
  static const int kValues[] = {0, 0xA5, -2};
  alignas(4) uint8_t buffer[kBuffer];
  alignas(4) uint8_t source[kBuffer];
  for (int value : kValues) {
    for (size_t offset = 0; offset < 8u; ++offset) {
      for (size_t n = 0; offset + n <= kBuffer && n <= 24u; ++n) {
        fill(buffer, 0x30u);
        if (memset(buffer + offset, value, n) != buffer + offset) {
          xc_puts("memset returned another pointer\n");
          return 1;
        }
        print("set ", static_cast<size_t>(value & 0xFF), offset, n, buffer);
      }
    }
  }
  fill(source, 0x80u);
  for (size_t from = 0; from < 4u; ++from) {
    for (size_t to = 0; to < 4u; ++to) {
      for (size_t n = 0; n <= 24u; ++n) {
        fill(buffer, 0x30u);
        if (memcpy(buffer + to, source + from, n) != buffer + to) {
          xc_puts("memcpy returned another pointer\n");
          return 1;
        }
        print("copy ", from, to, n, buffer);
      }
    }
  }
  for (size_t from = 0; from < 4u; ++from) {
    for (size_t to = 0; to < 4u; ++to) {
      for (size_t n = 0; n <= 24u; ++n) {
        label("cmp ", from, to, n);
        const auto same = static_cast<uint8_t>(0x80u + from - to);  // buffer + to holds source + from
        fill(buffer, same);
        sign(memcmp(buffer + to, source + from, n));
        for (size_t at = 0; at < n; ++at) {
          for (int by = 1; by >= -1; by -= 2) {
            fill(buffer, same);
            buffer[to + at] = static_cast<uint8_t>(buffer[to + at] + by);
            buffer[to + at + 1u] = static_cast<uint8_t>(buffer[to + at + 1u] - by);
            sign(memcmp(buffer + to, source + from, n));
          }
        }
        xc_nl();
      }
    }
  }
  return 0;
}
