#include "lamp_target/include/lamp_adc.h"

#include "lamp_target/include/lamp_pins.h"
#include "stm32_shared/include/stm32g030.h"

using namespace stm32g030;

namespace {

enum class phase : uint8_t {
  OFF = 0,
  REG_WAIT = 1,
  CAL_WAIT = 2,
  CAL_SETTLE = 3,
  READY_WAIT = 4,
  SELECT_CHANNEL = 5,
  CHANNEL_WAIT = 6,
  CONVERSION_WAIT = 7,
  FRAME_IDLE = 8,
  FAILED = 9,
};

constexpr lamp_pins::entry kNtc = lamp_pins::of(lamp_pin::ntc);
constexpr lamp_pins::entry kLedVoltage = lamp_pins::of(lamp_pin::led_voltage);
constexpr lamp_pins::entry kLedCurrent = lamp_pins::of(lamp_pin::led_current);
constexpr uint32_t kVrefintChannel = 13;
// PA0..PA7 are ADC channels 0..7.
static_assert(kNtc.gpio == lamp_pins::port::A && kLedVoltage.gpio == lamp_pins::port::A &&
                  kLedCurrent.gpio == lamp_pins::port::A && kNtc.number < 8 && kLedVoltage.number < 8 &&
                  kLedCurrent.number < 8,
              "analog inputs on PA0..PA7");

// One slot per frame field, in frame order.
constexpr uint32_t channels[4] = {kNtc.number, kLedVoltage.number, kLedCurrent.number, kVrefintChannel};
constexpr uint32_t kSlots = 4;

constexpr uint32_t ANALOG_MASK =
    gpio_field2_Msk(kNtc.number) | gpio_field2_Msk(kLedVoltage.number) | gpio_field2_Msk(kLedCurrent.number);
constexpr uint32_t PIN_MASK = kNtc.bit() | kLedVoltage.bit() | kLedCurrent.bit();
constexpr uint32_t TIMEOUT_MS = 5;
constexpr uint32_t MAX_GAP_MS = 5;
constexpr uint32_t MAX_FRAME_AGE_MS = 20;
constexpr uint32_t SETTLE_MS = 1;  // waits of more than this give at least 2 ms
constexpr uint32_t FLAGS = ADC_ISR_EOC | ADC_ISR_EOS | ADC_ISR_OVR | ADC_ISR_CCRDY;
static_assert(channels[0] == 1 && channels[1] == 5 && channels[2] == 6 && ANALOG_MASK == 0x3C0Cu && PIN_MASK == 0x62u &&
                  FLAGS == 0x201Cu,
              "the board's analog channels");

// 12 bits, right aligned, single conversion, software start, channel bit map.
constexpr uint32_t kCfgr1 = 0;
constexpr uint32_t kCfgr2 = 1u << ADC_CFGR2_CKMODE_Pos;  // PCLK / 2 = 8 MHz
constexpr uint32_t kSmpr = 7;                            // 160.5 ADC clocks of sampling
constexpr uint32_t kCcr = ADC_CCR_VREFEN;
constexpr uint32_t kClearAll = ADC_ISR_ADRDY | FLAGS | ADC_ISR_EOCAL;
constexpr uint32_t kCrActions = ADC_CR_ADCAL | ADC_CR_ADSTP | ADC_CR_ADSTART | ADC_CR_ADDIS | ADC_CR_ADEN;
static_assert(kCfgr2 == 0x40000000u && kCcr == 0x400000u && kClearAll == 0x281Du && ADC_CR_ADVREGEN == 0x10000000u,
              "the lamp's ADC settings");

struct adc_state {
  phase state;
  bool valid;  // `frame` holds a completed frame
  lamp_adc_frame frame;
  uint32_t slot;
  uint32_t last_poll;
  uint32_t entered;
  uint32_t batch_start;
  uint16_t pending[kSlots];
};
adc_state adc;

bool clock_ok() {
  const uint32_t cr = mmio::read(RCC->CR);
  return (cr & (RCC_CR_HSIRDY | RCC_CR_HSIDIV_Msk)) == RCC_CR_HSIRDY &&
         (mmio::read(RCC->CFGR) & (RCC_CFGR_SWS_Msk | RCC_CFGR_HPRE_Msk | RCC_CFGR_PPRE_Msk)) == 0u;
}

bool pins_locked() {
  const uint32_t lckr = mmio::read(GPIOA->LCKR);
  return (lckr & GPIO_LCKR_LCKK) != 0u && (lckr & PIN_MASK) != 0u;
}

bool config_ok() {
  return clock_ok() && (mmio::read(RCC->APBENR2) & RCC_APBENR2_ADCEN) != 0u &&
         (mmio::read(RCC->APBRSTR2) & RCC_APBRSTR2_ADCRST) == 0u &&
         (mmio::read(RCC->IOPENR) & RCC_IOPENR_GPIOAEN) != 0u &&
         (mmio::read(GPIOA->MODER) & ANALOG_MASK) == ANALOG_MASK && (mmio::read(GPIOA->PUPDR) & ANALOG_MASK) == 0u &&
         !pins_locked() && mmio::read(ADC->CFGR1) == kCfgr1 && mmio::read(ADC->CFGR2) == kCfgr2 &&
         mmio::read(ADC->SMPR) == kSmpr && mmio::read(ADC->CCR) == kCcr &&
         (mmio::read(ADC->CR) & ADC_CR_ADVREGEN) != 0u;
}

// CR's action bits are set by writing 1 and ignore 0, and each may be set
// only in its own state: write the one bit with the plain bits as they are,
// never carrying a running action along.
void cr_start(uint32_t action) { mmio::write(ADC->CR, (mmio::read(ADC->CR) & ~kCrActions) | action); }

void enter(phase next, uint32_t now) {
  adc.state = next;
  adc.entered = now;
}

void fail() {
  adc.valid = false;
  adc.state = phase::FAILED;
  if ((mmio::read(RCC->APBENR2) & RCC_APBENR2_ADCEN) != 0u && (mmio::read(ADC->CR) & ADC_CR_ADSTART) != 0u) {
    cr_start(ADC_CR_ADSTP);
  }
}

bool waits(phase p) {
  return p == phase::CAL_WAIT || p == phase::READY_WAIT || p == phase::CHANNEL_WAIT || p == phase::CONVERSION_WAIT;
}

void step(uint32_t now) {
  const uint32_t selected = 1u << channels[adc.slot];
  switch (adc.state) {
    case phase::REG_WAIT:
      if (now - adc.entered > SETTLE_MS) {
        cr_start(ADC_CR_ADCAL);
        enter(phase::CAL_WAIT, now);
      }
      break;
    case phase::CAL_WAIT:
      if ((mmio::read(ADC->CR) & ADC_CR_ADCAL) == 0u) {
        enter(phase::CAL_SETTLE, now);
      }
      break;
    case phase::CAL_SETTLE:
      if (now - adc.entered > SETTLE_MS) {
        mmio::write(ADC->ISR, ADC_ISR_ADRDY);
        cr_start(ADC_CR_ADEN);
        enter(phase::READY_WAIT, now);
      }
      break;
    case phase::READY_WAIT:
      if ((mmio::read(ADC->ISR) & ADC_ISR_ADRDY) != 0u && (mmio::read(ADC->CR) & ADC_CR_ADEN) != 0u) {
        enter(phase::SELECT_CHANNEL, now);
      }
      break;
    case phase::SELECT_CHANNEL:
      if ((mmio::read(ADC->CR) & (ADC_CR_ADCAL | ADC_CR_ADSTP | ADC_CR_ADSTART | ADC_CR_ADEN)) != ADC_CR_ADEN) {
        fail();
        return;
      }
      if (adc.slot == 0u) {
        adc.batch_start = now;
      }
      mmio::write(ADC->ISR, FLAGS);
      mmio::write(ADC->CHSELR, selected);
      enter(phase::CHANNEL_WAIT, now);
      break;
    case phase::CHANNEL_WAIT:
      if (mmio::read(ADC->CHSELR) != selected || (mmio::read(ADC->CR) & ADC_CR_ADEN) == 0u) {
        fail();
        return;
      }
      if ((mmio::read(ADC->ISR) & ADC_ISR_CCRDY) != 0u) {
        cr_start(ADC_CR_ADSTART);
        enter(phase::CONVERSION_WAIT, now);
      }
      break;
    case phase::CONVERSION_WAIT: {
      const uint32_t cr = mmio::read(ADC->CR);
      if (mmio::read(ADC->CHSELR) != selected || (cr & ADC_CR_ADEN) == 0u) {
        fail();
        return;
      }
      if ((mmio::read(ADC->ISR) & (ADC_ISR_EOC | ADC_ISR_EOS)) != (ADC_ISR_EOC | ADC_ISR_EOS) ||
          (cr & ADC_CR_ADSTART) != 0u) {
        break;
      }
      adc.pending[adc.slot] = static_cast<uint16_t>(mmio::read(ADC->DR) & 0xFFFu);
      mmio::write(ADC->ISR, ADC_ISR_EOC | ADC_ISR_EOS);
      adc.slot += 1u;
      if (adc.slot < kSlots) {
        enter(phase::SELECT_CHANNEL, now);
        break;
      }
      if (now - adc.batch_start > MAX_FRAME_AGE_MS) {
        fail();
        return;
      }
      adc.frame.ntc_raw = adc.pending[0];
      adc.frame.led_v_raw = adc.pending[1];
      adc.frame.led_i_raw = adc.pending[2];
      adc.frame.vrefint_raw = adc.pending[3];
      adc.frame.first_sample_ms = adc.batch_start;
      adc.frame.completed_ms = now;
      adc.frame.sequence += 1u;
      adc.valid = true;
      adc.slot = 0;
      enter(phase::FRAME_IDLE, now);
      break;
    }
    case phase::FRAME_IDLE:
      if (now - adc.entered > SETTLE_MS) {
        enter(phase::SELECT_CHANNEL, now);
      }
      break;
    case phase::OFF:
    case phase::FAILED: break;
  }
}

}  // namespace

