/*
 * Drives the fan power pads, fan PWM, tachometer input, power key and ADC directly through the
 * GPIOA, TIM1, EXTI and ADC registers. vacuum_board_init forces the fan off first, then sets up
 * the analog and key pins, arms the tachometer interrupt, starts TIM1 with compare 0, and
 * calibrates and enables the ADC, ending with the fan disabled. Each fan callback asks the output
 * lock and then forces the fan disabled whatever the answer. Samples use polled single conversions
 * through read_adc, which clears g_adc_ready on any time-out or overrun, so every later read fails
 * until init runs again.
 */
#include "vacuum_target/src/vacuum_board.h"

#include "stm32_shared/include/debug_record.h"
#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g030.h"
#include "vacuum_target/include/vacuum_pins.h"
#include "vacuum_target/src/vacuum_output_lock.h"
#include "vacuum_target/src/vacuum_telemetry.h"

using namespace stm32g030;
using namespace vacuum_pins;

// Written only by vacuum_board_publish_diagnostics.
volatile vacuum_board_sample_t g_vacuum_diagnostics;
volatile uint32_t g_tach_edges;

namespace {

// A count of loop passes after the regulator is turned on, not a time, so the wait scales with the
// core clock.
constexpr uint32_t kAdcRegulatorSettleCounts = 1200;
constexpr uint32_t kTim1PwmMode1Preload = (6u << TIM_CCMR1_OC1M_Pos) | TIM_CCMR1_OC1PE;
static_assert(kTim1PwmMode1Preload == 0x68u, "PWM mode 1 with preload");
// ADRDY is cleared before enabling, so the wait for ADRDY sees only the flag raised by this
// enable.
constexpr uint32_t kAdcIsrInitClear = ADC_ISR_ADRDY | ADC_ISR_EOC | ADC_ISR_EOS | ADC_ISR_OVR;
// Cleared before each conversion, so CCRDY, EOC and OVR describe only this channel change and
// conversion.
constexpr uint32_t kAdcIsrConversionClear = ADC_ISR_CCRDY | ADC_ISR_OVR | ADC_ISR_EOS | ADC_ISR_EOC;
static_assert(kAdcIsrInitClear == 0x1Du && kAdcIsrConversionClear == 0x201Cu, "ADC flags cleared");
constexpr uint32_t kAdcSampling160 = 7;  // 160.5 ADC clocks for every channel
constexpr uint32_t kAdcClockPclkDiv2 = 1u << ADC_CFGR2_CKMODE_Pos;
// CFGR1 is written 0 in init_adc, so results are right-aligned and only the low 12 bits are kept.
constexpr uint32_t kAdcDataMask = 0xFFFu;
constexpr uint32_t kExtiLineTach = 1u << TACH_EXTI_LINE;

// True only between a successful init_adc and the first failed conversion; read_adc refuses to run
// while it is false.
bool g_adc_ready;
// g_tach_edges as it was at the last successful sample. Unsigned subtraction from it still gives
// the right count after the counter wraps.
uint32_t g_last_tach_edge_count;

// Sets one RCC enable bit. Each caller passes the bit of the peripheral it is about to touch.
void clock_on(mmio::rw32& enable_register, uint32_t bit) {
  mmio::set_bits(enable_register, bit);
  (void)mmio::read(enable_register);  // the clock is running once this reads back
}

// Each pin has a two-bit field. The pull is set before the mode, so the pin has its final pull as
// soon as it changes mode.
void gpio_mode(uint32_t pin, uint32_t mode, uint32_t pull) {
  mmio::modify(GPIOA->PUPDR, gpio_field2_Msk(pin), gpio_field2(pin, pull));
  mmio::modify(GPIOA->MODER, gpio_field2_Msk(pin), gpio_field2(pin, mode));
}

// Low first, then push-pull, low speed, pull-down, and output mode last, so
// the pad never drives high on the way.
void gpio_output_low(uint32_t pin) {
  mmio::write(GPIOA->BSRR, GPIO_BSRR_BR(pin));
  mmio::clear_bits(GPIOA->OTYPER, 1u << pin);
  mmio::modify(GPIOA->OSPEEDR, gpio_field2_Msk(pin), gpio_field2(pin, GPIO_SPEED_LOW));
  gpio_mode(pin, GPIO_MODE_OUTPUT, GPIO_PULL_DOWN);
}

// The start of every off path. PA10 goes low too: it is the package pad that
// PA12 takes when SYSCFG remaps it.
void force_power_pad_low() {
  // Both clocks are turned on here because this runs as the first register access of
  // vacuum_board_init.
  clock_on(RCC->IOPENR, RCC_IOPENR_GPIOAEN);
  clock_on(RCC->APBENR2, RCC_APBENR2_SYSCFGEN);
  gpio_output_low(FAN_POWER_REMAPPED_PIN);
  gpio_output_low(FAN_POWER_EN_PIN);
  // The remap is cleared only after both pads are low, so whichever pad carries the power signal
  // is already low when the mapping changes.
  mmio::clear_bits(SYSCFG->CFGR1, SYSCFG_CFGR1_PA12_RMP);
  mmio::dsb();
}

// Guards the TIM1 writes on paths that can run before init_pwm_timer, or after it has failed.
bool tim1_clocked() { return (mmio::read(RCC->APBENR2) & RCC_APBENR2_TIM1EN) != 0u; }

void init_tach_capture() {
  clock_on(RCC->APBENR2, RCC_APBENR2_SYSCFGEN);
  gpio_mode(FAN_TACH_PIN, GPIO_MODE_INPUT, GPIO_PULL_NONE);
  constexpr uint32_t field = 8u * (TACH_EXTI_LINE % 4u);
  mmio::modify(EXTI->EXTICR[TACH_EXTI_LINE / 4u], 0xFFu << field, EXTI_PORT_A << field);
  // Rising edges only, so each edge counted is one rising transition of the tachometer.
  mmio::set_bits(EXTI->RTSR1, kExtiLineTach);
  mmio::clear_bits(EXTI->FTSR1, kExtiLineTach);
  mmio::write(EXTI->RPR1, kExtiLineTach);  // write 1 to clear: other lines stay pending
  mmio::set_bits(EXTI->IMR1, kExtiLineTach);
  // Clears an interrupt left pending from before arming; otherwise it would count a false edge as
  // soon as the IRQ is enabled.
  cortex_m::nvic_clear_pending_irq(EXTI0_1_IRQn);
  cortex_m::nvic_enable_irq(EXTI0_1_IRQn);
}

bool init_pwm_timer() {
  uint16_t reload = 0;
  // On failure the fan is forced off with the PWM pin as an input, and TIM1 is not configured.
  if (!vacuum_timer_autoreload(SystemCoreClock, FAN_PWM_PROBE_HZ, &reload)) {
    vacuum_board_force_off();
    return false;
  }
  // Same low-first order as gpio_output_low, ending in alternate-function mode with a pull-down.
  mmio::write(GPIOA->BSRR, GPIO_BSRR_BR(FAN_PWM_PIN));
  mmio::clear_bits(GPIOA->OTYPER, 1u << FAN_PWM_PIN);
  mmio::modify(GPIOA->OSPEEDR, gpio_field2_Msk(FAN_PWM_PIN), gpio_field2(FAN_PWM_PIN, GPIO_SPEED_LOW));
  mmio::modify(GPIOA->AFRH, gpio_afr_Msk(FAN_PWM_PIN), gpio_afr(FAN_PWM_PIN, FAN_PWM_AF));
  gpio_mode(FAN_PWM_PIN, GPIO_MODE_ALTERNATE, GPIO_PULL_DOWN);

  clock_on(RCC->APBENR2, RCC_APBENR2_TIM1EN);
  // The counter is stopped while it is configured.
  mmio::write(TIM1->CR1, 0u);
  // Prescaler 0: the counter runs at the timer clock, so the PWM frequency rests on the reload
  // value alone.
  mmio::write(TIM1->PSC, 0u);
  mmio::write(TIM1->ARR, reload);
  // Compare 0 in PWM mode 1 keeps the output low for the whole period.
  mmio::write(TIM1->CCR1, 0u);
  mmio::write(TIM1->CCMR1, kTim1PwmMode1Preload);
  mmio::write(TIM1->CCER, TIM_CCER_CC1E);
  // TIM1's channel outputs stay off until MOE is set.
  mmio::write(TIM1->BDTR, TIM_BDTR_MOE);
  // The update event loads the preloaded ARR and CCR1 before the counter starts.
  mmio::write(TIM1->EGR, TIM_EGR_UG);
  mmio::write(TIM1->CR1, TIM_CR1_ARPE | TIM_CR1_CEN);
  return true;
}

// Polls one ISR flag until its state equals set, for at most ADC_POLL_LIMIT reads; there is no
// time base.
bool wait_adc(uint32_t flag, bool set) {
  for (uint32_t polls = 0; polls < ADC_POLL_LIMIT; ++polls) {
    if (((mmio::read(ADC->ISR) & flag) != 0u) == set) {
      return true;
    }
  }
  return false;
}

// The hardware clears ADCAL when calibration ends.
bool wait_calibration_done() {
  for (uint32_t polls = 0; polls < ADC_POLL_LIMIT; ++polls) {
    if ((mmio::read(ADC->CR) & ADC_CR_ADCAL) == 0u) {
      return true;
    }
  }
  return false;
}

// CR's action bits are set by writing 1 and ignore 0, so each write names the
// one action and keeps the regulator on.
void adc_action(uint32_t action) { mmio::write(ADC->CR, ADC_CR_ADVREGEN | action); }

bool init_adc() {
  clock_on(RCC->APBENR2, RCC_APBENR2_ADCEN);
  mmio::modify(ADC->CFGR2, ADC_CFGR2_CKMODE_Msk, kAdcClockPclkDiv2);
  // Turns on the voltage regulator alone. The empty loop then lets it settle before calibration.
  adc_action(0u);
  for (volatile uint32_t settle = 0; settle < kAdcRegulatorSettleCounts; settle = settle + 1u) {
  }
  // Calibration runs while ADEN is still clear, before the ADC is enabled.
  adc_action(ADC_CR_ADCAL);
  if (!wait_calibration_done()) {
    return false;
  }
  mmio::write(ADC->CFGR1, 0u);
  mmio::write(ADC->SMPR, kAdcSampling160);
  // Enables the internal reference channel that vacuum_board_sample reads to estimate the supply.
  mmio::set_bits(ADC->CCR, ADC_CCR_VREFEN);
  mmio::write(ADC->ISR, kAdcIsrInitClear);
  adc_action(ADC_CR_ADEN);
  // A time-out leaves g_adc_ready false, so every later read fails.
  if (!wait_adc(ADC_ISR_ADRDY, true)) {
    return false;
  }
  g_adc_ready = true;
  return true;
}

// One polled conversion. A time-out or an overrun leaves the ADC unusable.
bool read_adc(uint32_t channel, uint16_t* raw) {
  // A conversion still running is refused rather than disturbed.
  if (!g_adc_ready || raw == nullptr || (mmio::read(ADC->CR) & ADC_CR_ADSTART) != 0u) {
    return false;
  }
  mmio::write(ADC->ISR, kAdcIsrConversionClear);
  // Selects exactly one channel; a change of CHSELR must be acknowledged by CCRDY before a start.
  mmio::write(ADC->CHSELR, 1u << channel);
  if (!wait_adc(ADC_ISR_CCRDY, true)) {
    g_adc_ready = false;
    return false;
  }
  adc_action(ADC_CR_ADSTART);
  if (!wait_adc(ADC_ISR_EOC, true) || (mmio::read(ADC->ISR) & ADC_ISR_OVR) != 0u) {
    g_adc_ready = false;
    // Stops a conversion left running after a time-out or overrun.
    if ((mmio::read(ADC->CR) & ADC_CR_ADSTART) != 0u) {
      adc_action(ADC_CR_ADSTP);
    }
    return false;
  }
  *raw = static_cast<uint16_t>(mmio::read(ADC->DR) & kAdcDataMask);
  return true;
}

// Active low: a pressed key reads 0.
bool key_pressed() { return (mmio::read(GPIOA->IDR) & (1u << KEY_IN_PIN)) == 0u; }

}  // namespace

