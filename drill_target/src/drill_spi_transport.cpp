#include "drill_target/include/drill_spi_transport.h"

#include "drill_target/include/drill_board.h"
#include "drill_target/include/drill_clock.h"
#include "drill_target/include/drill_pass.h"
#include "drill_target/include/drill_pwm_stage.h"
#include "stm32_shared/include/fw_fast_code.h"

using namespace stm32g431;
using namespace drill_spi;

namespace {

constexpr uint32_t kCsPin = drill_pins::of(drill_pin::spi_cs).number;
static_assert(drill_pins::of(drill_pin::spi_cs).gpio == board_pins::port::B &&
                  drill_pins::of(drill_pin::spi_sck).gpio == board_pins::port::B &&
                  drill_pins::of(drill_pin::spi_miso).gpio == board_pins::port::B &&
                  drill_pins::of(drill_pin::spi_mosi).gpio == board_pins::port::B && kCsPin == 12u,
              "the SPI pins are PB12 to PB15");
constexpr uint32_t kPullMask = 0xFF000000u;  // PUPDR of PB12 to PB15
constexpr uint32_t kSpeedHigh = 0xAA000000u;
constexpr uint32_t kModes = 0xA9000000u;   // PB12 output, PB13 to PB15 alternate
constexpr uint32_t kAfMask = 0xFFF00000u;  // AFRH of PB13 to PB15
constexpr uint32_t kAf5 = 0x55500000u;
static_assert(kAf5 == (gpio_afr(13, drill_pins::kSpiAlternate) | gpio_afr(14, drill_pins::kSpiAlternate) |
                       gpio_afr(15, drill_pins::kSpiAlternate)),
              "alternate function 5 on PB13 to PB15");

// MODER fields of the pins of `pins` set to `mode`.
constexpr uint32_t modes(uint32_t pins, uint32_t mode) { return drill_fields(pins) & (0x55555555u * mode); }

constexpr uint32_t kBusBits = drill_pins::of(drill_pin::spi_sck).bit() | drill_pins::of(drill_pin::spi_miso).bit() |
                              drill_pins::of(drill_pin::spi_mosi).bit();
static_assert((modes(kBusBits, GPIO_MODE_ALTERNATE) | modes(1u << kCsPin, GPIO_MODE_OUTPUT)) == kModes,
              "SPI pin modes");
static_assert(drill_fields(0xF000u) == kPullMask, "PB12 to PB15");
constexpr uint32_t kBusFields = drill_fields(kBusBits);
constexpr uint32_t kBusModes = modes(kBusBits, GPIO_MODE_ALTERNATE);
constexpr uint32_t kCsBit = 1u << kCsPin;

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
FW_FAST_CODE bool before(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then) < 0; }

// The drive pins low, nSLEEP a push-pull output at either level, TIM1
// clocked with its outputs off and its counter stopped unless it runs the
// sampling configuration, which is checked on the same reading of the pins.
FW_FAST_CODE bool blank(const drill_drive_view& v) {
  if (!drill_view_outputs<DRILL_DRIVE_A>(v.a, 0u) || !drill_view_outputs<DRILL_DRIVE_B>(v.b, 0u) ||
      !drill_view_push_pull<DRILL_SLEEP_BIT>(v.f) || (mmio::read(RCC->APB2ENR) & RCC_APB2ENR_TIM1EN) == 0u) {
    return false;
  }
  if ((mmio::read(TIM1->CR1) & TIM_CR1_CEN) != 0u && !drill_pwm_sampling_available(v)) {
    return false;
  }
  return mmio::read(TIM1->CCER) == 0u && (mmio::read(TIM1->BDTR) & TIM_BDTR_MOE) == 0u;
}

// Neither uninitialised nor failed, on the clock tree.
FW_FAST_CODE bool state_ok() { return state != UNINITIALIZED && state != FAILED && drill_clock_verified(); }

// The transport itself: the GPIO clocks, SPI2's clock and reset, chip
// select at its level for the state, the bus pins and SPI2's registers.
FW_FAST_CODE bool transport_ok(uint32_t ahb2enr, const drill_port_view& b) {
  const drill_spi_state s = state;
  const uint32_t cs_level = s == IDLE || s == DONE ? kCsBit : 0u;
  return drill_gpio_clocks_on(ahb2enr) && (mmio::read(RCC->APB1ENR1) & RCC_APB1ENR1_SPI2EN) != 0u &&
         (mmio::read(RCC->APB1RSTR1) & RCC_APB1RSTR1_SPI2RST) == 0u && drill_view_outputs<kCsBit>(b, cs_level) &&
         (mmio::read(GPIOB->PUPDR) & kPullMask) == 0u && (b.moder & kBusFields) == kBusModes &&
         (mmio::read(GPIOB->AFRH) & kAfMask) == kAf5 && (b.otyper & kBusBits) == 0u &&
         mmio::read(SPI2->CR1) == CR1_CONFIG && mmio::read(SPI2->CR2) == CR2_CONFIG &&
         (mmio::read(SPI2->SR) & ERROR_BITS) == 0u;
}

