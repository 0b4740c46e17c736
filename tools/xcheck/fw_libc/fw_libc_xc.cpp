// memset at every start offset within two words and every length up to
// six words, in a buffer whose other bytes hold a pattern: each line is the
// buffer afterwards, so a byte written outside the span, or one of the span
// left alone, shows against the host's C library.
#include <string.h>

#include "tools/xcheck/xc.h"

namespace {

constexpr size_t kBuffer = 40;

}  // namespace

int xc_main() {
  static const int kValues[] = {0, 0xA5, -2};
  alignas(4) uint8_t buffer[kBuffer];
  for (int value : kValues) {
    for (size_t offset = 0; offset < 8u; ++offset) {
      for (size_t n = 0; offset + n <= kBuffer && n <= 24u; ++n) {
        for (size_t i = 0; i < kBuffer; ++i) {
          buffer[i] = static_cast<uint8_t>(0x30u + i);
        }
        if (memset(buffer + offset, value, n) != buffer + offset) {
          xc_puts("memset returned another pointer");
          xc_nl();
          return 1;
        }
        xc_hex(static_cast<uint32_t>(offset), 1);
        xc_puts(" ");
        xc_dec(static_cast<uint32_t>(n));
        xc_puts(" ");
        xc_bytes(buffer, kBuffer);
        xc_nl();
      }
    }
  }
  return 0;
}
