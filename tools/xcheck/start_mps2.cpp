// Start-up for the QEMU mps2 boards (Cortex-M): memory at 0 and 0x2000_0000
// is loaded in place from the ELF, so only .bss needs clearing.
#include <stdint.h>

extern "C" {
extern uint32_t _sbss[], _ebss[], _estack[];
[[noreturn]] void xc_start();
[[noreturn]] void xc_fault();

[[noreturn]] void xc_reset() {
  for (uint32_t* p = _sbss; p < _ebss; ++p) {
    *p = 0u;
  }
#if defined(__ARM_FP)
  // CPACR: full access to CP10 and CP11 before the first FP instruction.
  *reinterpret_cast<volatile uint32_t*>(0xE000ED88u) |= 0xFu << 20;
  __asm__ volatile("dsb\n isb" ::: "memory");
#endif
  xc_start();
}

// Benchmarks count SysTick wraps; elsewhere a SysTick is a fault.
__attribute__((weak)) void xc_systick() { xc_fault(); }
}

using handler = void (*)();
struct table {
  uint32_t* sp;
  handler h[15];
};

__attribute__((section(".vectors"), used))
const table g_vectors = {_estack,
                         {xc_reset, xc_fault, xc_fault, xc_fault, xc_fault, xc_fault, xc_fault, xc_fault, xc_fault,
                          xc_fault, xc_fault, xc_fault, xc_fault, xc_fault, xc_systick}};
