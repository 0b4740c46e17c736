#include "drill_target/include/drill_clock.h"

#include "drill_target/include/drill_board.h"

using namespace stm32g431;

namespace {

constexpr uint32_t CLOCK_POLL_LIMIT = 65536;
// Above 80 MHz the AHB prescaler must stay at /2 for at least 1 us after
// the switch to the PLL: 64 register reads take at least 64 HCLK cycles,
// 1 us at 64 MHz.
constexpr uint32_t AHB_DIV2_HOLD_READS = 64;

constexpr uint32_t kCfgrMsk = 0x3FFFu;  // SW, SWS, HPRE, PPRE1, PPRE2
constexpr uint32_t kCfgrHsi16 = RCC_CFGR_SW_HSI16 << RCC_CFGR_SW_Pos | RCC_CFGR_SW_HSI16 << RCC_CFGR_SWS_Pos;
static_assert(kCfgrHsi16 == 5u, "switch and status on HSI16, no prescaler");

bool clock_started;
bool clock_failed;

// Up to CLOCK_POLL_LIMIT reads, each after a data synchronisation barrier.
template <typename Reg>
bool clock_wait(const Reg& reg, uint32_t mask, uint32_t expect) {
  for (uint32_t i = 0; i < CLOCK_POLL_LIMIT; ++i) {
    mmio::dsb();
    if ((mmio::read(reg) & mask) == expect) {
      return true;
    }
  }
  return false;
}

// Nothing clocked or running yet that a new clock could upset.
bool clock_preconditions() {
  const uint32_t cr = mmio::read(RCC->CR);
  return drill_safe_pins_hold() &&
         (cr & (RCC_CR_PLLON | RCC_CR_PLLRDY | RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_HSION | RCC_CR_HSIRDY)) ==
             (RCC_CR_HSION | RCC_CR_HSIRDY) &&
         (mmio::read(RCC->CFGR) & kCfgrMsk) == kCfgrHsi16 &&
         (mmio::read(RCC->APB1ENR1) & (RCC_APB1ENR1_TIM2EN | RCC_APB1ENR1_SPI2EN)) == 0u &&
         (mmio::read(RCC->APB2ENR) & RCC_APB2ENR_TIM1EN) == 0u &&
         (mmio::read(RCC->AHB2ENR) & RCC_AHB2ENR_ADC12EN) == 0u &&
         (mmio::read(RCC->AHB1ENR) & (RCC_AHB1ENR_DMA1EN | RCC_AHB1ENR_DMA2EN | RCC_AHB1ENR_DMAMUX1EN)) == 0u &&
         (mmio::read(RCC->APB1RSTR1) & RCC_APB1RSTR1_PWRRST) == 0u &&
         (mmio::read(cortex_m::SysTick->CTRL) & cortex_m::SysTick_CTRL_ENABLE) == 0u;
}

// The switch itself; false leaves the tree as far as it had come.
bool clock_switch() {
  mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_PWREN);
  (void)mmio::read(RCC->APB1ENR1);
  mmio::dmb();

  mmio::modify(PWR->CR1, PWR_CR1_VOS_Msk | PWR_CR1_LPR, PWR_CR1_VOS_RANGE1);
  mmio::set_bits(PWR->CR5, PWR_CR5_R1MODE);
  if (!clock_wait(PWR->SR2, PWR_SR2_VOSF, 0u) ||
      (mmio::read(PWR->CR1) & (PWR_CR1_VOS_Msk | PWR_CR1_LPR)) != PWR_CR1_VOS_RANGE1 ||
      (mmio::read(PWR->CR5) & PWR_CR5_R1MODE) == 0u) {
    return false;
  }

  mmio::modify(FLASH->ACR, DRILL_FLASH_ACR_MSK, DRILL_FLASH_ACR);
  if (!clock_wait(FLASH->ACR, DRILL_FLASH_ACR_MSK, DRILL_FLASH_ACR)) {
    return false;
  }

  mmio::write(RCC->PLLCFGR, DRILL_PLL_CONFIG);
  mmio::dmb();
  if (mmio::read(RCC->PLLCFGR) != DRILL_PLL_CONFIG) {
    return false;
  }
  mmio::set_bits(RCC->CR, RCC_CR_PLLON);
  if (!clock_wait(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY)) {
    return false;
  }

  // Through AHB /2 first, so the core never jumps from 16 to 128 MHz.
  mmio::modify(RCC->CFGR, RCC_CFGR_HPRE_Msk, RCC_CFGR_HPRE_DIV2 << RCC_CFGR_HPRE_Pos);
  mmio::dmb();
  if ((mmio::read(RCC->CFGR) & RCC_CFGR_HPRE_Msk) != RCC_CFGR_HPRE_DIV2 << RCC_CFGR_HPRE_Pos) {
    return false;
  }
  mmio::set_bits(RCC->CFGR, RCC_CFGR_SW_PLL << RCC_CFGR_SW_Pos);
  if (!clock_wait(RCC->CFGR, RCC_CFGR_SWS_Msk, RCC_CFGR_SW_PLL << RCC_CFGR_SWS_Pos)) {
    return false;
  }
  SystemCoreClock = DRILL_CORE_HZ / 2u;
  for (uint32_t i = 0; i < AHB_DIV2_HOLD_READS; ++i) {
    (void)mmio::read(RCC->CFGR);
  }
  mmio::clear_bits(RCC->CFGR, RCC_CFGR_HPRE_Msk);
  mmio::dsb();
  mmio::isb();
  SystemCoreClock = DRILL_CORE_HZ;
  return true;
}

}  // namespace

bool drill_clock_init(void) {
  if (clock_failed) {
    return false;
  }
  if (clock_started) {
    return drill_clock_available() && drill_safe_pins_hold();
  }
  if (!clock_preconditions() || !clock_switch()) {
    clock_failed = true;
    return false;
  }
  clock_started = true;
  if (!drill_clock_available() || !drill_safe_pins_hold()) {
    clock_failed = true;
    return false;
  }
  return true;
}