void lamp_adc_init(uint32_t now) {
  adc.valid = false;
  adc.frame = lamp_adc_frame{};
  adc.slot = 0;
  adc.last_poll = now;
  adc.state = phase::OFF;
  if (!clock_ok() || pins_locked()) {
    fail();
    return;
  }

  mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOAEN);
  (void)mmio::read(RCC->IOPENR);
  mmio::modify(GPIOA->MODER, ANALOG_MASK, ANALOG_MASK);
  mmio::clear_bits(GPIOA->PUPDR, ANALOG_MASK);
  mmio::set_bits(RCC->APBENR2, RCC_APBENR2_ADCEN);
  (void)mmio::read(RCC->APBENR2);
  mmio::set_bits(RCC->APBRSTR2, RCC_APBRSTR2_ADCRST);
  (void)mmio::read(RCC->APBRSTR2);
  mmio::clear_bits(RCC->APBRSTR2, RCC_APBRSTR2_ADCRST);
  (void)mmio::read(RCC->APBRSTR2);

  mmio::write(ADC->IER, 0u);
  mmio::write(ADC->CFGR1, kCfgr1);
  mmio::write(ADC->CFGR2, kCfgr2);
  mmio::write(ADC->SMPR, kSmpr);
  mmio::write(ADC->CCR, kCcr);
  mmio::write(ADC->ISR, kClearAll);
  mmio::write(ADC->CR, ADC_CR_ADVREGEN);
  enter(phase::REG_WAIT, now);
}

void lamp_adc_poll(uint32_t now) {
  if (adc.state == phase::OFF || adc.state == phase::FAILED) {
    return;
  }
  if (now - adc.last_poll > MAX_GAP_MS || !config_ok()) {
    fail();
    return;
  }
  adc.last_poll = now;
  if ((mmio::read(ADC->ISR) & ADC_ISR_OVR) != 0u || (waits(adc.state) && now - adc.entered > TIMEOUT_MS)) {
    fail();
    return;
  }
  step(now);
}

bool lamp_adc_get_frame(uint32_t now, lamp_adc_frame* out) {
  if (out == nullptr || !adc.valid || adc.state == phase::FAILED || !config_ok() ||
      (mmio::read(ADC->ISR) & ADC_ISR_OVR) != 0u || (mmio::read(ADC->CR) & ADC_CR_ADEN) == 0u ||
      now - adc.frame.first_sample_ms > MAX_FRAME_AGE_MS || now - adc.last_poll > MAX_GAP_MS) {
    return false;
  }
  *out = adc.frame;
  return true;
}

bool lamp_adc_failed(void) { return adc.state == phase::FAILED; }

uint16_t lamp_read_factory_vrefint_cal(void) { return mmio::read(CALIBRATION->VREFINT_CAL); }
