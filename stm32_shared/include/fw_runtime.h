/* Freestanding runtime shared by every firmware image: the symbols the
 * start-up code, the linker scripts and the images agree on. In host builds
 * the C library declares the memory routines. */
#ifndef FW_RUNTIME_H
#define FW_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t SystemCoreClock;
void SystemInit(void);
/* Sets SystemCoreClock from the clock configuration (STM32G030 only). */
void SystemCoreClockUpdate(void);

void Reset_Handler(void);
void Default_Handler(void);
/* Runs between the RAM set-up and main on the STM32G030 images; empty. */
void runtime_init_hook(void);
int main(void);

#if defined(__arm__)
void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);
#endif

/* Linker-script symbols. _Min_Stack is absolute: its address is the stack
 * reserve's size. */
extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[], _estack[];
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker script's name */
extern char _Min_Stack[];

/* A function that a debugger or the host's timed core watches by name: every
 * call of it stays a call, never inlined, so that each one is seen. */
#define FW_WATCH_POINT __attribute__((noinline))

#ifdef __cplusplus
}
#endif

#endif
