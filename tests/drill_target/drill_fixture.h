// What the drill board tests share: the drill's safe set on the simulated
// STM32G431 and the log filters that read write orders back.
#ifndef TESTS_DRILL_TARGET_DRILL_FIXTURE_H
#define TESTS_DRILL_TARGET_DRILL_FIXTURE_H

#include <string>
#include <vector>

#include "drill_target/include/drill_board.h"
#include "drill_target/include/drill_clock.h"
#include "drill_target/include/drill_pwm_stage.h"
#include "drill_target/include/drill_timebase.h"
#include "drill_target/include/drill_safe_gpio.h"
#include "stm32_shared/include/stm32g431.h"
#include "tools/sim/stm32g431.h"

namespace drill_fixture {

inline drill_safe_gpio_set safe_set() { return drill_board_safe_set(); }

// The pins as the drill's safe boot leaves them.
inline void safe_boot_pins() {
  mmio::set_bits(stm32g431::RCC->AHB2ENR, 0x23u);
  const drill_safe_gpio_set set = safe_set();
  if (!drill_safe_gpio_preload(&set) || !drill_safe_gpio_configure_outputs(&set)) {
    throw std::runtime_error("safe set refused");
  }
}

// The board as the drill image brings it up: safe pins, 128 MHz, the PWM
// stage blanked and, with `timebase`, TIM2 and SysTick running.
inline void bring_up(bool timebase) {
  SystemCoreClock = 16000000u;
  safe_boot_pins();
  if (!drill_clock_init() || !drill_pwm_stage_init() || (timebase && !drill_timebase_init())) {
    throw std::runtime_error("bring-up failed");
  }
}

// "REG=value" for every write of the log (registers by name), in order.
inline std::vector<std::string> writes(const sim::machine& m, const std::string& prefix = "") {
  std::vector<std::string> out;
  for (const sim::access& a : m.log()) {
    const std::string name = m.describe(a.address);
    if (a.kind == sim::op::write && name.compare(0, prefix.size(), prefix) == 0) {
      out.push_back(name + "=" + sim::hex32(a.value));
    }
  }
  return out;
}

inline size_t count(const sim::machine& m, sim::op kind, const std::string& reg = "") {
  size_t n = 0;
  for (const sim::access& a : m.log()) {
    if (a.kind == kind && (reg.empty() || m.describe(a.address) == reg)) {
      ++n;
    }
  }
  return n;
}

}  // namespace drill_fixture

#endif
