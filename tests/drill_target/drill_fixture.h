// What the drill board tests share: the drill's safe set on the simulated
// STM32G431, the log filters that read write orders back, and the whole
// image on the simulated board.
#ifndef TESTS_DRILL_TARGET_DRILL_FIXTURE_H
#define TESTS_DRILL_TARGET_DRILL_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "drill_target/include/drill_board.h"
#include "drill_target/include/drill_clock.h"
#include "drill_target/include/drill_config_binding.h"
#include "drill_target/include/drill_pins.h"
#include "drill_target/include/drill_pwm_stage.h"
#include "drill_target/include/drill_safe_gpio.h"
#include "drill_target/include/drill_spi_transport.h"
#include "drill_target/include/drill_timebase.h"
#include "drill_target/include/drill_timing.h"
#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g431.h"
#include "tools/sim/isolated.h"
#include "tools/sim/runner.h"
#include "tools/sim/stm32g431_chip.h"

extern "C" int drill_main(void);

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

// Each of `pins` a push-pull output driven at `high`.
template <size_t N>
inline void expect_driven(sim::stm32g431& chip, const drill_pin (&pins)[N], bool high) {
  for (drill_pin p : pins) {
    const auto e = drill_pins::of(p);
    sim::stm32_gpio& port = chip.gpio(static_cast<char>('A' + static_cast<int>(e.gpio)));
    EXPECT_TRUE(port.drives(e.number) && port.level(e.number) == high) << "pin " << static_cast<int>(p);
  }
}

// Every pin of the safe set in its safe level, driven as a push-pull output.
inline void expect_pins_safe(sim::stm32g431& chip) {
  expect_driven(chip, drill_pins::safe_low, false);
  expect_driven(chip, drill_pins::safe_high, true);
}

inline uint32_t now_us() {
  uint32_t t = 0;
  if (!drill_timebase_get(&t)) {
    throw std::runtime_error("timebase unreadable");
  }
  return t;
}

// The board brought up with the SPI transport and the gate driver
// programmed and ready: where every sampling step starts.
inline void configure_driver(sim::machine& chip) {
  bring_up(true);
  if (!drill_spi_init(now_us()) || !drill_config_bench_begin(now_us(), true)) {
    throw std::runtime_error("configuration refused");
  }
  for (int pass = 0; pass < 20000 && drill_config.state != DC_READY && drill_config.state != DC_FAILED; ++pass) {
    const uint32_t t = now_us();
    drill_spi_poll(t);
    drill_config_service(t);
    chip.busy(chip.us(drill_config.state == DC_SLEEP || drill_config.state == DC_WAKE ? 50 : 1));
  }
  if (!dc_feedback_ready(&drill_config)) {
    throw std::runtime_error("configuration not ready");
  }
}

// A fresh board (a process of its own) with the gate driver configured.
inline void on_board(const std::function<void(sim::stm32g431&)>& body) {
  sim::isolated([&] {
    sim::stm32g431 chip;
    configure_driver(chip);
    body(chip);
  });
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

// The board with the image on it: the reset handler's SystemInit, then
// main (built for the host as drill_main).
struct drill_board {
  explicit drill_board(const sim::stm32g431::options& o = {})
      : chip(o), run(chip, [] {
          SystemInit();
          drill_main();
        }) {}

  void run_ms(uint32_t ms) { run.run_for(chip.ms(ms)); }

  // What the bench does: halt between two passes (outside a timing window)
  // and start a configuration run; the image's own loop carries it on.
  bool bench_begin_config() {
    while (drill_debug_timing.epoch % 2u != 0u) {
      run.run_for(chip.us(1));
    }
    uint32_t now = 0;
    return drill_timebase_get(&now) && drill_config_bench_begin(now, true);
  }

  sim::stm32g431 chip;
  sim::runner run;
};

}  // namespace drill_fixture

#endif
