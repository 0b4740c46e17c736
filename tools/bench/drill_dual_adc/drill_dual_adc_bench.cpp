// The stream take and the current feed of one phase-current sample on the
// drill's Cortex-M4: 256 zero samples, then live samples, each pair of calls
// timed alone; average and worst against the 50 us sample period.
//
// The registers are RAM here (see mmio.h). The board is played: the clock
// tree is written as the clock start-up leaves it (its waits have nothing
// to play them in RAM), BSRR writes reach the output data and the inputs,
// the gate driver's configuration record is set as a finished configuration
// leaves it, and between two samples the ADCs and DMA1 answer as hardware
// would: calibration ends, the ADCs get ready, each sample lands in the
// ring word with its half or full transfer flag and the counter moved.
// TIM2's counter is the microsecond clock and is written by the bench;
// SysTick runs for real, so the timing reads it.
#include "drill_target/include/drill_board.h"
#include "drill_target/include/drill_clock.h"
#include "drill_target/include/drill_config_binding.h"
#include "drill_target/include/drill_current.h"
#include "drill_target/include/drill_dual_adc.h"
#include "drill_target/include/drill_pwm_stage.h"
#include "drill_target/include/drill_safe_gpio.h"
#include "drill_target/include/drill_spi_transport.h"
#include "drill_target/include/drill_timebase.h"
#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g431.h"
#include "tools/bench/bench.h"
#include "tools/bench/bench_board.h"
#include "tools/xcheck/xc.h"

using namespace stm32g431;
using bench_board::apply_bsrr;
using bench_board::raw;

namespace {

constexpr uint32_t kSamplePeriodUs = 50;
constexpr uint32_t kLiveSamples = 512;

uint32_t now;

void advance(uint32_t us) {
  now += us;
  raw(TIM2->CNT) = now;
}

void play_pins() {
  apply_bsrr(GPIOA, drill_pins::of(drill_pin::nfault).bit());
  apply_bsrr(GPIOB, 0);
  apply_bsrr(GPIOF, 0);
}

// The clock tree, power and flash as the clock start-up leaves them.
void clock_as_started() {
  raw(RCC->CR) = RCC_CR_HSION | RCC_CR_HSIRDY | RCC_CR_PLLON | RCC_CR_PLLRDY;
  raw(RCC->PLLCFGR) = DRILL_PLL_CONFIG;
  raw(RCC->CFGR) = RCC_CFGR_SW_PLL << RCC_CFGR_SW_Pos | RCC_CFGR_SW_PLL << RCC_CFGR_SWS_Pos;
  raw(RCC->APB1ENR1) = RCC_APB1ENR1_PWREN;
  raw(PWR->CR1) = PWR_CR1_VOS_RANGE1;
  raw(PWR->CR5) = PWR_CR5_R1MODE;
  raw(FLASH->ACR) = DRILL_FLASH_ACR;
  SystemCoreClock = DRILL_CORE_HZ;
}

// The gate driver as a finished configuration leaves it: awake, its
// feedback read back.
void driver_configured() {
  drill_config.state = DC_READY;
  drill_config.step = DC_STEPS;
  drill_config.npor_required = true;
  drill_config.error = DC_NONE;
  drill_config.control2_readback = 0x40u;
  drill_config.gain_readback = 0x01u;
  raw(GPIOF->ODR) |= drill_pins::of(drill_pin::nsleep).bit();
  raw(GPIOF->IDR) |= drill_pins::of(drill_pin::nsleep).bit();
}

// Both ADCs through regulator, calibration, gap and ready, polled every
// microsecond.
bool bring_up_adcs() {
  for (uint32_t i = 0; i < 200u && drill_dual_state != DU_READY && drill_dual_state != DU_FAILED; ++i) {
    advance(1);
    if (drill_dual_state == DU_CAL) {
      raw(ADC1->CR) &= ~ADC_CR_ADCAL;
      raw(ADC2->CR) &= ~ADC_CR_ADCAL;
    } else if (drill_dual_state == DU_ENABLE) {
      raw(ADC1->ISR) = ADC_ISR_ADRDY;
      raw(ADC2->ISR) = ADC_ISR_ADRDY;
    }
    drill_dual_poll(now);
  }
  raw(ADC1->ISR) = 0;
  raw(ADC2->ISR) = 0;
  return drill_dual_state == DU_READY;
}

// One simultaneous pair landing in the ring: the word at the counter's
// position, the counter moved on (a round ends at 2 again) and the flag of
// that half raised.
void dma_transfer(uint32_t word) {
  volatile uint32_t* ring = reinterpret_cast<volatile uint32_t*>(raw(DMA1->CH[0].CMAR));
  const uint32_t n = raw(DMA1->CH[0].CNDTR);
  const uint32_t index = DS_COUNT - n;
  ring[index] = word;
  raw(DMA1->CH[0].CNDTR) = n == 1u ? DS_COUNT : 1u;
  raw(DMA1->ISR) |= index == 0u ? DMA_ISR_HTIF(1) : DMA_ISR_TCIF(1);
}

// The flags the code cleared through IFCR are gone.
void dma_flags_cleared() {
  raw(DMA1->ISR) &= ~raw(DMA1->IFCR);
  raw(DMA1->IFCR) = 0;
}

struct timing {
  uint64_t total = 0;
  uint64_t worst = 0;
  uint32_t samples = 0;
  bool add(uint64_t t) {
    total += t;
    worst = t > worst ? t : worst;
    samples = samples + 1u;
    return true;
  }
};

void report(const char* what, const timing& t, const char* unit) {
  bench_report(what, t.total, t.samples, unit);
  xc_puts("  worst ");
  xc_dec(static_cast<uint32_t>(bench_instructions_x10(t.worst) / 10u));
  xc_puts(" instructions\n");
}

// A sample near mid-scale: a few counts of noise on both phases, or with
// `live` a small current swinging around the zero.
uint32_t pair(uint32_t i, bool live) {
  const uint32_t noise = i % 5u;
  const uint32_t a = live ? 2048u - 24u + (i * 7u) % 48u : 2046u + noise;
  const uint32_t b = live ? 2048u + 24u - (i * 5u) % 48u : 2050u - noise;
  return a | b << 16;
}

}  // namespace

