// Code on a path with a cycle budget, from the board modules and the
// portable ones alike: on the STM32G431 it runs from the CCM SRAM (its
// linker script's .ccm_text, which the reset handler copies there from
// flash), from which the core fetches with no wait state, where flash at
// 128 MHz has four. Host builds compile it as any other function.
#ifndef STM32_SHARED_FW_FAST_CODE_H
#define STM32_SHARED_FW_FAST_CODE_H

#if defined(__arm__)
#define FW_FAST_CODE __attribute__((section(".ccm_text")))
#else
#define FW_FAST_CODE
#endif

#endif
