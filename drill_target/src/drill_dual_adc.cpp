#include "drill_target/include/drill_dual_adc.h"

#include "drill_target/include/drill_adc_capture.h"
#include "drill_target/include/drill_analog.h"
#include "drill_target/include/drill_config_binding.h"
#include "drill_target/include/drill_pwm_stage.h"
#include "drill_target/include/drill_spi_transport.h"
#include "drill_target/include/drill_timebase.h"
#include "stm32_shared/include/fw_fast_code.h"

using namespace stm32g431;
using namespace drill_analog;

extern "C" {
volatile du_state drill_dual_state;  // zero at reset: DU_IDLE
volatile uint32_t drill_dual_error;
}

namespace {

constexpr uint32_t kSense = drill_pins::mask(board_pins::port::A, drill_pins::phase_sense);
static_assert(DU_COMMON == ((3u << ADC_CCR_CKMODE_Pos) | 6u) &&
                  DU_COMMON_STREAM == (DU_COMMON | (2u << ADC_CCR_MDMA_Pos) | ADC_CCR_DMACFG),
              "HCLK / 4, regular simultaneous; MDMA = 10 with circular DMA");
static_assert(DU_TRIGGER == ((10u << ADC_CFGR_EXTSEL_Pos) | (1u << ADC_CFGR_EXTEN_Pos)), "TIM1_TRGO2, rising edge");
static_assert(DS_CCR ==
                  (DMA_CCR_EN | DMA_CCR_CIRC | DMA_CCR_MINC | DMA_CCR_PSIZE_32 | DMA_CCR_MSIZE_32 | DMA_CCR_PL_HIGH),
              "circular, memory increment, words, high priority, peripheral to memory");
constexpr adc_setup kMaster = {DU_TRIGGER, 0x10, 0x40};  // channel 1: 12.5 clocks, one conversion
constexpr adc_setup kSlave = {0u, 0x80, 0x80};           // channel 2 likewise
constexpr uint32_t kDmaClocks = RCC_AHB1ENR_DMA1EN | RCC_AHB1ENR_DMAMUX1EN;
constexpr uint32_t kDmaAll = kDmaClocks | RCC_AHB1ENR_DMA2EN;
constexpr uint32_t kDmaResets = RCC_AHB1RSTR_DMA1RST | RCC_AHB1RSTR_DMAMUX1RST;
constexpr uint32_t kHt = DMA_ISR_HTIF(1);
constexpr uint32_t kTc = DMA_ISR_TCIF(1);
constexpr uint32_t kOutOfRange = 0xF000F000u;  // bits 12 to 15 of either half
constexpr uint32_t kBringUpUs = 5000;
constexpr uint32_t kRegulatorUs = 40;
constexpr uint32_t kCalGapUs = 2;
constexpr uint32_t kConvertUs = 40;
constexpr uint32_t kStopUs = 100;
constexpr uint32_t kTakeUs = 100;
constexpr uint32_t kServiceUs = 30;
// A latch reads the timebase late in its service; under the 50 us PWM
// period, so the transfer it latches is always the newest.
constexpr uint32_t kLatchUs = 40;
constexpr uint32_t kProgressUs = 100;

uint32_t du_origin;
uint32_t du_phase;
uint32_t du_last;
uint32_t du_sequence;
du_sample du_pending;
volatile uint32_t ds_ring[DS_COUNT];  // written by DMA1
bool ds_owned;
bool ds_pending;
uint32_t ds_remaining;
uint32_t ds_progress;
uint32_t ds_last;
uint32_t ds_sequence;
du_sample ds_sample;

FW_FAST_CODE uint32_t cdr_address() { return ADC12_COMMON.address + offsetof(adc_common_regs, CDR); }

FW_FAST_CODE bool cr_as_expected(adc_regs* adc, du_state s) {
  constexpr uint32_t on = ADC_CR_ADVREGEN | ADC_CR_ADEN;
  switch (s) {
    case DU_REG:
    case DU_GAP: return cr_is(adc, ADC_CR_ADVREGEN, 0u);
    case DU_CAL: return cr_is(adc, ADC_CR_ADVREGEN, ADC_CR_ADCAL);
    case DU_WAIT:
    case DU_STREAM: return cr_is(adc, on, ADC_CR_ADSTART);
    case DU_STOP: return cr_is(adc, on, ADC_CR_ADSTART | ADC_CR_ADSTP);
    default: return cr_is(adc, on, 0u);
  }
}

// The ports and AHB2ENR are read once for the whole check.
FW_FAST_CODE bool du_ok() {
  const du_state s = drill_dual_state;
  const bool runs = (mmio::read(TIM1->CR1) & TIM_CR1_CEN) != 0u;
  if (runs != (s == DU_WAIT || s == DU_STREAM) || drill_adc_state != DA_IDLE || !dc_feedback_ready(&drill_config)) {
    return false;
  }
  const drill_drive_view v = drill_drive_read();
  return drill_spi_sampling_available(v) && analog_and_driver_pins_ok<kSense>(v) && adc12_clocked(v.ahb2enr) &&
         mmio::read(ADC12_COMMON->CCR) == (s == DU_STREAM ? DU_COMMON_STREAM : DU_COMMON) && adc_holds(ADC1, kMaster) &&
         cr_as_expected(ADC1, s) && adc_holds(ADC2, kSlave) && cr_as_expected(ADC2, s);
}

FW_FAST_CODE bool ds_config() {
  return ds_owned && (mmio::read(RCC->AHB1ENR) & kDmaAll) == kDmaClocks &&
         (mmio::read(RCC->AHB1RSTR) & kDmaResets) == 0u && mmio::read(DMA1->CH[0].CCR) == DS_CCR &&
         mmio::read(DMA1->CH[0].CPAR) == cdr_address() && mmio::read(DMA1->CH[0].CMAR) == mmio::bus_address(ds_ring) &&
         mmio::read(DMAMUX1->CCR[0]) == DMAMUX_REQ_ADC1 && (mmio::read(DMA1->ISR) & DMA_ISR_TEIF(1)) == 0u &&
         (mmio::read(DMAMUX1->CSR) & DMAMUX_CSR_SOF(0)) == 0u;
}

// The safe-off comes first and aborts the sampling trigger itself: the
// transport is up whenever this module has started anything.
FW_FAST_CODE void du_fail(du_reason reason) {
  drill_spi_abort();
  drill_config.state = DC_FAILED;
  drill_config.error = DC_INTERLOCK;
  adc12_release();
  if (ds_owned) {
    mmio::pulse_bits(RCC->AHB1RSTR, RCC_AHB1RSTR_DMA1RST);
    mmio::write(DMAMUX1->CCR[0], 0u);
    mmio::clear_bits(RCC->AHB1ENR, kDmaClocks);
    ds_owned = false;
  }
  ds_pending = false;
  ds_sample = du_sample{};
  du_pending = du_sample{};
  drill_dual_error = reason;
  drill_dual_state = DU_FAILED;
}

FW_FAST_CODE bool bad_word(uint32_t word) { return (word & kOutOfRange) != 0u; }

FW_FAST_CODE void clear_ends() {
  mmio::write(ADC1->ISR, END_FLAGS);
  mmio::write(ADC2->ISR, END_FLAGS);
  mmio::dmb();
}

// A CNDTR of 0 is the moment between the last word of a round and the
// reload: the ring is full, as with 2.
FW_FAST_CODE uint32_t remaining() {
  const uint32_t n = mmio::read(DMA1->CH[0].CNDTR);
  return n == 0u ? DS_COUNT : n;
}

FW_FAST_CODE void stream_service(uint32_t now) {
  if (now - ds_last > kServiceUs) {
    du_fail(DU_REASON_STREAM_TIME);
    return;
  }
  if (!ds_config()) {
    du_fail(DU_REASON_DMA);
    return;
  }
  // The flags are read before the counter too: a transfer that lands
  // between the counter and the flags must not read as a flag without a
  // transfer. With no transfer those flags decide; after one, the flags
  // read after the counter do.
  const uint32_t flags_first = mmio::read(DMA1->ISR) & (kHt | kTc);
  const uint32_t raw = mmio::read(DMA1->CH[0].CNDTR);
  if (raw > DS_COUNT) {
    du_fail(DU_REASON_DMA);
    return;
  }
  const uint32_t n = raw == 0u ? DS_COUNT : raw;
  const bool landed = n != ds_remaining;
  if (landed && ds_pending) {
    du_fail(DU_REASON_STREAM_SEQUENCE);
    return;
  }
  if (!landed) {
    if (flags_first != 0u) {
      du_fail(DU_REASON_STREAM_SEQUENCE);
    } else if (now - ds_progress > kProgressUs) {
      du_fail(DU_REASON_STREAM_TIME);
    } else {
      ds_last = now;
    }
    return;
  }
  const uint32_t f = mmio::read(DMA1->ISR) & (kHt | kTc);
  const uint32_t expected = n == 1u ? kHt : kTc;
  if (f == 0u) {
    return;  // the counter moved before its flag showed: look again next poll
  }
  if (f != expected) {
    du_fail(DU_REASON_STREAM_SEQUENCE);
    return;
  }
  mmio::dmb();
  const uint32_t word = ds_ring[n - 1u];
  mmio::dmb();
  // The full check of the ADCs, the trigger and the pins is the one this
  // poll's common part has just passed; what a transfer can change is read
  // again.
  uint32_t t = 0;
  if (remaining() != n || !drill_timebase_get(&t) || t - ds_last > kLatchUs || !ds_config() ||
      ((mmio::read(ADC1->ISR) | mmio::read(ADC2->ISR)) & ERROR_FLAGS) != 0u) {
    du_fail(DU_REASON_STREAM_SEQUENCE);
    return;
  }
  if (bad_word(word)) {
    du_fail(DU_REASON_RANGE);
    return;
  }
  ds_sample.ia_raw = static_cast<uint16_t>(word);
  ds_sample.ib_raw = static_cast<uint16_t>(word >> 16);
  ds_sample.timer_count = static_cast<uint16_t>(mmio::read(TIM1->CNT));
  ds_sample.armed_us = du_phase;
  ds_sample.observed_us = t;
  ds_sample.sequence = ++ds_sequence;
  ds_sample.calibration_verified = false;
  ds_pending = true;
  ds_last = ds_progress = t;
  ds_remaining = n;
  mmio::write(DMA1->IFCR, expected);
  mmio::dmb();
}

FW_FAST_CODE void convert(uint32_t now, uint32_t isr1, uint32_t isr2) {
  if (now - du_phase > kConvertUs) {
    du_fail(DU_REASON_TIME);
    return;
  }
  if ((isr1 & isr2 & ADC_ISR_EOC) == 0u) {
    return;
  }
  if ((isr1 & isr2 & ADC_ISR_EOS) == 0u) {
    du_fail(DU_REASON_FLAGS);
    return;
  }
  drill_pwm_sampling_pause();
  uint32_t t = 0;
  if (!drill_timebase_get(&t) || t - du_phase > kConvertUs) {
    du_fail(DU_REASON_TIME);
    return;
  }
  constexpr uint32_t kEnds = ADC_ISR_EOC | ADC_ISR_EOS;
  const uint32_t again1 = mmio::read(ADC1->ISR);
  const uint32_t again2 = mmio::read(ADC2->ISR);
  if (((again1 | again2) & ERROR_FLAGS) != 0u || (again1 & kEnds) != kEnds || (again2 & kEnds) != kEnds) {
    du_fail(DU_REASON_FLAGS);
    return;
  }
  const uint32_t word = mmio::read(ADC12_COMMON->CDR);
  if (bad_word(word)) {
    du_fail(DU_REASON_RANGE);
    return;
  }
  du_pending.ia_raw = static_cast<uint16_t>(word);
  du_pending.ib_raw = static_cast<uint16_t>(word >> 16);
  du_pending.observed_us = t;
  du_pending.timer_count = static_cast<uint16_t>(mmio::read(TIM1->CNT));
  clear_ends();
  if ((mmio::read(ADC1->CR) & ADC_CR_ADSTART) != 0u) {
    cr_action(ADC1, ADC_CR_ADSTP);
  }
  du_phase = now;
  drill_dual_state = DU_STOP;
}

}  // namespace

