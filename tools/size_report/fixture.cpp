// A tiny Cortex-M0+ image for the size report's own tests. Its deepest path
// (reset handler, a function it calls through a pointer, three stages and a
// run-time division routine) is deeper than its largest single frame, which
// belongs to a function only a handler that never runs calls. The tick
// handler calls through a pointer of another type, whose one target is
// shallow.
//
// The reset handler sets SysTick to the lowest priority and starts it, and
// enables interrupts 0 and 1, both at 0x40, interrupt 0's handler the deeper;
// interrupt 2's handler is in the table but never enabled, and the fault
// handler serves NMI and HardFault. A function runs from RAM beside the core
// at 0x1000_0000, as the STM32G431's CCM SRAM code does: its address,
// 0x1000_0001, is also a value the reset handler writes to a peripheral
// register, merges into a variable and compares, which takes no address.
// Built with FIXTURE_<variant>:
//   RECURSION         the last stage calls the first again;
//   MOVED             interrupt 1 at 0x80;
//   ROTATED           interrupt 1 at 0x80, the second byte of a rotated word;
//   EARLY             interrupt 0 enabled before its priority is set;
//   UNREAD_PRIORITY   interrupt 1's priority from a variable;
//   TWO_PRIORITIES    interrupt 1 set to 0x40, and to 0x80 elsewhere;
//   UNREAD_ADDRESS    an interrupt enabled by a number from a variable;
//   UNFOLLOWED_STORE  a store-multiple to NVIC ISER;
//   ADDRESS_IN_DATA   NVIC ISER's address held in a variable;
//   UNLOADED_WORD     a core register's address among the code, never loaded;
//   UNSETTLED_LOOP    a loop that shifts the value it stores to NVIC ISER;
//   SPILLED_ADDRESS   NVIC ISER's address kept on the stack across a call;
//   MOVED_VECTORS     the vector table moved by a write to VTOR;
//   DYNAMIC_FRAME     a frame that alloca sizes at run time;
//   STACK_SWITCH      an assembly routine that sets the stack pointer;
//   UNKNOWN_FUNCTION  a call to a function the image lacks;
//   NO_VECTORS        no vector table;
//   NO_SLOT           interrupt 7 enabled, past the table's end;
//   EMPTY_SLOT        an svc, whose slot holds no handler;
//   FAST_STORED       the RAM function's address stored to a variable;
//   FAST_PASSED       its address passed to a function;
//   FAST_RETURNED     its address returned by a function;
//   FAST_CALLED       its address, as a number, called.
#include <stdint.h>

#include "stm32_shared/include/cortex_m.h"

