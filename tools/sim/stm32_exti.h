// EXTI of the STM32G0 for lines 0..15 (the GPIO lines): rising and falling
// trigger selection, the write-1-to-clear pending registers RPR1 and FPR1,
// the port selection of each line (EXTICR1..4) and the interrupt mask IMR1.
// Pending and unmasked lines raise EXTI0_1, EXTI2_3 or EXTI4_15.
//
// The pin side: a board model calls input() whenever a pin's level changes.
#ifndef TOOLS_SIM_STM32_EXTI_H
#define TOOLS_SIM_STM32_EXTI_H

#include <stdint.h>

#include <array>

#include "tools/sim/cortex_m_core.h"

namespace sim {

class stm32_exti : public device {
 public:
  stm32_exti(machine& m, cortex_m_core& core);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  std::string register_name(uint32_t offset) const override;
  void reset() override;

  // The level of pin `pin` of port `port` ('A'..) became `level`.
  void input(char port, unsigned pin, bool level);

 private:
  void update_irq();

  cortex_m_core& core_;
  uint32_t rtsr_ = 0, ftsr_ = 0, rpr_ = 0, fpr_ = 0, imr_ = 0, emr_ = 0;
  std::array<uint32_t, 4> exticr_{};
};

// A square wave of a given frequency on a GPIO pin (a fan's tachometer, say):
// the board drives the pin, and EXTI sees every edge. 0 Hz holds it low.
class square_wave : public device {
 public:
  square_wave(machine& m, class stm32_gpio& port, char port_name, unsigned pin, stm32_exti& exti);

  void set_hz(uint32_t hz);

  cycles next_event() const override { return next_; }
  void run_until(cycles t) override;

 private:
  void drive(bool level);

  class stm32_gpio& port_;
  char port_name_;
  unsigned pin_;
  stm32_exti& exti_;
  cycles half_period_ = 0;
  cycles next_ = kNever;
  bool level_ = false;
};

}  // namespace sim

#endif