void vacuum_board_force_off() {
  force_power_pad_low();
  // The PWM pin is driven low before it leaves the timer, so it does not float high in between.
  mmio::write(GPIOA->BSRR, GPIO_BSRR_BR(FAN_PWM_PIN) | GPIO_BSRR_BR(FAN_POWER_EN_PIN));
  mmio::dsb();
  // An input with a pull-down detaches the pin from TIM1 and keeps it pulled low.
  gpio_mode(FAN_PWM_PIN, GPIO_MODE_INPUT, GPIO_PULL_DOWN);
}

// Unlike vacuum_board_force_off, this leaves the PWM pin on the timer, which keeps running with
// compare 0.
void vacuum_board_force_fan_disabled() {
  force_power_pad_low();
  if (tim1_clocked()) {
    mmio::write(TIM1->CCR1, 0u);
  }
  mmio::dsb();
}

// The counters are cleared before the tachometer interrupt is armed, and the fan is forced off
// before any pin or peripheral is set up.
bool vacuum_board_init() {
  g_adc_ready = false;
  g_tach_edges = 0;
  g_last_tach_edge_count = 0;
  vacuum_board_force_off();

  gpio_mode(KEY_LADDER, GPIO_MODE_ANALOG, GPIO_PULL_NONE);
  gpio_mode(VBUS, GPIO_MODE_ANALOG, GPIO_PULL_NONE);
  gpio_mode(FAN_CURRENT, GPIO_MODE_ANALOG, GPIO_PULL_NONE);
  gpio_mode(KEY_IN_PIN, GPIO_MODE_INPUT, GPIO_PULL_NONE);

  init_tach_capture();
  // init_pwm_timer has already forced the fan off when it fails.
  if (!init_pwm_timer()) {
    return false;
  }
  if (!init_adc()) {
    vacuum_board_force_off();
    return false;
  }
  // Leaves the power pads low and the PWM pin on TIM1 at compare 0.
  vacuum_board_force_fan_disabled();
  return true;
}

