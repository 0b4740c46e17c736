// The simulated lamp board for the tests of its board modules: the
// STM32G030 with the three PCA9956B on I2C1, the board's time in
// milliseconds, and the pins that the image's safe boot and the diagnostics
// runtime would drive.
#ifndef TESTS_LAMP_TARGET_LAMP_BOARD_H
#define TESTS_LAMP_TARGET_LAMP_BOARD_H

#include <gtest/gtest.h>

#include <vector>

#include "stm32_shared/include/stm32g030.h"
#include "tools/sim/pca9956b_target.h"
#include "tools/sim/stm32g030_chip.h"

namespace lamp_board {

constexpr uint32_t kCr2 = 0x40005404u, kTxdr = 0x40005428u;
constexpr uint32_t kStart = 1u << 13;
constexpr uint8_t kChips[3] = {0x15, 0x19, 0x65};

// A transfer as the bus sees it: a START (CR2) or a data byte (TXDR).
struct bus_step {
  uint32_t address;  // CR2 or TXDR
  uint32_t value;
  bool operator==(const bus_step& o) const { return address == o.address && value == o.value; }
};

// The write-and-read-back programme over the three chips with the value of
// every register: {register, value} with AUTOEND, then the pointer and the
// one-byte read.
template <typename Value>
std::vector<bus_step> register_programme(Value value) {
  std::vector<bus_step> v;
  for (size_t k = 0; k < 3; ++k) {
    const uint32_t a = kChips[k];
    for (uint32_t reg = 0; reg <= 0x39; ++reg) {
      v.push_back({kCr2, 0x02022000u | a << 1});
      v.push_back({kTxdr, reg});
      v.push_back({kTxdr, value(k, reg)});
      v.push_back({kCr2, 0x00012000u | a << 1});
      v.push_back({kTxdr, reg});
      v.push_back({kCr2, 0x02012400u | a << 1});
    }
  }
  return v;
}
// Where each chip's MODE1 read begins in that programme.
constexpr size_t mode1_read(size_t chip) { return chip * 58 * 6 + 5; }

class fixture : public ::testing::Test {
 protected:
  // Milliseconds of simulated time.
  uint32_t now() const { return static_cast<uint32_t>(mcu.now() / mcu.ms(1)); }
  // Time passing between two main-loop passes.
  void tick() { mcu.busy(mcu.us(50)); }

  // Outputs blanked (PA7 high) and the drivers' reset released (PB9 high).
  void board_out_of_reset() {
    using namespace stm32g030;
    mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOAEN | RCC_IOPENR_GPIOBEN);
    mmio::write(GPIOA->BSRR, GPIO_BSRR_BS(7));
    mmio::modify(GPIOA->MODER, gpio_field2_Msk(7), gpio_field2(7, GPIO_MODE_OUTPUT));
    mmio::write(GPIOB->BSRR, GPIO_BSRR_BS(9));
    mmio::modify(GPIOB->MODER, gpio_field2_Msk(9), gpio_field2(9, GPIO_MODE_OUTPUT));
  }

  // The output controls at their off levels as the image's safe boot leaves
  // them: PA4, PA9 and PA11 low, PA7 high, PB9 low (drivers held in reset).
  void board_safe() {
    using namespace stm32g030;
    mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOAEN | RCC_IOPENR_GPIOBEN | RCC_IOPENR_GPIOCEN);
    mmio::set_bits(RCC->APBENR2, RCC_APBENR2_SYSCFGEN);
    mmio::write(GPIOA->BSRR, 0x0A100080u);
    mmio::write(GPIOB->BSRR, GPIO_BSRR_BR(9));
    for (uint32_t pin : {4u, 7u, 9u, 11u}) {
      mmio::modify(GPIOA->MODER, gpio_field2_Msk(pin), gpio_field2(pin, GPIO_MODE_OUTPUT));
    }
    mmio::modify(GPIOB->MODER, gpio_field2_Msk(9), gpio_field2(9, GPIO_MODE_OUTPUT));
  }

  // I2C1 through its RCC reset and the chips power-cycled, injected faults
  // cleared: a board on which the I2C engine may be initialised again.
  void fresh_board() {
    using namespace stm32g030;
    mmio::set_bits(RCC->APBRSTR1, RCC_APBRSTR1_I2C1RST);
    mmio::clear_bits(RCC->APBRSTR1, RCC_APBRSTR1_I2C1RST);
    for (sim::pca9956b_target& c : bank.chips) {
      c.chip.reset();
      c.chip.timed = true;
      c.present = true;
      c.nack_at = c.corrupt_at = c.acks = c.bytes_read = 0;
    }
  }

  // From now on every transfer goes into `steps`, with its time in `step_ms`.
  void record_transfers() {
    mcu.add_hook([this](sim::access& a) {
      if (a.kind == sim::op::write && ((a.address == kCr2 && (a.value & kStart) != 0u) || a.address == kTxdr)) {
        steps.push_back({a.address, a.value});
        step_ms.push_back(now());
      }
    });
  }

  sim::stm32g030 mcu;
  sim::lamp_pca9956b_bank bank{mcu};
  std::vector<bus_step> steps;
  std::vector<uint32_t> step_ms;
};

}  // namespace lamp_board

#endif
