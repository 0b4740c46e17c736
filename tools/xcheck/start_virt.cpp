// Start-up for QEMU's virt board (ARMv7-A, ARM state): entered in a
// privileged mode with the MMU off; RAM from 0x4000_0000 is loaded in place.
// With the MMU off every access is strongly ordered and QEMU runs the code
// many times slower, so a flat map (RAM normal and cached, the rest device)
// is set up first. Alignment checking is on: the objects are built with
// -mno-unaligned-access, and an access the compiler still made unaligned
// must stop the check instead of passing unseen on the target CPUs that
// tolerate it. Every exception is reported over semihosting and fails the
// run at once (semihosting calls themselves are served by QEMU before any
// vector is taken).
#include <stdint.h>

#include "tools/xcheck/semihost.h"
#include "tools/xcheck/xc.h"

extern "C" {
extern uint32_t _sbss[], _ebss[], _estack[];
[[noreturn]] void xc_start();
[[noreturn]] void xc_exception(uint32_t kind, uint32_t return_address);

// The exception handlers' own stack: the fault may have come from the main one.
alignas(8) uint8_t xc_exception_stack[1024];  // its top is named in the vector stub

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
      "mcr p15, 0, %0, c2, c0, 0\n"  // TTBR0
      "mcr p15, 0, %1, c3, c0, 0\n"  // DACR: every domain manager
      "mcr p15, 0, %2, c8, c7, 0\n"  // invalidate TLBs
      "dsb\n isb\n"
      "mrc p15, 0, r0, c1, c0, 0\n"
      "orr r0, r0, #0x1\n"     // M
      "orr r0, r0, #0x2\n"     // A: alignment faults
      "orr r0, r0, #0x4\n"     // C
      "orr r0, r0, #0x1000\n"  // I
      "bic r0, r0, #0x2000\n"  // V: vectors at VBAR
      "mcr p15, 0, r0, c1, c0, 0\n"
      "isb\n"
      :
      : "r"(ttbr), "r"(0xFFFFFFFFu), "r"(0u)
      : "r0", "memory");
}

constexpr const char* kExceptionNames[8] = {
    "reset", "undefined instruction", "supervisor call", "prefetch abort", "data abort", "reserved", "IRQ", "FIQ"};
// How far the banked link register of each exception lies past the
// instruction that raised it (ARM state).
constexpr uint32_t kReturnOffset[8] = {0u, 4u, 4u, 4u, 8u, 0u, 4u, 4u};

// Faulting address and status of a prefetch abort (3) or a data abort (4).
struct fault_record {
  uint32_t address;
  uint32_t status;
};

fault_record read_fault(uint32_t kind) {
  fault_record f{};
  if (kind == 3u) {
    __asm__ volatile("mrc p15, 0, %0, c6, c0, 2\n mrc p15, 0, %1, c5, c0, 1"  // IFAR, IFSR
                     : "=r"(f.address), "=r"(f.status));
  } else {
    __asm__ volatile("mrc p15, 0, %0, c6, c0, 0\n mrc p15, 0, %1, c5, c0, 0"  // DFAR, DFSR
                     : "=r"(f.address), "=r"(f.status));
  }
  return f;
}
}  // namespace

[[noreturn]] void xc_exception(uint32_t kind, uint32_t return_address) {
  const fault_record f = read_fault(kind);
  xc_flush();
  xc_puts("EXCEPTION ");
  xc_puts(kExceptionNames[kind & 7u]);
  xc_puts(" at ");
  xc_hex(return_address - kReturnOffset[kind & 7u], 8);
  if (kind == 3u || kind == 4u) {
    xc_puts(" address ");
    xc_hex(f.address, 8);
    xc_puts(" status ");
    xc_hex(f.status, 8);
  }
  xc_nl();
  xc_flush();
  semihost_exit(false);
}

[[noreturn]] void xc_cstart() {
  for (uint32_t* p = _sbss; p < _ebss; ++p) {
    *p = 0u;
  }
  enable_flat_map();
  xc_start();
}

// Vector table (VBAR needs 32-byte alignment): each slot branches to a stub
// that names its exception, takes the exception stack and reports.
__attribute__((naked, aligned(32))) void xc_vectors() {
  __asm__ volatile(
      "b 0f\n b 1f\n b 2f\n b 3f\n b 4f\n b 5f\n b 6f\n b 7f\n"
      "0: mov r0, #0\n b 8f\n"
      "1: mov r0, #1\n b 8f\n"
      "2: mov r0, #2\n b 8f\n"
      "3: mov r0, #3\n b 8f\n"
      "4: mov r0, #4\n b 8f\n"
      "5: mov r0, #5\n b 8f\n"
      "6: mov r0, #6\n b 8f\n"
      "7: mov r0, #7\n"
      "8: mov r1, lr\n"
      "ldr sp, =xc_exception_stack + 1024\n"
      "b xc_exception\n"
      ".ltorg\n");
}

__attribute__((naked, section(".text.start"))) void _start() {
  __asm__ volatile(
      "ldr sp, =_estack\n"
      "ldr r0, =xc_vectors\n"
      "mcr p15, 0, r0, c12, c0, 0\n"  // VBAR
      "isb\n"
      "b xc_cstart\n");
}
}