bool drill_dual_bench_begin(uint32_t now, bool qualified) {
  // Every read-only precondition first: arming the trigger writes TIM1, and
  // an armed trigger can never be armed again.
  if (!qualified || drill_dual_state != DU_IDLE || drill_adc_state != DA_IDLE || !dc_feedback_ready(&drill_config) ||
      !drill_spi_available() || drill_spi_active() || !adc12_free()) {
    return false;
  }
  if (!drill_pwm_sampling_arm()) {
    drill_pwm_sampling_abort();  // whatever arm wrote: counter stopped, no trigger, outputs off
    return false;
  }
  make_analog<kSense>();
  mmio::dmb();
  adc12_take();
  mmio::write(ADC12_COMMON->CCR, DU_COMMON);
  adc_write(ADC1, kMaster);
  power_up(ADC1);
  adc_write(ADC2, kSlave);
  power_up(ADC2);
  mmio::dmb();
  du_origin = du_phase = du_last = now;
  du_sequence = 0;
  du_pending = du_sample{};
  drill_dual_error = 0;
  drill_dual_state = DU_REG;
  if (!du_ok()) {
    du_fail(DU_REASON_INTERLOCK);
    return false;
  }
  return true;
}

FW_FAST_CODE void drill_dual_poll(uint32_t now) {
  const du_state s = drill_dual_state;
  if (s == DU_IDLE || s == DU_FAILED) {
    return;
  }
  if (before(now, du_last)) {
    du_fail(DU_REASON_TIME);
    return;
  }
  du_last = now;
  if (!du_ok()) {
    du_fail(DU_REASON_INTERLOCK);
    return;
  }
  const uint32_t isr1 = mmio::read(ADC1->ISR);
  const uint32_t isr2 = mmio::read(ADC2->ISR);
  if (((isr1 | isr2) & ERROR_FLAGS) != 0u) {
    du_fail(DU_REASON_FLAGS);
    return;
  }
  if (s == DU_STREAM) {
    stream_service(now);
    return;
  }
  if (s >= DU_REG && s <= DU_ENABLE && now - du_origin > kBringUpUs) {
    du_fail(DU_REASON_TIME);
    return;
  }
  switch (s) {
    case DU_REG:
      if (now - du_phase >= kRegulatorUs) {
        cr_action(ADC1, ADC_CR_ADCAL);
        cr_action(ADC2, ADC_CR_ADCAL);
        drill_dual_state = DU_CAL;
      }
      break;
    case DU_CAL:
      if (((mmio::read(ADC1->CR) | mmio::read(ADC2->CR)) & ADC_CR_ADCAL) == 0u) {
        du_phase = now;
        drill_dual_state = DU_GAP;
      }
      break;
    case DU_GAP:
      if (now - du_phase >= kCalGapUs) {
        mmio::write(ADC1->ISR, ADC_ISR_ADRDY);
        mmio::write(ADC2->ISR, ADC_ISR_ADRDY);
        mmio::dmb();
        cr_action(ADC2, ADC_CR_ADEN);
        cr_action(ADC1, ADC_CR_ADEN);
        drill_dual_state = DU_ENABLE;
      }
      break;
    case DU_ENABLE:
      if ((isr1 & isr2 & ADC_ISR_ADRDY) != 0u) {
        drill_dual_state = DU_READY;
      }
      break;
    case DU_WAIT: convert(now, isr1, isr2); break;
    case DU_STOP:
      if (now - du_phase > kStopUs) {
        du_fail(DU_REASON_TIME);
      } else if (((mmio::read(ADC1->CR) | mmio::read(ADC2->CR)) & (ADC_CR_ADSTART | ADC_CR_ADSTP)) == 0u) {
        du_pending.sequence = ++du_sequence;
        drill_dual_state = DU_DONE;
      }
      break;
    default: break;  // DU_READY, DU_DONE
  }
}

