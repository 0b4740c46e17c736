// The diagnostics runtime's poll on the lamp's Cortex-M0+: every poll from
// initialisation through reset, dark initialisation, the error scan, a
// staging of a guard frame built by hand and the scan after it, each timed
// alone; the worst is the figure that must stay well inside the 5 ms poll gap.
//
// The registers are RAM here (see mmio.h). Between two polls the board is
// brought up to date at poll granularity: BSRR writes reach the output data
// and the inputs, and an I2C1 transfer started by the code gets one bus event
// per poll (the runtime steps the transfer on the wire at every poll) from
// the three PCA9956B chip models. The clock is read once per poll.
#include "lamp_target/include/lamp_diagnostic_runtime.h"
#include "lamp_target/include/lamp_i2c.h"
#include "stm32_shared/include/stm32g030.h"
#include "tests/lamp_target/lit_frame.h"
#include "tools/bench/bench.h"
#include "tools/bench/bench_board.h"
#include "tools/models/pca9956b_chip.h"
#include "tools/xcheck/xc.h"

using namespace stm32g030;
using bench_board::apply_bsrr;
using bench_board::raw;

namespace {

constexpr uint32_t kTxis = 1u << 1, kRxne = 1u << 2, kStopf = 1u << 5, kTc = 1u << 6, kBusy = 1u << 15;
constexpr uint32_t kStart = 1u << 13, kRead = 1u << 10, kAutoend = 1u << 25;
constexpr uint32_t kNoByte = 0xFFFFFFFFu;  // TXDR between two bytes of the code

model::pca9956b_chip chips[3];

model::pca9956b_chip& chip_at(uint32_t cr2) {
  const uint8_t address = static_cast<uint8_t>((cr2 >> 1) & 0x7Fu);
  for (model::pca9956b_chip& c : chips) {
    if (c.address == address) {
      return c;
    }
  }
  return chips[0];
}

// The board as the safe boot leaves it: the output controls pushed-pull at
// their off levels, PC14 analog, HSI16 running, the bus lines high.
void board_at_boot() {
  raw(RCC->IOPENR) = RCC_IOPENR_GPIOAEN | RCC_IOPENR_GPIOBEN | RCC_IOPENR_GPIOCEN;
  raw(RCC->APBENR2) = RCC_APBENR2_SYSCFGEN;
  raw(RCC->CR) = RCC_CR_HSION | RCC_CR_HSIRDY;
  raw(GPIOA->MODER) =
      (0xEBFFFFFFu & ~(gpio_field2_Msk(4) | gpio_field2_Msk(7) | gpio_field2_Msk(9) | gpio_field2_Msk(11))) |
      gpio_field2(4, GPIO_MODE_OUTPUT) | gpio_field2(7, GPIO_MODE_OUTPUT) | gpio_field2(9, GPIO_MODE_OUTPUT) |
      gpio_field2(11, GPIO_MODE_OUTPUT);
  raw(GPIOB->MODER) = (0xFFFFFFFFu & ~gpio_field2_Msk(9)) | gpio_field2(9, GPIO_MODE_OUTPUT);
  raw(GPIOC->MODER) = 0xFFFFFFFFu;
  raw(GPIOA->ODR) = raw(GPIOA->IDR) = 1u << 7;
  raw(GPIOB->ODR) = 0;
  raw(GPIOB->IDR) = 0xC0u;
  raw(I2C1->TXDR) = kNoByte;
  for (size_t i = 0; i < 3; ++i) {
    chips[i].address = static_cast<uint8_t>(i == 0 ? 0x15 : i == 1 ? 0x19 : 0x65);
    chips[i].reset();
  }
}

constexpr uint32_t kBusLines = 0xC0u;  // PB6, PB7

void report(const char* what, uint64_t ticks) {
  xc_puts("lamp_diagnostic_runtime_poll, worst ");
  xc_puts(what);
  xc_puts(": ");
  xc_dec(static_cast<uint32_t>(bench_instructions_x10(ticks) / 10u));
  xc_puts(" instructions\n");
}

// I2C1 at poll granularity: a START begins a script of one bus event per
// poll; the bytes the code wrote reach the chip model.
struct bus {
  uint32_t cr2 = 0;
  uint32_t step = 0;
  uint8_t reg = 0;

