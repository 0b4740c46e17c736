// The configuration run on the drill board: the engine bound to the SPI
// transport and the pins, against the DRV8316 on the simulated SPI2.
#include "drill_target/include/drill_config_binding.h"

#include <gtest/gtest.h>

#include <functional>

#include "drill_target/include/drill_spi_transport.h"
#include "tests/drill_target/drill_fixture.h"
#include "tools/models/drv8316_model.h"
#include "tools/sim/isolated.h"

using namespace stm32g431;

namespace {

uint32_t now() {
  uint32_t t = 0;
  EXPECT_TRUE(drill_timebase_get(&t));
  return t;
}

// A fresh board (a process of its own) with the transport up.
void on_board(const std::function<void(sim::stm32g431&)>& body) {
  sim::isolated([&] {
    sim::stm32g431 chip;
    drill_fixture::bring_up(true);
    ASSERT_TRUE(drill_spi_init(now()));
    body(chip);
  });
}

// The foreground's share of a pass, back to back, until the run settles.
void service_until_settled(sim::stm32g431& chip) {
  for (int pass = 0; pass < 20000 && drill_config.state != DC_READY && drill_config.state != DC_FAILED; ++pass) {
    const uint32_t t = now();
    drill_spi_poll(t);
    drill_config_service(t);
    // Sleep and wake need no tight passes; the transactions do.
    chip.busy(chip.us(drill_config.state == DC_SLEEP || drill_config.state == DC_WAKE ? 50 : 1));
  }
}

// The gate driver asleep, the PWM outputs blanked, the failure latched.
void expect_failed_safe(sim::stm32g431& chip, const std::string& what) {
  EXPECT_EQ(drill_config.state, DC_FAILED) << what;
  EXPECT_TRUE(drill_spi_failed()) << what;
  EXPECT_FALSE(chip.gpiof.level(1)) << what;
  EXPECT_FALSE(chip.drv.awake()) << what;
  EXPECT_TRUE(chip.gpioa.level(12)) << what;
  EXPECT_EQ(chip.tim1.at(0x20), 0u) << what;
  EXPECT_EQ(chip.tim1.at(0x44) & (1u << 15), 0u) << what;
  EXPECT_FALSE(dc_feedback_ready(&drill_config)) << what;
  const uint32_t t = now();
  drill_config_service(t + 10);  // stays failed
  EXPECT_EQ(drill_config.state, DC_FAILED) << what;
  EXPECT_FALSE(drill_config_bench_begin(t + 20, true)) << what;
}

TEST(DrillConfigBinding, TheBenchRunProgrammesTheDriverOnTheBoardAndStaysReady) {
  on_board([](sim::stm32g431& chip) {
    EXPECT_FALSE(drill_config_bench_begin(now(), false));
    EXPECT_EQ(drill_config.state, DC_IDLE);
    ASSERT_TRUE(drill_config_bench_begin(now(), true));
    EXPECT_EQ(chip.gpioa.mode(6), 0u);  // nFAULT a plain input
    EXPECT_EQ(chip.gpioa.pull(6), 0u);
    service_until_settled(chip);
    ASSERT_EQ(drill_config.state, DC_READY) << "error " << drill_config.error;
    EXPECT_TRUE(dc_feedback_ready(&drill_config));
    EXPECT_TRUE(chip.drv.awake());
    for (const auto& r : model::drv8316_model::kConfiguredRegisters) {
      EXPECT_EQ(chip.drv.chip.regs[r[0]], r[1]) << "register " << int{r[0]};
    }
    EXPECT_EQ(chip.drv.chip.transfers, 22);
    EXPECT_EQ(chip.drv.ignored_words(), 0u);
    EXPECT_EQ(chip.drv.chip.parity_errors, 0);
    chip.drv.set_fault(true);
    drill_config_service(now());
    EXPECT_EQ(drill_config.error, DC_STATUS);
    expect_failed_safe(chip, "nFAULT while ready");
  });
}

TEST(DrillConfigBinding, AFaultAtEverySpiWordEndsAsleepBlankedAndLatched) {
  for (uint32_t word = 0; word < 22; ++word) {
    // A bad reply: the engine stops the run.
    on_board([&](sim::stm32g431& chip) {
      chip.drv.chip.reply_at = static_cast<int>(word);
      chip.drv.chip.reply_value = 0x0404;
      ASSERT_TRUE(drill_config_bench_begin(now(), true));
      service_until_settled(chip);
      EXPECT_EQ(drill_config.error, DC_STATUS);
      expect_failed_safe(chip, "reply of word " + std::to_string(word));
    });
    // A link error while the word shifts: the transport fails first.
    on_board([&](sim::stm32g431& chip) {
      chip.add_hook([&chip, word](sim::access& a) {
        if (a.kind == sim::op::write && chip.describe(a.address) == "SPI2.DR" && chip.spi2.words_sent() == word) {
          chip.spi2.inject_errors(0x40);  // OVR
        }
      });
      ASSERT_TRUE(drill_config_bench_begin(now(), true));
      service_until_settled(chip);
      EXPECT_EQ(drill_config.error, DC_INTERLOCK);
      EXPECT_EQ(chip.drv.chip.transfers, static_cast<int>(word));  // the word in flight is dropped with SPI2
      expect_failed_safe(chip, "link error at word " + std::to_string(word));
    });
  }
}

TEST(DrillConfigBinding, NFaultLowWhileWakingFailsTheRunAtTheEndOfTheWake) {
  on_board([](sim::stm32g431& chip) {
    chip.drv.set_fault(true);
    const uint32_t t0 = now();
    ASSERT_TRUE(drill_config_bench_begin(t0, true));
    service_until_settled(chip);
    EXPECT_EQ(drill_config.error, DC_STATUS);
    EXPECT_GE(drill_config.last - t0, 3000u);
    EXPECT_EQ(chip.spi2.words_sent(), 0u);
    expect_failed_safe(chip, "nFAULT while waking");
  });
  on_board([](sim::stm32g431&) {
    drill_spi_abort();
    EXPECT_FALSE(drill_config_bench_begin(now(), true));  // no transport
    EXPECT_EQ(drill_config.state, DC_IDLE);
  });
}

}  // namespace
