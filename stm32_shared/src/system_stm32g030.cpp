// STM32G030 system file: the core stays on the 16 MHz internal oscillator,
// so SystemInit has nothing to do.
#include "stm32_shared/include/fw_runtime.h"

extern "C" {
uint32_t SystemCoreClock = 16000000u;

void SystemInit(void) {}
}
