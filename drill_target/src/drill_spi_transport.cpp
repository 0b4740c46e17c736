#include "drill_target/include/drill_spi_transport.h"

#include "drill_target/include/drill_board.h"
#include "drill_target/include/drill_clock.h"
#include "drill_target/include/drill_pwm_stage.h"

using namespace stm32g431;
using namespace drill_spi;

namespace {

constexpr uint32_t kCsPin = drill_pins::of(drill_pin::spi_cs).number;
constexpr uint32_t kBusPins[] = {drill_pins::of(drill_pin::spi_sck).number, drill_pins::of(drill_pin::spi_miso).number,
                                 drill_pins::of(drill_pin::spi_mosi).number};
static_assert(drill_pins::of(drill_pin::spi_cs).gpio == board_pins::port::B &&
                  drill_pins::of(drill_pin::spi_sck).gpio == board_pins::port::B &&
                  drill_pins::of(drill_pin::spi_miso).gpio == board_pins::port::B &&
                  drill_pins::of(drill_pin::spi_mosi).gpio == board_pins::port::B && kCsPin == 12u,
              "the SPI pins are PB12 to PB15");
constexpr uint32_t kPullMask = 0xFF000000u;  // PUPDR of PB12 to PB15
constexpr uint32_t kSpeedHigh = 0xAA000000u;
constexpr uint32_t kModes = 0xA9000000u;     // PB12 output, PB13 to PB15 alternate
constexpr uint32_t kAfMask = 0xFFF00000u;    // AFRH of PB13 to PB15
constexpr uint32_t kAf5 = 0x55500000u;
static_assert(kAf5 == (gpio_afr(13, drill_pins::kSpiAlternate) | gpio_afr(14, drill_pins::kSpiAlternate) |
                       gpio_afr(15, drill_pins::kSpiAlternate)),
              "alternate function 5 on PB13 to PB15");
constexpr uint32_t kBusyOrData = SPI_SR_RXNE | SPI_SR_BSY;

// The safe-off's levels: PA12 (DRVOFF) high; PA5, PA7 to PA10 low; PB0, PB1
// low; PF1 (nSLEEP) low.
constexpr uint32_t kSafeA = (uint32_t{drill_pins::safe_high_mask(board_pins::port::A)}) |
                            (uint32_t{drill_pins::mask(board_pins::port::A, drill_pins::safe_low)} << 16);
constexpr uint32_t kSafeB = uint32_t{drill_pins::mask(board_pins::port::B, drill_pins::safe_low)} << 16;
constexpr uint32_t kSafeF = uint32_t{drill_pins::mask(board_pins::port::F, drill_pins::safe_low)} << 16;
static_assert(kSafeA == 0x07A01000u && kSafeB == 0x00030000u && kSafeF == 0x00020000u, "the safe-off's levels");

drill_spi_state state;
uint32_t begun;    // start of the transaction
uint32_t last;     // last accepted start, poll or initialisation
uint32_t cs_high;  // when chip select last went high
uint32_t held;     // when the bus went idle
uint16_t tx;
uint16_t rx;

// Earlier-than as the time's signed difference, so the wrap of the
// microsecond count is harmless.
bool before(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then) < 0; }

bool spi_clock_ok() { return drill_clock_available() && drill_gpio_clocks_on(); }

bool pin(drill_pin p, bool high) { return drill_pin_holds(p, high); }

bool blank() {
  bool nsleep = false;
  if (!drill_pins_hold(drill_pins::drive, false) || !drill_pin_output(drill_pin::nsleep, &nsleep) ||
      (mmio::read(RCC->APB2ENR) & RCC_APB2ENR_TIM1EN) == 0u) {
    return false;
  }
  if ((mmio::read(TIM1->CR1) & TIM_CR1_CEN) != 0u && !drill_pwm_sampling_available()) {
    return false;
  }
  return mmio::read(TIM1->CCER) == 0u && (mmio::read(TIM1->BDTR) & TIM_BDTR_MOE) == 0u;
}