bool drill_dual_capture_start(uint32_t now) {
  if (drill_dual_state != DU_READY) {
    return false;
  }
  drill_dual_poll(now);
  if (drill_dual_state != DU_READY || drill_spi_active()) {
    return false;
  }
  du_pending = du_sample{};
  du_pending.armed_us = now;
  clear_ends();
  cr_action(ADC1, ADC_CR_ADSTART);  // the slave follows the master
  du_phase = now;
  drill_dual_state = DU_WAIT;
  if (!drill_pwm_sampling_start()) {
    du_fail(DU_REASON_INTERLOCK);
    return false;
  }
  return true;
}

bool drill_dual_take(du_sample* out, uint32_t now) {
  if (out == nullptr || drill_dual_state != DU_DONE) {
    return false;
  }
  drill_dual_poll(now);
  if (drill_dual_state != DU_DONE) {
    return false;
  }
  if (now - du_pending.observed_us > kTakeUs) {
    du_fail(DU_REASON_TIME);
    return false;
  }
  *out = du_pending;
  du_pending = du_sample{};
  drill_dual_state = DU_READY;
  return true;
}

FW_FAST_CODE bool drill_dual_busy(void) {
  const du_state s = drill_dual_state;
  return s != DU_IDLE && s != DU_READY && s != DU_DONE && s != DU_FAILED;
}

