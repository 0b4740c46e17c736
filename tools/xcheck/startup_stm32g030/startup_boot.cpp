// Target side: a boot stub at address 0 that leaves garbage in all of .data
// and .bss, as RAM holds after a warm reset, then enters the image's own
// vector table as the core would: stack pointer from its word 0, then its
// word 1, Reset_Handler. The start-up then calls main.
#include <stdint.h>

#include "stm32_shared/include/fw_runtime.h"

extern "C" {
extern uint32_t _xc_image_vectors[];
[[noreturn]] void xc_start();
[[noreturn]] void xc_fault();

[[noreturn]] void xc_boot() {
  for (uint32_t* p = _sdata; p < _ebss; ++p) {
    *p = 0xA5A5A5A5u;
  }
  __asm__ volatile("msr msp, %0\n bx %1" ::"r"(_xc_image_vectors[0]), "r"(_xc_image_vectors[1]) : "memory");
  __builtin_unreachable();
}

int main(void) { xc_start(); }
}

namespace {
using handler = void (*)();
struct table {
  uint32_t* sp;
  handler h[15];
};
__attribute__((section(".xc_boot"), used))
const table g_boot = {_estack,
                      {xc_boot, xc_fault, xc_fault, xc_fault, xc_fault, xc_fault, xc_fault, xc_fault, xc_fault,
                       xc_fault, xc_fault, xc_fault, xc_fault, xc_fault, xc_fault}};
}  // namespace
