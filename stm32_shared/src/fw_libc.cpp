// The only library routines the images carry (the product images add
// memcmp, in its own file). The compiler's loop-pattern pass is off in the
// firmware build so these loops cannot turn back into calls to themselves.
#include "stm32_shared/include/fw_runtime.h"

namespace {

// A word store into whatever object the caller handed over.
using word_alias = uint32_t __attribute__((may_alias));

}  // namespace

// Whole words where source and destination share their place in a word
// (the records the images copy are word-aligned on both sides), bytes
// otherwise and around them: the lamp copies a diagnostics snapshot and the
// bench record in its pass, and the Cortex-M0+ takes a word access only at a
// word boundary.
extern "C" void* memcpy(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  if (((reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(s)) & 3u) == 0u) {
    for (; n != 0u && (reinterpret_cast<uintptr_t>(d) & 3u) != 0u; --n) {
      *d++ = *s++;
    }
    auto* wd = reinterpret_cast<word_alias*>(d);
    const auto* ws = reinterpret_cast<const word_alias*>(s);
    for (; n >= 4u; n -= 4u) {
      *wd++ = *ws++;
    }
    d = reinterpret_cast<unsigned char*>(wd);
    s = reinterpret_cast<const unsigned char*>(ws);
  }
  for (; n != 0u; --n) {
    *d++ = *s++;
  }
  return dst;
}

// Whole words between the bytes up to the first word boundary and the bytes
// after the last: the loops clear whole records in their passes, and the
// Cortex-M0+ takes a word store only at a word boundary.
extern "C" void* memset(void* dst, int value, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto v = static_cast<unsigned char>(value);
  for (; n != 0u && (reinterpret_cast<uintptr_t>(d) & 3u) != 0u; --n) {
    *d++ = v;
  }
  auto* w = reinterpret_cast<word_alias*>(d);
  const uint32_t word = v * 0x01010101u;
  for (; n >= 4u; n -= 4u) {
    *w++ = word;
  }
  d = reinterpret_cast<unsigned char*>(w);
  for (; n != 0u; --n) {
    *d++ = v;
  }
  return dst;
}