bool drill_dual_stream_start(uint32_t now) {
  if (drill_dual_state != DU_READY || ds_owned) {
    return false;
  }
  drill_dual_poll(now);
  if (drill_dual_state != DU_READY || drill_spi_active() || (mmio::read(RCC->AHB1ENR) & kDmaAll) != 0u ||
      (mmio::read(RCC->AHB1RSTR) & kDmaResets) != 0u) {
    return false;
  }
  mmio::set_bits(RCC->AHB1ENR, kDmaClocks);
  (void)mmio::read(RCC->AHB1ENR);
  mmio::dmb();
  mmio::pulse_bits(RCC->AHB1RSTR, kDmaResets);

  ds_ring[0] = 0u;
  ds_ring[1] = 0u;
  ds_owned = true;
  mmio::write(DMA1->CH[0].CCR, 0u);
  mmio::write(DMA1->IFCR, DMA_ISR_GIF(1));  // every flag of channel 1
  mmio::write(DMAMUX1->CFR, DMAMUX_CSR_SOF(0));
  mmio::dmb();

  mmio::write(DMAMUX1->CCR[0], DMAMUX_REQ_ADC1);
  mmio::write(DMA1->CH[0].CPAR, cdr_address());
  mmio::write(DMA1->CH[0].CMAR, mmio::bus_address(ds_ring));
  mmio::write(DMA1->CH[0].CNDTR, DS_COUNT);
  mmio::write(ADC12_COMMON->CCR, DU_COMMON_STREAM);
  clear_ends();

  ds_remaining = DS_COUNT;
  ds_sequence = 0;
  ds_pending = false;
  ds_sample = du_sample{};

  mmio::write(DMA1->CH[0].CCR, DS_CCR);
  mmio::dmb();
  cr_action(ADC1, ADC_CR_ADSTART);
  drill_dual_state = DU_STREAM;
  if (!ds_config() || !drill_pwm_sampling_start()) {
    du_fail(DU_REASON_DMA);
    return false;
  }
  // The stream's time starts when its trigger has, not at the caller's
  // `now`, which the work above has aged: the first service is due 30 us
  // after this reading.
  uint32_t t = 0;
  if (!drill_timebase_get(&t)) {
    du_fail(DU_REASON_TIME);
    return false;
  }
  ds_progress = du_phase = ds_last = t;
  return true;
}

FW_FAST_CODE bool drill_dual_stream_take(du_sample* out, uint32_t now) {
  if (out == nullptr || drill_dual_state != DU_STREAM) {
    return false;
  }
  uint32_t t = 0;
  if (!drill_timebase_get(&t) || t - now > kServiceUs) {
    du_fail(DU_REASON_STREAM_TIME);
    return false;
  }
  drill_dual_poll(t);
  if (drill_dual_state != DU_STREAM || !ds_pending) {
    return false;
  }
  uint32_t t2 = 0;
  if (!drill_timebase_get(&t2) || t2 - ds_sample.observed_us > kServiceUs) {
    du_fail(DU_REASON_STREAM_TIME);
    return false;
  }
  *out = ds_sample;
  ds_sample = du_sample{};
  ds_pending = false;
  return true;
}

void drill_dual_stream_stop(void) {
  if (drill_dual_state == DU_STREAM) {
    du_fail(DU_REASON_STOPPED);
  }
}

FW_FAST_CODE void drill_dual_abort(void) {
  const du_state s = drill_dual_state;
  if (s != DU_IDLE && s != DU_FAILED) {
    du_fail(DU_REASON_ABORT);
  }
}
