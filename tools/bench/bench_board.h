// What the benchmarks of board modules share when they play the board: the
// registers are RAM there (FW_MMIO_BENCH_WINDOW in mmio.h), reached as plain
// words.
#ifndef BENCH_BOARD_H
#define BENCH_BOARD_H

#include <stdint.h>

#include "stm32_shared/include/stm32_gpio.h"

namespace bench_board {

template <typename Reg>
volatile uint32_t& raw(const Reg& r) {
  return *reinterpret_cast<volatile uint32_t*>(const_cast<Reg*>(&r));
}

// Output data follow BSRR and the inputs follow the output data, but for
// the `high` lines (pulled up outside).
inline void apply_bsrr(stm32gpio::gpio_regs* port, uint32_t high) {
  const uint32_t bsrr = raw(port->BSRR);
  raw(port->BSRR) = 0;
  const uint32_t odr = (raw(port->ODR) | (bsrr & 0xFFFFu)) & ~(bsrr >> 16) & 0xFFFFu;
  raw(port->ODR) = odr;
  raw(port->IDR) = odr | high;
}

}  // namespace bench_board

#endif
