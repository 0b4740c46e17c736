// STM32 timer (TIM1 and TIM14 of the G030; TIM14 has only the registers up
// to CCR1): an up-counter at the core clock over PSC + 1, reloading at ARR,
// with the update event loading the preloaded prescaler, auto-reload and
// channel 1 compare, and channel 1 in PWM mode 1 on its output.
//
// For tests: the counter may be set to any value (to reach its wrap) and
// frozen (a stopped timer clock). Not modelled (refused): down, centre and
// one-pulse modes, slave modes, DMA and the other channels' outputs.
#ifndef TOOLS_SIM_STM32_TIMER_H
#define TOOLS_SIM_STM32_TIMER_H

#include <stdint.h>

#include "tools/sim/register_file.h"

namespace sim {

class stm32_timer : public register_file {
 public:
  stm32_timer(machine& m, std::string name, bool advanced);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  // ---- faults and set-up
  void set_count(uint32_t value);
  void freeze(bool on);

  // ---- state for tests
  uint32_t count();
  uint32_t reg(uint32_t offset) const { return at(offset); }
  // Share of each period that channel 1's output is high (0 when the output
  // is not enabled or not in PWM mode 1).
  double channel1_high_fraction();

 private:
  void sync();
  void update_event();
  bool counting() const;
  bool has(uint32_t offset) const { return !register_name(offset).empty(); }

  bool advanced_;
  bool frozen_ = false;
  cycles base_time_ = 0;
  uint32_t psc_active_ = 0, arr_active_ = 0xFFFF, ccr1_active_ = 0;
};

}  // namespace sim

#endif