// The transport's check with the power stage blanked, on a reading of the
// pins. Passed within a pass, it is shared by the pass's later calls until
// the transport itself moves chip select, which the check reads.
FW_FAST_CODE bool checked(const drill_drive_view& v) {
  if (!state_ok() || !blank(v) || !transport_ok(v.ahb2enr, v.b)) {
    return false;
  }
  drill_pass_mark(DRILL_PASS_SPI);
  return true;
}

FW_FAST_CODE void cs(bool high) {
  drill_pass_unmark(DRILL_PASS_SPI);
  mmio::write(GPIOB->BSRR, high ? GPIO_BSRR_BS(kCsPin) : GPIO_BSRR_BR(kCsPin));
  mmio::dmb();
}

// Even parity over all 16 bits, folded without a library routine.
FW_FAST_CODE bool parity_even(uint16_t frame) {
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
FW_FAST_CODE void follow_clock(uint32_t now) {
  last = now;
  if (now - cs_high >= CS_HIGH_US) {
    cs_high = now - CS_HIGH_US;
  }
}

// The drill safe-off: levels through the set/reset registers only, since the
// safe boot made these pins outputs and every check since has verified them.
FW_FAST_CODE void fault() {
  drill_pass_unmark(~DRILL_PASS_CLOCK);  // no module's check made before it stands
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

// The check of a start and a poll, which also ask whether the driver is
// awake (nSLEEP driven high and reading high): the pins read once for both,
// or nSLEEP alone where the pass has shared the check.
FW_FAST_CODE bool available_and_awake(bool* awake) {
  if (drill_pass_shares(DRILL_PASS_SPI)) {
    *awake = drill_view_outputs<DRILL_SLEEP_BIT>(drill_port_read<board_pins::port::F>(), DRILL_SLEEP_BIT);
    return true;
  }
  const drill_drive_view v = drill_drive_read();
  *awake = drill_view_outputs<DRILL_SLEEP_BIT>(v.f, DRILL_SLEEP_BIT);
  return checked(v);
}

}  // namespace

FW_FAST_CODE bool drill_spi_available(void) { return drill_pass_shares(DRILL_PASS_SPI) || checked(drill_drive_read()); }

FW_FAST_CODE bool drill_spi_available(const drill_drive_view& v) {
  return drill_pass_shares(DRILL_PASS_SPI) || checked(v);
}

FW_FAST_CODE bool drill_spi_sampling_available(const drill_drive_view& v) {
  return drill_pwm_sampling_available(v) && state_ok() && transport_ok(v.ahb2enr, v.b);
}

bool drill_spi_sampling_available(void) { return drill_spi_sampling_available(drill_drive_read()); }

bool drill_spi_init(uint32_t now) {
  if (state != UNINITIALIZED) {
    return drill_spi_available();
  }
  if (!drill_clock_available() || !drill_gpio_clocks_on() || !blank(drill_drive_read()) ||
      (mmio::read(RCC->APB1ENR1) & RCC_APB1ENR1_SPI2EN) != 0u) {
    return false;
  }
  cs(true);  // idle before the pin becomes an output
  mmio::clear_bits(GPIOB->OTYPER, 0xF000u);
  mmio::clear_bits(GPIOB->PUPDR, kPullMask);
  mmio::modify(GPIOB->OSPEEDR, kPullMask, kSpeedHigh);
  // The function is chosen before the mode connects the pins to it.
  mmio::modify(GPIOB->AFRH, kAfMask, kAf5);
  mmio::modify(GPIOB->MODER, kPullMask, kModes);
  mmio::dmb();
  mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_SPI2EN);
  (void)mmio::read(RCC->APB1ENR1);
  mmio::dmb();
  if ((mmio::read(RCC->APB1RSTR1) & RCC_APB1RSTR1_SPI2RST) != 0u) {
    fault();
    return false;
  }
  mmio::pulse_bits(RCC->APB1RSTR1, RCC_APB1RSTR1_SPI2RST);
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

FW_FAST_CODE bool drill_spi_start(uint16_t frame, uint32_t now) {
  if (state != IDLE && state != DONE) {
    return false;
  }
  bool driver_awake = false;
  if (!available_and_awake(&driver_awake)) {
    fault();
    return false;
  }
  if (before(now, last) || before(now, cs_high) || now - cs_high < CS_HIGH_US || !parity_even(frame) || !driver_awake) {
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

FW_FAST_CODE void drill_spi_poll(uint32_t now) {
  if (state == UNINITIALIZED || state == FAILED) {
    return;
  }
  if (state == IDLE) {
    follow_clock(now);
    return;
  }
  bool driver_awake = false;
  if (!available_and_awake(&driver_awake) || !driver_awake || now - last > POLL_GAP_US || now - begun > TAKE_US) {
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

FW_FAST_CODE bool drill_spi_get(uint16_t* out, uint32_t now) {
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

FW_FAST_CODE bool drill_spi_failed(void) { return state == FAILED; }

FW_FAST_CODE bool drill_spi_active(void) { return state >= SETUP && state <= DONE; }

FW_FAST_CODE void drill_spi_abort(void) {
  if (state != UNINITIALIZED) {
    fault();
  }
}