int xc_main() {
  clock_as_started();
  raw(RCC->AHB2ENR) = 0x23u;  // GPIOA, GPIOB, GPIOF
  const drill_safe_gpio_set set = drill_board_safe_set();
  bool ok = drill_safe_gpio_preload(&set) && drill_safe_gpio_configure_outputs(&set);
  play_pins();
  ok = ok && drill_pwm_stage_init() && drill_timebase_init();
  play_pins();
  advance(100);
  // Chip select is raised and checked within the transport's start-up: the
  // line reads high already, as it will.
  raw(GPIOB->ODR) |= drill_pins::of(drill_pin::spi_cs).bit();
  raw(GPIOB->IDR) |= drill_pins::of(drill_pin::spi_cs).bit();
  ok = ok && drill_spi_init(now);
  play_pins();
  driver_configured();
  ok = ok && drill_dual_bench_begin(now, true) && bring_up_adcs();
  advance(1);
  ok = ok && drill_dual_stream_start(now);
  // ADSTART is written alone beside the regulator bit; ADEN stays set.
  raw(ADC1->CR) |= ADC_CR_ADEN;

  static const cq_profile profile = {3300000u, 3300000u, 2000u};
  ok = ok && drill_current_bench_begin(&profile, now, true);

  // Two foreground polls to a sample period, as the service's 30 us bound
  // asks: one with nothing new, one 2 us after a pair landed. SysTick runs
  // as the time base left it (1 ms reload), which bench_ticks reads.
  timing empty;
  timing zero;
  timing live;
  const uint32_t total = CQ_ZERO_SAMPLES + kLiveSamples;
  for (uint32_t i = 0; ok && i < total; ++i) {
    advance(kSamplePeriodUs / 2u - 2u);
    du_sample s{};
    uint64_t t0 = bench_ticks();
    ok = !drill_dual_stream_take(&s, now) && empty.add(bench_ticks() - t0);
    drill_current_poll(now);
    advance(kSamplePeriodUs / 2u);
    dma_transfer(pair(i, i >= CQ_ZERO_SAMPLES));
    advance(2);
    t0 = bench_ticks();
    ok = ok && drill_dual_stream_take(&s, now);
    drill_current_feed(&s, now);
    const uint64_t t = bench_ticks() - t0;
    dma_flags_cleared();
    drill_current_poll(now);
    ok = ok && drill_current_active() && (i < CQ_ZERO_SAMPLES ? zero : live).add(t);
  }
  ok = ok && drill_debug_current.state == CQ_READY && (drill_debug_current.flags & CQ_FLAG_LIVE) != 0u;
  if (!ok) {
    xc_puts("drill_dual_adc bench: not streaming (dual state ");
    xc_dec(drill_dual_state);
    xc_puts(", reason ");
    xc_dec(drill_dual_error);
    xc_puts(", current state ");
    xc_dec(drill_debug_current.state);
    xc_puts(", fault ");
    xc_dec(drill_debug_current.fault);
    xc_puts(")\n");
    return 1;
  }
  report("drill_dual_stream_take with no new sample", empty, "poll");
  report("drill_dual_stream_take + drill_current_feed, zeroing", zero, "sample");
  report("drill_dual_stream_take + drill_current_feed, live", live, "sample");
  xc_puts("the 50 us sample period holds 6400 core cycles at 128 MHz (two polls to a period here)\n");
  return 0;
}
