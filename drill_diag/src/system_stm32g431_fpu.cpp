// STM32G431 system file of the compute diagnostic: the reset clock, as in the
// other drill-board images, and the FPU opened (full access to CP10 and CP11)
// before main, whose callees compute in hardware floating point. Built with
// general registers only: nothing here may touch the FPU while it is closed.
#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/fw_runtime.h"

extern "C" {
uint32_t SystemCoreClock = 16000000u;

void SystemInit(void) { mmio::set_bits(cortex_m::SCB->CPACR, cortex_m::SCB_CPACR_CP10_CP11_FULL); }
}
