#include "drill_target/include/drill_pwm_stage.h"

#include "drill_target/include/drill_board.h"
#include "drill_target/include/drill_clock.h"
#include "stm32_shared/include/fw_fast_code.h"

using namespace stm32g431;
using namespace drill_pwm;

namespace {

// Duty x PERIOD of the first and last accepted compare (17 and 383) once
// rounded: (duty x 400 + 0x7FFF) / 0xFFFF.
constexpr uint32_t kDutyScale = 0xFFFFu;
constexpr uint32_t kMinScaled = (MIN_PULSE + 1u) * kDutyScale - kDutyScale / 2u;
constexpr uint32_t kMaxScaled = (PERIOD - MIN_PULSE - 1u) * kDutyScale + kDutyScale / 2u;
static_assert(kMinScaled == 1081328u && kMaxScaled == 25132672u, "accepted duty range");

bool owned;
bool sampling_owned;

bool clock_ok() { return drill_clock_available(); }

// The drive pins low and the driver asleep.
bool blank_pins() { return drill_gpio_clocks_on() && drill_pins_hold<drill_pins::safe_low, false>(); }

[[gnu::always_inline]] inline bool tim1_clocked() {
  return (mmio::read(RCC->APB2ENR) & RCC_APB2ENR_TIM1EN) != 0u &&
         (mmio::read(RCC->APB2RSTR) & RCC_APB2RSTR_TIM1RST) == 0u;
}

// The registers every configuration shares. Inlined: the sampling check
// runs in every streaming pass, where each call costs.
[[gnu::always_inline]] inline bool timebase_regs() {
  return mmio::read(TIM1->SMCR) == 0u && mmio::read(TIM1->DIER) == 0u && mmio::read(TIM1->CCER) == 0u &&
         mmio::read(TIM1->BDTR) == DTG_VALUE && mmio::read(TIM1->PSC) == PRESCALER && mmio::read(TIM1->ARR) == PERIOD &&
         mmio::read(TIM1->RCR) == 0u && mmio::read(TIM1->CCMR1) == CCMR1_VALUE;
}

// What the sampling operations share: the stage configured with no phase
// compare, the drive pins low; the driver may be awake.
[[gnu::always_inline]] inline bool sampling_base(const drill_drive_view& v) {
  return owned && drill_clock_verified() && drill_gpio_clocks_on(v.ahb2enr) &&
         drill_view_outputs<DRILL_DRIVE_A>(v.a, 0u) && drill_view_outputs<DRILL_DRIVE_B>(v.b, 0u) &&
         drill_view_push_pull<DRILL_SLEEP_BIT>(v.f) && ((v.f.odr ^ v.f.idr) & DRILL_SLEEP_BIT) == 0u &&
         tim1_clocked() && timebase_regs() && mmio::read(TIM1->CCR1) == 0u && mmio::read(TIM1->CCR2) == 0u &&
         mmio::read(TIM1->CCR3) == 0u;
}

uint32_t compare(uint16_t duty) { return (duty * PERIOD + kDutyScale / 2u) / kDutyScale; }

bool duty_ok(uint16_t duty) {
  const uint32_t scaled = duty * PERIOD;
  return scaled >= kMinScaled && scaled <= kMaxScaled;
}

}  // namespace

bool drill_pwm_stage_available(void) {
  return owned && clock_ok() && blank_pins() && tim1_clocked() && mmio::read(TIM1->CR1) == CR1_VALUE &&
         mmio::read(TIM1->CR2) == 0u && timebase_regs() && mmio::read(TIM1->CCMR2) == CCMR2_VALUE;
}

