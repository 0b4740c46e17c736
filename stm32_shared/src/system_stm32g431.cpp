// STM32G431 system file of the drill image and the FOC probe: reset clock
// (16 MHz internal oscillator); the drill's clock module raises it and sets
// SystemCoreClock itself.
#include "stm32_shared/include/fw_runtime.h"

extern "C" {
uint32_t SystemCoreClock = 16000000u;

void SystemInit(void) {}
}
