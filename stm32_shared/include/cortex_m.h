// Cortex-M core registers of both boards' cores: SysTick, SCB, NVIC, and the
// M4's DWT cycle counter and CoreDebug DEMCR. Addresses and bits as in the
// ARMv6-M and ARMv7-M architecture manuals.
//
// The Cortex-M0+ (ARMv6-M) takes only word accesses to SHPR2/SHPR3 and the
// NVIC priority registers, so they are declared as words and changed by
// read-modify-write of the whole word. The M4 (ARMv7-M) also takes bytes:
// `SCB_SHPR_BYTES` is its byte view of SHPR1..SHPR3, for M4 code only.
#ifndef STM32_SHARED_CORTEX_M_H
#define STM32_SHARED_CORTEX_M_H

#include <stddef.h>
#include <stdint.h>

#include "stm32_shared/include/mmio.h"

namespace cortex_m {

using mmio::ro32;
using mmio::rw32;
using mmio::rw8;
using mmio::wo32;

// Exception numbers; external interrupt n is exception 16 + n.
constexpr uint32_t kNmiException = 2;
constexpr uint32_t kHardFaultException = 3;
constexpr uint32_t kMemManageException = 4;   // ARMv7-M only
constexpr uint32_t kBusFaultException = 5;    // ARMv7-M only
constexpr uint32_t kUsageFaultException = 6;  // ARMv7-M only
constexpr uint32_t kSvcException = 11;
constexpr uint32_t kDebugMonException = 12;  // ARMv7-M only
constexpr uint32_t kPendSvException = 14;
constexpr uint32_t kSysTickException = 15;
constexpr uint32_t kFirstIrqException = 16;

// An exception entry of a device's handler list (`<DEVICE>_HANDLERS`) as a
// `{exception number, handler},` initialiser of a vector table.
#define CORTEX_M_EXCEPTION_SLOT(handler, exception) {::cortex_m::exception, handler},

// SysTick, 0xE000_E010.
struct systick_regs {
  rw32 CTRL;   // 0x00
  rw32 LOAD;   // 0x04
  rw32 VAL;    // 0x08
  ro32 CALIB;  // 0x0C
};
inline constexpr mmio::at<systick_regs, 0xE000E010u> SysTick{};

constexpr uint32_t SysTick_CTRL_ENABLE = 1u << 0;
constexpr uint32_t SysTick_CTRL_TICKINT = 1u << 1;
constexpr uint32_t SysTick_CTRL_CLKSOURCE = 1u << 2;  // 1: processor clock
constexpr uint32_t SysTick_CTRL_COUNTFLAG = 1u << 16;
constexpr uint32_t SysTick_LOAD_RELOAD_Msk = 0x00FFFFFFu;

// System control block, 0xE000_ED00. SHPR1 and CPACR exist on the M4 only.
struct scb_regs {
  ro32 CPUID;  // 0x00
  rw32 ICSR;   // 0x04
  rw32 VTOR;   // 0x08
  rw32 AIRCR;  // 0x0C
  rw32 SCR;    // 0x10
  rw32 CCR;    // 0x14
  rw32 SHPR1;  // 0x18
  rw32 SHPR2;  // 0x1C
  rw32 SHPR3;  // 0x20
  rw32 SHCSR;  // 0x24
  uint32_t reserved0[(0x88u - 0x28u) / 4u];
  rw32 CPACR;  // 0x88
};
inline constexpr mmio::at<scb_regs, 0xE000ED00u> SCB{};

constexpr uint32_t SCB_ICSR_VECTACTIVE_Msk = 0x1FFu;
constexpr uint32_t SCB_ICSR_PENDSTCLR = 1u << 25;
constexpr uint32_t SCB_ICSR_PENDSTSET = 1u << 26;
constexpr uint32_t SCB_ICSR_PENDSVCLR = 1u << 27;
constexpr uint32_t SCB_ICSR_PENDSVSET = 1u << 28;
constexpr uint32_t SCB_ICSR_NMIPENDSET = 1u << 31;
constexpr uint32_t SCB_AIRCR_VECTKEY = 0x05FAu << 16;
constexpr uint32_t SCB_AIRCR_SYSRESETREQ = 1u << 2;
constexpr uint32_t SCB_SCR_SLEEPONEXIT = 1u << 1;
constexpr uint32_t SCB_SCR_SLEEPDEEP = 1u << 2;
constexpr uint32_t SCB_SCR_SEVONPEND = 1u << 4;
constexpr uint32_t SCB_SHPR3_PENDSV_Pos = 16;
constexpr uint32_t SCB_SHPR3_SYSTICK_Pos = 24;
constexpr uint32_t SCB_SHPR3_SYSTICK_Msk = 0xFFu << SCB_SHPR3_SYSTICK_Pos;
constexpr uint32_t SCB_CPACR_CP10_CP11_FULL = 0xFu << 20;

// M4 only: the system handler priorities as the twelve bytes of SHPR1..SHPR3,
// byte n being the priority of exception 4 + n.
struct scb_shpr_bytes {
  rw8 SHP[12];  // 0xE000_ED18
};
inline constexpr mmio::at<scb_shpr_bytes, 0xE000ED18u> SCB_SHPR_BYTES{};

constexpr uint32_t SCB_SHP_SYSTICK = kSysTickException - 4u;  // byte at 0xE000_ED23

// NVIC, 0xE000_E100. The M0+ implements word 0 of each bit array and
// IPR0..IPR7; the M4 all of them.
struct nvic_regs {
  rw32 ISER[8];  // 0x000
  uint32_t reserved0[24];
  rw32 ICER[8];  // 0x080
  uint32_t reserved1[24];
  rw32 ISPR[8];  // 0x100
  uint32_t reserved2[24];
  rw32 ICPR[8];  // 0x180
  uint32_t reserved3[24];
  ro32 IABR[8];  // 0x200
  uint32_t reserved4[56];
  rw32 IPR[60];  // 0x300
  uint32_t reserved5[644];
  wo32 STIR;  // 0xE00
};
inline constexpr mmio::at<nvic_regs, 0xE000E100u> NVIC{};

// DWT (M4 only), 0xE000_1000.
struct dwt_regs {
  rw32 CTRL;    // 0x00
  rw32 CYCCNT;  // 0x04
};
inline constexpr mmio::at<dwt_regs, 0xE0001000u> DWT{};

constexpr uint32_t DWT_CTRL_CYCCNTENA = 1u << 0;
constexpr uint32_t DWT_CTRL_NOCYCCNT = 1u << 25;

// Debug control block (M4 only), 0xE000_EDF0.
struct core_debug_regs {
  rw32 DHCSR;  // 0x00
  wo32 DCRSR;  // 0x04
  rw32 DCRDR;  // 0x08
  rw32 DEMCR;  // 0x0C
};
inline constexpr mmio::at<core_debug_regs, 0xE000EDF0u> CoreDebug{};

constexpr uint32_t CoreDebug_DEMCR_TRCENA = 1u << 24;

static_assert(offsetof(scb_regs, SHPR3) == 0x20 && offsetof(scb_regs, CPACR) == 0x88, "SCB layout");
static_assert(offsetof(nvic_regs, ICER) == 0x80 && offsetof(nvic_regs, ICPR) == 0x180 &&
                  offsetof(nvic_regs, IPR) == 0x300 && offsetof(nvic_regs, STIR) == 0xE00,
              "NVIC layout");

// External interrupt n: enable, disable and pending bits are bit n % 32 of
// word n / 32 (write-one registers: no read-modify-write).
inline void nvic_enable_irq(uint32_t irq) { mmio::write(NVIC->ISER[irq / 32u], 1u << (irq % 32u)); }
inline void nvic_disable_irq(uint32_t irq) { mmio::write(NVIC->ICER[irq / 32u], 1u << (irq % 32u)); }
inline void nvic_clear_pending_irq(uint32_t irq) { mmio::write(NVIC->ICPR[irq / 32u], 1u << (irq % 32u)); }
inline void nvic_set_pending_irq(uint32_t irq) { mmio::write(NVIC->ISPR[irq / 32u], 1u << (irq % 32u)); }

// Priority byte n of the IPR words, changed through its whole word. Only the
// top bits are implemented (2 on the G030, 4 on the G431).
inline void nvic_set_priority(uint32_t irq, uint8_t priority) {
  const uint32_t shift = 8u * (irq % 4u);
  mmio::modify(NVIC->IPR[irq / 4u], 0xFFu << shift, static_cast<uint32_t>(priority) << shift);
}

inline void systick_set_priority(uint8_t priority) {
  mmio::modify(SCB->SHPR3, SCB_SHPR3_SYSTICK_Msk, static_cast<uint32_t>(priority) << SCB_SHPR3_SYSTICK_Pos);
}

}  // namespace cortex_m

#endif
