// The drill's time: TIM2 as a free-running 32-bit microsecond counter, and
// SysTick at 1 ms at the lowest priority, whose only work is to end the
// foreground loop's wait for interrupt. Users take unsigned differences of
// readings, so the wrap after 2^32 us is harmless.
#ifndef DRILL_TARGET_DRILL_TIMEBASE_H
#define DRILL_TARGET_DRILL_TIMEBASE_H

#include <stdint.h>

#include "drill_target/include/drill_pass.h"
#include "stm32_shared/include/fw_fast_code.h"
#include "stm32_shared/include/stm32g431.h"

extern "C" {
// SysTick interrupts taken (wraps); written only by SysTick_Handler.
extern volatile uint32_t drill_debug_tick_wakeups;
void SysTick_Handler(void);
}

// Starts TIM2 and SysTick once, after the clock and the PWM stage; later
// calls only re-verify.
bool drill_timebase_init(void);
// The microsecond count after the timebase's full read-back; false (nothing
// written) for a null `now` or a timebase that no longer reads back as
// configured.
bool drill_timebase_read_back(uint32_t* now);

// One foreground pass shares one read-back: drill_timebase_hold reads the
// timebase, the clock tree under it included, back in full, and from then
// until drill_timebase_release the pass's readings take TIM2's counter
// alone and its clock checks share that read-back (drill_pass.h). The
// timing window holds it from its opening to its closing reading; the next
// window's opening reads everything back in full again.
bool drill_timebase_hold(uint32_t* now);
void drill_timebase_release(void);

// The microsecond count: within a pass TIM2's counter alone, outside one
// after the full read-back. Static: each caller holds its own copy, as fast
// code.
FW_FAST_CODE static inline bool drill_timebase_get(uint32_t* now) {
  if (now == nullptr || !drill_pass_shares(DRILL_PASS_CLOCK)) {
    return drill_timebase_read_back(now);
  }
  *now = mmio::read(stm32g431::TIM2->CNT);
  return true;
}

#endif
