// SystemCoreClockUpdate of the STM32G030: reads the clock tree back, for an
// image that wants SystemCoreClock checked against the hardware. Only the
// dust collector links it.
#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g030.h"

using namespace stm32g030;

namespace {

constexpr uint32_t kHsi16Hz = 16000000u;
constexpr uint32_t kLsiHz = 32000u;
constexpr uint32_t kLseHz = 32768u;
constexpr uint32_t kSwsHsisys = 0u, kSwsLsi = 3u, kSwsLse = 4u;

// AHB prescaler HPRE: 0xxx divides by 1, 1000..1111 by 2, 4, 8, 16, 64,
// 128, 256, 512.
constexpr uint8_t kHpreShift[8] = {1, 2, 3, 4, 6, 7, 8, 9};

}  // namespace

extern "C" {
// HSE and PLL are not used on these boards and their input is not known
// here: the core clock then reads as 0, which every clock-derived set-up
// refuses.
void SystemCoreClockUpdate(void) {
  const uint32_t cfgr = mmio::read(RCC->CFGR);
  const uint32_t sws = (cfgr & RCC_CFGR_SWS_Msk) >> 3;
  uint32_t sysclk = 0;
  if (sws == kSwsHsisys) {
    sysclk = kHsi16Hz >> ((mmio::read(RCC->CR) & RCC_CR_HSIDIV_Msk) >> RCC_CR_HSIDIV_Pos);
  } else if (sws == kSwsLsi) {
    sysclk = kLsiHz;
  } else if (sws == kSwsLse) {
    sysclk = kLseHz;
  }
  const uint32_t hpre = (cfgr & RCC_CFGR_HPRE_Msk) >> 8;
  SystemCoreClock = (hpre & 8u) != 0u ? sysclk >> kHpreShift[hpre & 7u] : sysclk;
}
}
