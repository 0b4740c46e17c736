#include "drill_target/include/drill_timebase.h"

#include "drill_target/include/drill_clock.h"
#include "drill_target/include/drill_pwm_stage.h"
#include "stm32_shared/include/fw_fast_code.h"

using namespace stm32g431;

extern "C" {
volatile uint32_t drill_debug_tick_wakeups;
FW_FAST_CODE void SysTick_Handler(void) { drill_debug_tick_wakeups = drill_debug_tick_wakeups + 1u; }
}

namespace {

constexpr uint32_t kPrescaler = DRILL_CORE_HZ / 1000000u - 1u;   // 1 MHz
constexpr uint32_t kSysTickReload = DRILL_CORE_HZ / 1000u - 1u;  // 1 ms
constexpr uint32_t kSysTickOn =
    cortex_m::SysTick_CTRL_CLKSOURCE | cortex_m::SysTick_CTRL_TICKINT | cortex_m::SysTick_CTRL_ENABLE;
constexpr uint8_t kLowestPriority = 0xF0;
static_assert(kPrescaler == 127u && kSysTickReload == 127999u && kSysTickOn == 7u, "1 MHz count, 1 ms tick");

bool timebase_owned;

FW_FAST_CODE bool timebase_available() {
  if (!timebase_owned || !drill_clock_available() || (mmio::read(RCC->APB1ENR1) & RCC_APB1ENR1_TIM2EN) == 0u ||
      (mmio::read(RCC->APB1RSTR1) & RCC_APB1RSTR1_TIM2RST) != 0u) {
    return false;
  }
  // Read once: reading clears COUNTFLAG, which is no part of the check.
  const uint32_t systick = mmio::read(cortex_m::SysTick->CTRL) & ~cortex_m::SysTick_CTRL_COUNTFLAG;
  return mmio::read(TIM2->CR1) == TIM_CR1_CEN && mmio::read(TIM2->CR2) == 0u && mmio::read(TIM2->SMCR) == 0u &&
         mmio::read(TIM2->DIER) == 0u && mmio::read(TIM2->CCER) == 0u && mmio::read(TIM2->PSC) == kPrescaler &&
         mmio::read(TIM2->ARR) == 0xFFFFFFFFu && mmio::read(TIM2->CCMR1) == 0u && mmio::read(TIM2->CCMR2) == 0u &&
         mmio::read(cortex_m::SysTick->LOAD) == kSysTickReload && systick == kSysTickOn;
}

}  // namespace

bool drill_timebase_init(void) {
  if (timebase_owned) {
    return timebase_available();
  }
  if (!drill_clock_available() || !drill_pwm_stage_available() ||
      (mmio::read(RCC->APB1ENR1) & RCC_APB1ENR1_TIM2EN) != 0u ||
      (mmio::read(cortex_m::SysTick->CTRL) & cortex_m::SysTick_CTRL_ENABLE) != 0u ||
      (mmio::read(RCC->APB1RSTR1) & RCC_APB1RSTR1_TIM2RST) != 0u) {
    return false;
  }
  mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_TIM2EN);
  (void)mmio::read(RCC->APB1ENR1);
  mmio::dmb();
  mmio::pulse_bits(RCC->APB1RSTR1, RCC_APB1RSTR1_TIM2RST);

  mmio::write(TIM2->CR1, 0u);
  mmio::write(TIM2->CR2, 0u);
  mmio::write(TIM2->SMCR, 0u);
  mmio::write(TIM2->DIER, 0u);
  mmio::write(TIM2->CCER, 0u);
  mmio::write(TIM2->CCMR1, 0u);
  mmio::write(TIM2->CCMR2, 0u);
  mmio::write(TIM2->PSC, kPrescaler);
  mmio::write(TIM2->ARR, 0xFFFFFFFFu);
  mmio::write(TIM2->CNT, 0u);
  mmio::write(TIM2->EGR, TIM_EGR_UG);  // loads the prescaler
  mmio::write(TIM2->SR, 0u);
  mmio::write(TIM2->CR1, TIM_CR1_CEN);

  mmio::write(cortex_m::SysTick->LOAD, kSysTickReload);
  mmio::write(cortex_m::SCB_SHPR_BYTES->SHP[cortex_m::SCB_SHP_SYSTICK], kLowestPriority);
  mmio::write(cortex_m::SysTick->VAL, 0u);
  mmio::write(cortex_m::SysTick->CTRL, kSysTickOn);
  mmio::dmb();
  timebase_owned = true;
  return timebase_available();
}

FW_FAST_CODE bool drill_timebase_read_back(uint32_t* now) {
  if (now == nullptr || !timebase_available()) {
    return false;
  }
  *now = mmio::read(TIM2->CNT);
  return true;
}

FW_FAST_CODE bool drill_timebase_hold(uint32_t* now) {
  drill_timebase_release();
  if (!drill_timebase_read_back(now)) {
    return false;
  }
  drill_pass_marks = DRILL_PASS_CLOCK;
  return true;
}

FW_FAST_CODE void drill_timebase_release(void) { drill_pass_marks = 0; }