int vacuum_board_set_fan_power(void*, bool enabled) {
  // The lock's answer decides only the return value: -1 for an enable request, 0 for off. The pins
  // end the same way in both cases.
  const bool admitted = vacuum_output_lock_allows_power(enabled);
  vacuum_board_force_fan_disabled();  // the only power command the lock admits is off
  return admitted ? 0 : -1;
}

int vacuum_board_set_fan_duty(void*, uint16_t duty_permille) {
  if (!vacuum_output_lock_allows_duty(duty_permille)) {
    vacuum_board_force_fan_disabled();
    return -1;
  }
  if (tim1_clocked()) {
    mmio::write(TIM1->CCR1, 0u);  // the only duty the lock admits
  }
  vacuum_board_force_fan_disabled();
  return 0;
}

// A plain read-modify-write; only this function writes the counter.
void vacuum_board_note_tach_edge() { g_tach_edges = g_tach_edges + 1u; }

bool vacuum_board_read_panel(uint16_t* raw, bool* power) {
  // read_adc writes raw only on success, so neither output is touched on failure.
  if (raw == nullptr || power == nullptr || !read_adc(USER_ADC_CHANNEL, raw)) {
    return false;
  }
  *power = key_pressed();
  return true;
}

bool vacuum_board_sample(vacuum_board_sample_t* sample, uint32_t now_ms) {
  // The factory calibration word is read before the null check, but it is used only after all four
  // conversions succeed.
  const uint16_t vrefint_cal_raw = mmio::read(CALIBRATION->VREFINT_CAL);
  if (sample == nullptr) {
    return false;
  }
  // The conversions run in order and stop at the first failure. Raw fields already filled stay
  // written, and adc_valid is left as it was.
  if (!read_adc(USER_ADC_CHANNEL, &sample->user_adc_raw) || !read_adc(VBUS_ADC_CHANNEL, &sample->vbus_adc_raw) ||
      !read_adc(CURRENT_ADC_CHANNEL, &sample->current_adc_raw) ||
      !read_adc(VREFINT_ADC_CHANNEL, &sample->vrefint_adc_raw)) {
    return false;
  }
  // Bus voltage and current are scaled by this supply estimate, so a rejected estimate rejects the
  // whole sample.
  if (!vacuum_vdda_from_vrefint(sample->vrefint_adc_raw, vrefint_cal_raw, &sample->estimated_vdda_mv)) {
    return false;
  }
  const uint16_t vdda_mv = static_cast<uint16_t>(sample->estimated_vdda_mv);  // 2000..3600
  if (!vacuum_vbus_count_to_mv(sample->vbus_adc_raw, vdda_mv, &sample->estimated_vbus_mv) ||
      !vacuum_current_count_to_ma(sample->current_adc_raw, vdda_mv, &sample->estimated_current_ma)) {
    return false;
  }
  // The time, key and edge fields are written only when every conversion and estimate has
  // succeeded.
  sample->sampled_at_ms = now_ms;
  sample->key_pressed = key_pressed();
  sample->adc_valid = true;
  // One load of the interrupt's counter: an edge during the sample counts
  // in the next one.
  const uint32_t edge_count = g_tach_edges;
  // For example, 5 at the last sample and 12 now gives 7, and 0xFFFFFFFE then 3 gives 5. A failed
  // sample does not move the baseline, so its edges count in the next good sample.
  sample->tach_edges_100ms = edge_count - g_last_tach_edge_count;
  g_last_tach_edge_count = edge_count;
  return true;
}

void vacuum_board_publish_diagnostics(const vacuum_board_sample_t* sample) {
  if (sample != nullptr) {
    debug_record_copy(g_vacuum_diagnostics, *sample);
  }
}