bool drill_pwm_stage_init(void) {
  if (owned) {
    return drill_pwm_stage_available();
  }
  if (!clock_ok() || !blank_pins() || (mmio::read(RCC->APB2ENR) & RCC_APB2ENR_TIM1EN) != 0u) {
    return false;
  }
  mmio::set_bits(RCC->APB2ENR, RCC_APB2ENR_TIM1EN);
  (void)mmio::read(RCC->APB2ENR);
  mmio::dmb();
  if ((mmio::read(RCC->APB2RSTR) & RCC_APB2RSTR_TIM1RST) != 0u) {
    return false;
  }
  mmio::pulse_bits(RCC->APB2RSTR, RCC_APB2RSTR_TIM1RST);

  mmio::write(TIM1->CR1, 0u);
  mmio::write(TIM1->CCER, 0u);
  mmio::write(TIM1->BDTR, 0u);
  mmio::write(TIM1->DIER, 0u);
  mmio::write(TIM1->CR2, 0u);
  mmio::write(TIM1->SMCR, 0u);
  mmio::write(TIM1->PSC, PRESCALER);
  mmio::write(TIM1->ARR, PERIOD);
  mmio::write(TIM1->RCR, 0u);
  mmio::write(TIM1->CNT, 0u);
  mmio::write(TIM1->CCR1, 0u);
  mmio::write(TIM1->CCR2, 0u);
  mmio::write(TIM1->CCR3, 0u);
  mmio::write(TIM1->CCR4, 0u);
  mmio::write(TIM1->CCMR1, CCMR1_VALUE);
  mmio::write(TIM1->CCMR2, CCMR2_VALUE);
  mmio::write(TIM1->BDTR, DTG_VALUE);
  mmio::write(TIM1->CR1, CR1_VALUE);
  mmio::write(TIM1->EGR, TIM_EGR_UG);  // the preloads take their values
  mmio::write(TIM1->SR, 0u);
  mmio::dmb();
  owned = true;
  return drill_pwm_stage_available();
}

bool drill_pwm_stage_write(uint16_t a, uint16_t b, uint16_t c) {
  if (!drill_pwm_stage_available() || !duty_ok(a) || !duty_ok(b) || !duty_ok(c)) {
    return false;
  }
  mmio::write(TIM1->CCR1, compare(a));
  mmio::write(TIM1->CCR2, compare(b));
  mmio::write(TIM1->CCR3, compare(c));
  mmio::dmb();
  return drill_pwm_stage_available();
}

FW_FAST_CODE bool drill_pwm_sampling_available(const drill_drive_view& v) {
  return sampling_owned && sampling_base(v) && (mmio::read(TIM1->CR1) & ~(TIM_CR1_CEN | TIM_CR1_DIR)) == CR1_VALUE &&
         mmio::read(TIM1->CR2) == SAMPLE_CR2 && mmio::read(TIM1->CCMR2) == SAMPLE_CCMR2 &&
         mmio::read(TIM1->CCR4) == SAMPLE_COMPARE && mmio::read(TIM1->CNT) <= PERIOD;
}

FW_FAST_CODE bool drill_pwm_sampling_available(void) { return drill_pwm_sampling_available(drill_drive_read()); }

bool drill_pwm_sampling_arm(void) {
  if (sampling_owned || !sampling_base(drill_drive_read()) || mmio::read(TIM1->CR1) != CR1_VALUE ||
      mmio::read(TIM1->CR2) != 0u || mmio::read(TIM1->CCMR2) != CCMR2_VALUE || mmio::read(TIM1->CCR4) != 0u) {
    return false;
  }
  mmio::write(TIM1->CCR4, SAMPLE_COMPARE);
  mmio::write(TIM1->CCMR2, SAMPLE_CCMR2);
  mmio::write(TIM1->CR2, SAMPLE_CR2);
  mmio::write(TIM1->EGR, TIM_EGR_UG);
  mmio::write(TIM1->SR, 0u);
  mmio::dmb();
  sampling_owned = true;
  return drill_pwm_sampling_available();
}

bool drill_pwm_sampling_start(void) {
  if (!drill_pwm_sampling_available() || (mmio::read(TIM1->CR1) & TIM_CR1_CEN) != 0u) {
    return false;
  }
  // DIR is read-only while centre-aligned: one edge-aligned write clears it.
  mmio::write(TIM1->CR1, TIM_CR1_ARPE);
  mmio::write(TIM1->CR1, CR1_VALUE);
  mmio::write(TIM1->CNT, 0u);
  mmio::write(TIM1->EGR, TIM_EGR_UG);
  mmio::write(TIM1->SR, 0u);
  mmio::set_bits(TIM1->CR1, TIM_CR1_CEN);
  mmio::dmb();
  return drill_pwm_sampling_available();
}

FW_FAST_CODE void drill_pwm_sampling_pause(void) {
  if (sampling_owned) {
    mmio::clear_bits(TIM1->CR1, TIM_CR1_CEN);
    mmio::dmb();
  }
}

FW_FAST_CODE void drill_pwm_sampling_abort(void) {
  if (sampling_owned) {
    mmio::clear_bits(TIM1->CR1, TIM_CR1_CEN);
    mmio::write(TIM1->CCER, 0u);
    mmio::clear_bits(TIM1->BDTR, TIM_BDTR_MOE);
    mmio::write(TIM1->CR2, 0u);
    mmio::dmb();
    sampling_owned = false;
  }
}