  void before_poll() {
    const uint32_t now_cr2 = raw(I2C1->CR2);
    const uint32_t txdr = raw(I2C1->TXDR);
    raw(I2C1->TXDR) = kNoByte;
    if (now_cr2 != cr2) {
      cr2 = now_cr2;
      step = 0;
    }
    if ((cr2 & kStart) == 0u || (raw(I2C1->CR1) & I2C_CR1_PE) == 0u) {
      raw(I2C1->ISR) = 0;
      return;
    }
    model::pca9956b_chip& c = chip_at(cr2);
    if (step == 1u && txdr != kNoByte) {
      reg = static_cast<uint8_t>(txdr);
    }
    uint32_t isr = 0;
    if ((cr2 & kRead) != 0u) {
      if (step == 0u) {
        uint8_t v = 0;
        c.read(reg, &v);
        raw(I2C1->RXDR) = v;
        isr = kRxne | kBusy;
      } else {
        isr = kStopf;
      }
    } else if ((cr2 & kAutoend) != 0u) {
      if (step == 2u && txdr != kNoByte) {
        const uint8_t bytes[2] = {reg, static_cast<uint8_t>(txdr)};
        c.write(bytes, 2);
      }
      isr = step < 2u ? kTxis | kBusy : kStopf;
    } else {
      isr = step == 0u ? kTxis | kBusy : kTc | kBusy;
    }
    raw(I2C1->ISR) = isr;
    step = step + 1u;
  }
};

bus i2c;
uint64_t worst[7];
uint32_t polls;

void poll(uint32_t now) {
  apply_bsrr(GPIOA, 0);
  apply_bsrr(GPIOB, kBusLines);
  i2c.before_poll();
  const lamp_diag_state state = lamp_diagnostic_runtime_state();
  const uint64_t t0 = bench_ticks();
  lamp_diagnostic_runtime_poll(now);
  const uint64_t t = bench_ticks() - t0;
  worst[state] = t > worst[state] ? t : worst[state];
  polls = polls + 1u;
}

}  // namespace

int xc_main() {
  board_at_boot();
  bool ok = lamp_i2c_pins_init();
  apply_bsrr(GPIOB, kBusLines);
  ok = ok && lamp_i2c_clock_init();
  bench_clock_start();
  // Twenty polls to the millisecond, as a loop that never sleeps makes them.
  uint32_t n = 0;
  lamp_diagnostic_runtime_init(0);
  while (n < 200000u && lamp_diagnostic_runtime_state() != LDR_READING &&
         lamp_diagnostic_runtime_state() != LDR_FAULT) {
    poll(++n / 20u);
  }
  static lg_guard g;
  g = lit_frame::guard(n / 20u);
  static const lamp_current_profile p = lit_frame::profile();
  bool staged = false;
  for (uint32_t i = 0; i < 200000u && !staged && lamp_diagnostic_runtime_state() != LDR_FAULT; ++i) {
    poll(++n / 20u);
    lit_frame::fresh(g, n / 20u);
    staged = lamp_diagnostic_runtime_prepare_frame(&g, &p, n / 20u);
  }
  while (n < 400000u && lamp_diagnostic_runtime_state() == LDR_FRAME_STAGING) {
    poll(++n / 20u);
    lit_frame::fresh(g, n / 20u);
  }
  for (uint32_t i = 0; i < 2000u; ++i) {
    poll(++n / 20u);
  }
  ok = ok && staged && lamp_diagnostic_runtime_state() == LDR_READING && chips[2].pwm(12) == 61u;

  static const char* const names[7] = {"", "in reset hold",  "in reset recovery", "in reading",
                                       "", "in configuring", "in frame staging"};
  uint64_t all = 0;
  for (uint32_t s = 1; s < 7; ++s) {
    if (s != LDR_FAULT) {
      report(names[s], worst[s]);
      all = worst[s] > all ? worst[s] : all;
    }
  }
  report("of all (the 5 ms poll gap holds 80000 core cycles at 16 MHz; to within 40, with one clock read)", all);
  xc_puts("polls timed: ");
  xc_dec(polls);
  xc_nl();
  return ok ? 0 : 1;
}
