// The drill's 128 MHz clock: HSI16 through the PLL, with the regulator in
// range 1 and four flash wait states behind the prefetch, switched only from
// the untouched reset state and proven by reading the whole clock tree back.
#ifndef DRILL_TARGET_DRILL_CLOCK_H
#define DRILL_TARGET_DRILL_CLOCK_H

#include <stdint.h>

#include "drill_target/include/drill_pass.h"
#include "stm32_shared/include/fw_fast_code.h"
#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g431.h"

constexpr uint32_t DRILL_CORE_HZ = 128000000u;

// HSI16 / 4 x 64 = 256 MHz VCO, R output / 2 (PLLR 0) = 128 MHz; P and Q off.
constexpr uint32_t DRILL_PLL_CONFIG = stm32g431::RCC_PLLCFGR_PLLSRC_HSI16 | (3u << stm32g431::RCC_PLLCFGR_PLLM_Pos) |
                                      (64u << stm32g431::RCC_PLLCFGR_PLLN_Pos) | stm32g431::RCC_PLLCFGR_PLLREN;
static_assert(DRILL_PLL_CONFIG == 0x01004032u, "PLL configuration word");
static_assert(16000000u / (3u + 1u) * 64u / 2u == DRILL_CORE_HZ, "the PLL gives the core clock");

constexpr uint32_t DRILL_FLASH_LATENCY = 4u;  // wait states at 128 MHz in range 1
// The flash set-up: the latency with the prefetch on, so code running in
// sequence from flash waits for none of the four states a line takes.
constexpr uint32_t DRILL_FLASH_ACR_MSK = stm32g431::FLASH_ACR_LATENCY_Msk | stm32g431::FLASH_ACR_PRFTEN;
constexpr uint32_t DRILL_FLASH_ACR = DRILL_FLASH_LATENCY | stm32g431::FLASH_ACR_PRFTEN;

// Makes and verifies the 128 MHz clock; false on any refused precondition or
// failed step, which is latched.
bool drill_clock_init(void);

// The clock tree reads exactly as drill_clock_init leaves it. Writes nothing.
// Static: each module that checks the clock holds its own copy.
FW_FAST_CODE static inline bool drill_clock_available(void) {
  using namespace stm32g431;
  return SystemCoreClock == DRILL_CORE_HZ &&
         (mmio::read(RCC->CR) & (RCC_CR_PLLRDY | RCC_CR_PLLON | RCC_CR_HSEBYP | RCC_CR_HSEON | RCC_CR_HSIRDY |
                                 RCC_CR_HSION)) == (RCC_CR_PLLRDY | RCC_CR_PLLON | RCC_CR_HSIRDY | RCC_CR_HSION) &&
         mmio::read(RCC->PLLCFGR) == DRILL_PLL_CONFIG &&
         (mmio::read(RCC->CFGR) & 0x3FFFu) ==
             (RCC_CFGR_SW_PLL << RCC_CFGR_SW_Pos | RCC_CFGR_SW_PLL << RCC_CFGR_SWS_Pos) &&
         (mmio::read(RCC->APB1ENR1) & RCC_APB1ENR1_PWREN) != 0u &&
         (mmio::read(RCC->APB1RSTR1) & RCC_APB1RSTR1_PWRRST) == 0u &&
         (mmio::read(PWR->CR1) & (PWR_CR1_LPR | PWR_CR1_VOS_Msk)) == PWR_CR1_VOS_RANGE1 &&
         (mmio::read(PWR->CR5) & PWR_CR5_R1MODE) != 0u && (mmio::read(PWR->SR2) & PWR_SR2_VOSF) == 0u &&
         (mmio::read(FLASH->ACR) & DRILL_FLASH_ACR_MSK) == DRILL_FLASH_ACR;
}

// A check of the clock tree inside a foreground pass: the read-back the
// pass's opening made, outside a pass the full check.
FW_FAST_CODE static inline bool drill_clock_verified(void) {
  return drill_pass_shares(DRILL_PASS_CLOCK) || drill_clock_available();
}

#endif
