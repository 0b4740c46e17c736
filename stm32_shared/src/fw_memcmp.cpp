// memcmp, carried by the three product images only.
#include "stm32_shared/include/fw_runtime.h"

namespace {

// A word load from whatever object the caller handed over.
using word_alias = uint32_t __attribute__((may_alias));

int order(unsigned char x, unsigned char y) { return x < y ? -1 : 1; }

}  // namespace

// Whole words past the equal ones where both sides share their place in a
// word, as memcpy does: the lamp compares a staged frame and its currents
// with their sources on every poll of a staging. The bytes of the first
// word that differs, or the bytes around the words, decide.
extern "C" int memcmp(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  if (((reinterpret_cast<uintptr_t>(x) ^ reinterpret_cast<uintptr_t>(y)) & 3u) == 0u) {
    for (; n != 0u && (reinterpret_cast<uintptr_t>(x) & 3u) != 0u; --n, ++x, ++y) {
      if (*x != *y) {
        return order(*x, *y);
      }
    }
    const auto* wx = reinterpret_cast<const word_alias*>(x);
    const auto* wy = reinterpret_cast<const word_alias*>(y);
    for (; n >= 4u && *wx == *wy; n -= 4u) {
      ++wx;
      ++wy;
    }
    x = reinterpret_cast<const unsigned char*>(wx);
    y = reinterpret_cast<const unsigned char*>(wy);
  }
  for (; n != 0u; --n, ++x, ++y) {
    if (*x != *y) {
      return order(*x, *y);
    }
  }
  return 0;
}
