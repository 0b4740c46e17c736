// The whole dust collector image on the simulated board (OLED and pressure
// sensor on the bit-banged bus, tachometer on PA1), shared by the image
// tests and the bus fault sweep.
#ifndef TESTS_VACUUM_TARGET_VACUUM_IMAGE_FIXTURE_H
#define TESTS_VACUUM_TARGET_VACUUM_IMAGE_FIXTURE_H

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "stm32_shared/include/fw_runtime.h"
#include "tools/sim/runner.h"
#include "tools/sim/vacuum_board.h"
#include "vacuum_target/src/vacuum_display.h"

extern "C" int vacuum_main(void);

namespace vacuum_fixture {

struct image {
  explicit image(const std::function<void(sim::vacuum_board&)>& before_boot = {}) {
    board.set_nominal_inputs();
    if (before_boot) {
      before_boot(board);
    }
    // The fan must never be powered: watch the power pad and the PWM after
    // every write that could change them (hooks see a write before it lands,
    // so the check looks at the state the previous write left).
    board.chip.add_hook([this](sim::access& access) {
      const bool port_or_timer =
          (access.address & 0xFFFFFC00u) == 0x50000000u || (access.address & 0xFFFFFC00u) == 0x40012C00u;
      if (access.kind != sim::op::write || !port_or_timer) {
        return;
      }
      const auto& a = board.chip.gpioa;
      if (a.level(vacuum_pins::FAN_POWER_EN_PIN) || a.level(vacuum_pins::FAN_POWER_REMAPPED_PIN) ||
          board.chip.tim1.channel1_high_fraction() != 0.0) {
        fan_powered = true;
      }
    });
    run.emplace(board.chip, [] {
      SystemInit();
      vacuum_main();
    });
  }
  void run_to_ms(uint32_t ms) { run->run_until(board.chip.ms(ms)); }

  // The frame the panel shows for this view, as the image's renderer draws it.
  static std::array<uint8_t, VD_FRAME_BYTES> frame_of(uint8_t level, bool fault) {
    vd_input in{};
    in.level = level;
    in.fault = fault;
    std::array<uint8_t, VD_FRAME_BYTES> f{};
    vd_view v;
    vd_render(&in, f.data(), &v);
    return f;
  }
  std::array<uint8_t, VD_FRAME_BYTES> shown() const {
    std::array<uint8_t, VD_FRAME_BYTES> f;
    std::copy(board.display.ram.begin(), board.display.ram.end(), f.begin());
    return f;
  }

  sim::vacuum_board board;
  bool fan_powered = false;
  std::optional<sim::runner> run;
};

}  // namespace vacuum_fixture

#endif