bool spi_available(bool sampling_verified) {
  if (state == UNINITIALIZED || state == FAILED || !spi_clock_ok() || (!sampling_verified && !blank()) ||
      (mmio::read(RCC->APB1ENR1) & RCC_APB1ENR1_SPI2EN) == 0u ||
      (mmio::read(RCC->APB1RSTR1) & RCC_APB1RSTR1_SPI2RST) != 0u ||
      !pin(drill_pin::spi_cs, state == IDLE || state == DONE) || (mmio::read(GPIOB->PUPDR) & kPullMask) != 0u) {
    return false;
  }
  for (uint32_t n : kBusPins) {
    if ((mmio::read(GPIOB->MODER) & gpio_field2_Msk(n)) != gpio_field2(n, GPIO_MODE_ALTERNATE) ||
        (mmio::read(GPIOB->AFRH) & gpio_afr_Msk(n)) != gpio_afr(n, drill_pins::kSpiAlternate) ||
        (mmio::read(GPIOB->OTYPER) & (1u << n)) != 0u) {
      return false;
    }
  }
  return mmio::read(SPI2->CR1) == CR1_CONFIG && mmio::read(SPI2->CR2) == CR2_CONFIG &&
         (mmio::read(SPI2->SR) & ERROR_BITS) == 0u;
}

bool awake() { return pin(drill_pin::nsleep, true); }

void cs(bool high) {
  mmio::write(GPIOB->BSRR, high ? GPIO_BSRR_BS(kCsPin) : GPIO_BSRR_BR(kCsPin));
  mmio::dmb();
}

// Even parity over all 16 bits, folded without a library routine.
bool parity_even(uint16_t frame) {
  uint32_t x = frame;
  x ^= x >> 8;
  x ^= x >> 4;
  x ^= x >> 2;
  x ^= x >> 1;
  return (x & 1u) == 0u;
}

// Between transactions the marks follow the clock, so that a start after
// any idle time is neither "earlier than last" nor held back by a chip-select
// edge that the signed difference would read as later than now.
void follow_clock(uint32_t now) {
  last = now;
  if (now - cs_high >= CS_HIGH_US) {
    cs_high = now - CS_HIGH_US;
  }
}

// The drill safe-off: levels through the set/reset registers only, since the
// safe boot made these pins outputs and every check since has verified them.
void fault() {
  drill_pwm_sampling_abort();
  mmio::set_bits(RCC->AHB2ENR, DRILL_GPIO_CLOCKS);
  (void)mmio::read(RCC->AHB2ENR);
  mmio::write(GPIOA->BSRR, kSafeA);
  mmio::write(GPIOB->BSRR, kSafeB);
  mmio::write(GPIOF->BSRR, kSafeF);
  mmio::dmb();
  if ((mmio::read(RCC->APB2ENR) & RCC_APB2ENR_TIM1EN) != 0u) {
    mmio::clear_bits(TIM1->BDTR, TIM_BDTR_MOE);
    mmio::write(TIM1->CCER, 0u);
    mmio::clear_bits(TIM1->CR1, TIM_CR1_CEN);
  }
  if ((mmio::read(RCC->APB1ENR1) & RCC_APB1ENR1_SPI2EN) != 0u) {
    mmio::clear_bits(SPI2->CR1, SPI_CR1_SPE);
  }
  mmio::write(GPIOB->BSRR, GPIO_BSRR_BS(kCsPin));
  mmio::dmb();
  state = FAILED;
  rx = 0;
}

}  // namespace

bool drill_spi_available(void) { return spi_available(false); }

bool drill_spi_sampling_available(void) { return drill_pwm_sampling_available() && spi_available(true); }