extern "C" {
extern uint32_t _estack[];
void Reset_Handler();
void Fault_Handler();
void Tick_Handler();
void Irq0_Handler();
void Irq1_Handler();
void Idle_Handler();

volatile uint32_t fixture_sink;
uint32_t fixture_stage_c(uint32_t n);

__attribute__((noinline)) uint32_t fixture_unused(uint32_t n) {
  volatile uint8_t buf[200];
  buf[n % 200u] = 1u;
  return buf[3];
}

uint32_t fixture_stage_a(uint32_t n);

__attribute__((noinline)) uint32_t fixture_stage_c(uint32_t n) {
  volatile uint8_t buf[96];
  buf[n % 96u] = 1u;
#if defined(FIXTURE_RECURSION)
  if (n < 3u) {
    return fixture_stage_a(n + 1u);
  }
#endif
  return buf[1] + fixture_sink / n;
}

__attribute__((noinline)) uint32_t fixture_stage_b(uint32_t n) {
  volatile uint8_t buf[96];
  buf[n & 63u] = 2u;
  return buf[2] + fixture_stage_c(n + 1u);
}

__attribute__((noinline)) uint32_t fixture_stage_a(uint32_t n) {
  volatile uint8_t buf[96];
  buf[n & 63u] = 3u;
  return buf[3] + fixture_stage_b(n);
}

__attribute__((noinline)) uint32_t fixture_hooked(uint32_t n) {
  volatile uint8_t buf[40];
  buf[n & 31u] = 4u;
  return buf[4] + fixture_stage_a(n);
}

uint32_t (*volatile fixture_hook)(uint32_t) = fixture_hooked;

__attribute__((noinline)) void fixture_tick(uint32_t n) { fixture_sink = fixture_sink + n; }

void (*volatile fixture_tick_hook)(uint32_t) = fixture_tick;

__attribute__((noinline, section(".ccm_text"))) uint32_t fixture_fast(uint32_t n) { return n ^ 0x5Au; }
constexpr uint32_t kFastAddressValue = 0x10000001u;

#if defined(FIXTURE_FAST_STORED) || defined(FIXTURE_FAST_PASSED) || defined(FIXTURE_FAST_RETURNED)
uint32_t (*volatile fixture_kept)(uint32_t);
__attribute__((noinline)) void fixture_keep(uint32_t (*f)(uint32_t)) { fixture_kept = f; }
__attribute__((noinline)) uint32_t (*fixture_pick())(uint32_t) { return fixture_fast; }
#endif

#if defined(FIXTURE_DYNAMIC_FRAME)
__attribute__((noinline)) uint32_t fixture_dynamic(uint32_t n) {
  auto* buf = static_cast<volatile uint8_t*>(__builtin_alloca(n));
  buf[0] = 1u;
  return buf[0];
}
#endif
#if defined(FIXTURE_STACK_SWITCH)
void fixture_switch_stack(uint32_t* top);
__asm__(
    ".section .text.fixture_switch_stack,\"ax\",%progbits\n .global fixture_switch_stack\n"
    " .type fixture_switch_stack, %function\n .thumb_func\nfixture_switch_stack:\n mov sp, r0\n bx lr\n"
    " .size fixture_switch_stack, . - fixture_switch_stack\n .text");
#endif
#if defined(FIXTURE_UNKNOWN_FUNCTION)
__attribute__((weak)) void fixture_missing();
#endif

void Fault_Handler() {
  for (;;) {
  }
}

void Tick_Handler() { fixture_tick_hook(1u); }

void Irq0_Handler() {
  volatile uint8_t buf[64];
  buf[fixture_sink & 63u] = 5u;
  fixture_sink = buf[5];
}

void Irq1_Handler() {
  volatile uint8_t buf[16];
  buf[fixture_sink & 15u] = 6u;
  fixture_sink = buf[6];
}

void Idle_Handler() { fixture_sink = fixture_unused(fixture_sink); }

volatile uint8_t fixture_level = 0x40u;
#if defined(FIXTURE_ADDRESS_IN_DATA)
volatile uint32_t* volatile fixture_enables = reinterpret_cast<volatile uint32_t*>(0xE000E100u);
#endif

#if defined(FIXTURE_TWO_PRIORITIES)
__attribute__((noinline)) void fixture_lower() { cortex_m::nvic_set_priority(1u, 0x80u); }
#endif

__attribute__((noinline)) void fixture_start_interrupts() {
  cortex_m::systick_set_priority(0xC0u);
  mmio::write(cortex_m::SysTick->LOAD, 15999u);
  mmio::write(cortex_m::SysTick->VAL, 0u);
  mmio::write(cortex_m::SysTick->CTRL,
              cortex_m::SysTick_CTRL_CLKSOURCE | cortex_m::SysTick_CTRL_TICKINT | cortex_m::SysTick_CTRL_ENABLE);
#if defined(FIXTURE_EARLY)
  cortex_m::nvic_enable_irq(0u);
#endif
  cortex_m::nvic_set_priority(0u, 0x40u);
#if defined(FIXTURE_MOVED)
  cortex_m::nvic_set_priority(1u, 0x80u);
#elif defined(FIXTURE_ROTATED)
  // uxtb.w r0, r1, ror #8 of 0x8040: a Thumb-2 encoding, which objdump reads
  // in this image too (the image is read, never run).
  register uint32_t level __asm__("r0");
  __asm__ volatile("movs r1, #0x80\n lsl r1, r1, #8\n add r1, #0x40\n .inst.w 0xfa5ff091" : "=r"(level) : : "r1", "cc");
  cortex_m::nvic_set_priority(1u, static_cast<uint8_t>(level));
#elif defined(FIXTURE_UNREAD_PRIORITY)
  cortex_m::nvic_set_priority(1u, fixture_level);
#else
  cortex_m::nvic_set_priority(1u, 0x40u);
#endif
  cortex_m::nvic_enable_irq(0u);
  cortex_m::nvic_enable_irq(1u);
#if defined(FIXTURE_UNREAD_ADDRESS)
  cortex_m::nvic_enable_irq(fixture_level);
#endif
#if defined(FIXTURE_UNFOLLOWED_STORE)
  __asm__ volatile("ldr r0, =0xE000E100\n movs r1, #4\n stmia r0!, {r1}" ::: "r0", "r1", "memory");
#endif
#if defined(FIXTURE_UNLOADED_WORD)
  __asm__ volatile("b 1f\n .align 2\n .word 0xE000E100\n 1:");
#endif
#if defined(FIXTURE_UNSETTLED_LOOP)
  __asm__ volatile(
      "ldr r3, =0xE000E100\n movs r2, #1\n movs r1, #8\n"
      "1: lsl r2, r2, #1\n str r2, [r3]\n sub r1, #1\n bne 1b" ::
          : "r1", "r2", "r3", "cc", "memory");
#endif
#if defined(FIXTURE_SPILLED_ADDRESS)
  __asm__ volatile(
      "sub sp, #8\n ldr r3, =0xE000E100\n str r3, [sp, #4]\n bl fixture_tick\n"
      "ldr r3, [sp, #4]\n movs r2, #4\n str r2, [r3]\n add sp, #8" ::
          : "r0", "r1", "r2", "r3", "r12", "lr", "cc", "memory");
#endif
#if defined(FIXTURE_MOVED_VECTORS)
  mmio::write(cortex_m::SCB->VTOR, 0x08000000u);
#endif
#if defined(FIXTURE_NO_SLOT)
  cortex_m::nvic_enable_irq(7u);
#endif
}

void Reset_Handler() {
  fixture_start_interrupts();
#if defined(FIXTURE_TWO_PRIORITIES)
  fixture_lower();
#endif
  *reinterpret_cast<volatile uint32_t*>(0x40021000u) = kFastAddressValue;
  fixture_sink = ((fixture_sink | kFastAddressValue) == kFastAddressValue) ? 1u : 0u;
  fixture_sink = fixture_stage_a(fixture_sink) + fixture_hook(1u) + fixture_fast(fixture_sink);
#if defined(FIXTURE_FAST_STORED)
  fixture_kept = fixture_fast;
#elif defined(FIXTURE_FAST_PASSED)
  fixture_keep(fixture_fast);
#elif defined(FIXTURE_FAST_RETURNED)
  fixture_keep(fixture_pick());
#elif defined(FIXTURE_FAST_CALLED)
  fixture_sink = reinterpret_cast<uint32_t (*)(uint32_t)>(kFastAddressValue)(fixture_sink);
#elif defined(FIXTURE_DYNAMIC_FRAME)
  fixture_sink = fixture_dynamic(fixture_sink);
#elif defined(FIXTURE_STACK_SWITCH)
  fixture_switch_stack(_estack);
#elif defined(FIXTURE_UNKNOWN_FUNCTION)
  fixture_missing();
#elif defined(FIXTURE_EMPTY_SLOT)
  __asm__ volatile("svc #0");
#endif
  for (;;) {
    __asm__ volatile("wfi");
  }
}
}

using handler = void (*)();
struct vector_table {
  uint32_t* sp;
  handler slots[18];
};
#if defined(FIXTURE_NO_VECTORS)
__attribute__((used))
#else
__attribute__((section(".isr_vector"), used))
#endif
const vector_table g_vectors = {_estack,
                                {Reset_Handler, Fault_Handler, Fault_Handler, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Tick_Handler,
                                 Irq0_Handler, Irq1_Handler, Idle_Handler}};
