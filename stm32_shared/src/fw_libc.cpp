// The only library routines the images carry (the product images add
// memcmp, in its own file). Byte loops: the images are
// small and the copies short, and the compiler's loop-pattern pass is off in
// the firmware build so these loops cannot turn back into calls to themselves.
#include "stm32_shared/include/fw_runtime.h"

extern "C" void* memcpy(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  while (n-- != 0u) {
    *d++ = *s++;
  }
  return dst;
}

extern "C" void* memset(void* dst, int value, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto v = static_cast<unsigned char>(value);
  while (n-- != 0u) {
    *d++ = v;
  }
  return dst;
}