bool drill_spi_init(uint32_t now) {
  if (state != UNINITIALIZED) {
    return drill_spi_available();
  }
  if (!spi_clock_ok() || !blank() || (mmio::read(RCC->APB1ENR1) & RCC_APB1ENR1_SPI2EN) != 0u) {
    return false;
  }
  cs(true);  // idle before the pin becomes an output
  mmio::clear_bits(GPIOB->OTYPER, 0xF000u);
  mmio::clear_bits(GPIOB->PUPDR, kPullMask);
  mmio::modify(GPIOB->OSPEEDR, kPullMask, kSpeedHigh);
  mmio::modify(GPIOB->MODER, kPullMask, kModes);
  mmio::modify(GPIOB->AFRH, kAfMask, kAf5);
  mmio::dmb();
  mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_SPI2EN);
  (void)mmio::read(RCC->APB1ENR1);
  mmio::dmb();
  if ((mmio::read(RCC->APB1RSTR1) & RCC_APB1RSTR1_SPI2RST) != 0u) {
    fault();
    return false;
  }
  mmio::set_bits(RCC->APB1RSTR1, RCC_APB1RSTR1_SPI2RST);
  mmio::dmb();
  mmio::clear_bits(RCC->APB1RSTR1, RCC_APB1RSTR1_SPI2RST);
  mmio::dmb();
  mmio::write(SPI2->CR1, 0u);
  mmio::write(SPI2->CR2, CR2_CONFIG);
  mmio::write(SPI2->CR1, CR1_CONFIG);
  mmio::dmb();
  cs_high = last = now;
  state = IDLE;
  if (!drill_spi_available()) {
    fault();
    return false;
  }
  return true;
}

bool drill_spi_start(uint16_t frame, uint32_t now) {
  if (state != IDLE && state != DONE) {
    return false;
  }
  if (!drill_spi_available()) {
    fault();
    return false;
  }
  if (before(now, last) || before(now, cs_high) || now - cs_high < CS_HIGH_US || !parity_even(frame) || !awake()) {
    return false;
  }
  if ((mmio::read(SPI2->SR) & kBusyOrData) != 0u) {
    fault();
    return false;
  }
  rx = 0;
  state = SETUP;
  tx = frame;
  last = begun = now;
  cs(false);
  return true;
}

void drill_spi_poll(uint32_t now) {
  if (state == UNINITIALIZED || state == FAILED) {
    return;
  }
  if (state == IDLE) {
    follow_clock(now);
    return;
  }
  if (!drill_spi_available() || !awake() || now - last > POLL_GAP_US || now - begun > TAKE_US) {
    fault();
    return;
  }
  last = now;
  switch (state) {
    case SETUP:
      if (now - begun >= CS_SETUP_US && (mmio::read(SPI2->SR) & SPI_SR_TXE) != 0u) {
        mmio::write(SPI2->DR, tx);
        state = RECEIVE;
      }
      break;
    case RECEIVE:
      if ((mmio::read(SPI2->SR) & SPI_SR_RXNE) != 0u) {
        rx = mmio::read(SPI2->DR);
        state = DRAIN;
      }
      break;
    case DRAIN:
      if ((mmio::read(SPI2->SR) & SPI_SR_BSY) == 0u) {
        held = now;
        state = HOLD;
      }
      break;
    case HOLD:
      if (now - held >= CS_HOLD_US) {
        cs(true);
        cs_high = now;
        state = DONE;
      }
      break;
    default:  // DONE: the checks above bound how long a reply may wait
      follow_clock(now);
      break;
  }
}

bool drill_spi_get(uint16_t* out, uint32_t now) {
  if (out == nullptr || state != DONE) {
    return false;
  }
  if (!drill_spi_available() || now - last > POLL_GAP_US || now - begun > TAKE_US) {
    fault();
    return false;
  }
  *out = rx;
  rx = 0;
  state = IDLE;
  return true;
}

bool drill_spi_failed(void) { return state == FAILED; }

bool drill_spi_active(void) { return state >= SETUP && state <= DONE; }

void drill_spi_abort(void) {
  if (state != UNINITIALIZED) {
    fault();
  }
}
