// ARM semihosting, as QEMU serves it: the M profile traps with BKPT 0xAB,
// the A profile in ARM state with SVC 0x123456.
#ifndef XC_SEMIHOST_H
#define XC_SEMIHOST_H

#include <stdint.h>

enum : uint32_t {
  SEMIHOST_WRITE0 = 0x04u,
  SEMIHOST_EXIT = 0x18u,
  SEMIHOST_EXIT_OK = 0x20026u,     // ADP_Stopped_ApplicationExit
  SEMIHOST_EXIT_ERROR = 0x20023u,  // ADP_Stopped_RunTimeErrorUnknown
};

inline uint32_t semihost(uint32_t op, const void* arg) {
  register uint32_t r0 __asm__("r0") = op;
  register const void* r1 __asm__("r1") = arg;
#if defined(__ARM_ARCH_PROFILE) && __ARM_ARCH_PROFILE == 'M'
  __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
#else
  __asm__ volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
#endif
  return r0;
}

[[noreturn]] inline void semihost_exit(bool ok) {
  semihost(SEMIHOST_EXIT,
           reinterpret_cast<const void*>(static_cast<uintptr_t>(ok ? SEMIHOST_EXIT_OK : SEMIHOST_EXIT_ERROR)));
  for (;;) {
  }
}

#endif
