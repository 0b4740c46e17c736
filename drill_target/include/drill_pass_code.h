// Code that the drill's timed foreground pass runs, from the board modules
// and the portable ones alike. On the drill's chip it is placed in the CCM
// SRAM (the STM32G431 linker script's .ccm_text, copied there at reset),
// from which the core fetches with no wait state: every pass has 30 us.
// Host builds compile it as any other function.
#ifndef DRILL_TARGET_DRILL_PASS_CODE_H
#define DRILL_TARGET_DRILL_PASS_CODE_H

#if defined(__arm__)
#define DRILL_PASS_CODE __attribute__((section(".ccm_text")))
#else
#define DRILL_PASS_CODE
#endif

#endif
