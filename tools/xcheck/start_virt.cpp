// Start-up for QEMU's virt board (ARMv7-A, ARM state): entered in a
// privileged mode with the MMU off; RAM from 0x4000_0000 is loaded in place.
// With the MMU off every access is strongly ordered and QEMU runs the code
// many times slower, so a flat map (RAM normal and cached, the rest device)
// is set up first. Alignment checking stays off, as the code never relies on
// unaligned accesses (it is built with -mno-unaligned-access).
#include <stdint.h>

extern "C" {
extern uint32_t _sbss[], _ebss[], _estack[];
[[noreturn]] void xc_start();

namespace {
alignas(16384) uint32_t g_sections[4096];

void enable_flat_map() {
  constexpr uint32_t kSection = 0x2u;
  constexpr uint32_t kFullAccess = 0x3u << 10;
  constexpr uint32_t kNormalWriteBack = (0x1u << 12) | (0x1u << 3) | (0x1u << 2);  // TEX=1 C=1 B=1
  constexpr uint32_t kDevice = 0x1u << 2;                                          // B=1
  for (uint32_t i = 0; i < 4096u; ++i) {
    const bool ram = i >= 0x400u && i < 0x800u;
    g_sections[i] = (i << 20) | kSection | kFullAccess | (ram ? kNormalWriteBack : kDevice);
  }
  const uint32_t ttbr = reinterpret_cast<uint32_t>(g_sections);
  __asm__ volatile(
      "mcr p15, 0, %0, c2, c0, 0\n"   // TTBR0
      "mcr p15, 0, %1, c3, c0, 0\n"   // DACR: every domain manager
      "mcr p15, 0, %2, c8, c7, 0\n"   // invalidate TLBs
      "dsb\n isb\n"
      "mrc p15, 0, r0, c1, c0, 0\n"
      "orr r0, r0, #0x1\n"            // M
      "orr r0, r0, #0x4\n"            // C
      "orr r0, r0, #0x1000\n"         // I
      "mcr p15, 0, r0, c1, c0, 0\n"
      "isb\n"
      :
      : "r"(ttbr), "r"(0xFFFFFFFFu), "r"(0u)
      : "r0", "memory");
}
}  // namespace

[[noreturn]] void xc_cstart() {
  for (uint32_t* p = _sbss; p < _ebss; ++p) {
    *p = 0u;
  }
  enable_flat_map();
  xc_start();
}

__attribute__((naked, section(".text.start"))) void _start() {
  __asm__ volatile(
      "ldr sp, =_estack\n"
      "b xc_cstart\n");
}
}
