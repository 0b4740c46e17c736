// Start-up for QEMU's virt board (ARMv7-A, ARM state): entered in a
// privileged mode with the MMU off; RAM from 0x4000_0000 is loaded in place.
#include <stdint.h>

extern "C" {
extern uint32_t _sbss[], _ebss[], _estack[];
[[noreturn]] void xc_start();

[[noreturn]] void xc_cstart() {
  for (uint32_t* p = _sbss; p < _ebss; ++p) {
    *p = 0u;
  }
  xc_start();
}

__attribute__((naked, section(".text.start"))) void _start() {
  __asm__ volatile(
      "ldr sp, =_estack\n"
      "b xc_cstart\n");
}
}
