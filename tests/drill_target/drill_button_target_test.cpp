// The key and encoder bindings on the simulated STM32G431, polled with
// pass times handed in directly.
#include <gtest/gtest.h>

#include <functional>

#include "drill_target/include/drill_button_target.h"
#include "drill_target/include/drill_encoder_target.h"
#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"

using namespace stm32g431;
using drill_fixture::count;
using board = sim::stm32_gpio::board;

namespace {

// These indices pick the pin both in the simulated board levels and in the two-bit fields of the
// GPIO registers, for example bits 22 and 23 of PUPDR for PA11.
constexpr unsigned kKey = 11;    // PA11
constexpr unsigned kLineA = 2;   // PB2
constexpr unsigned kLineB = 15;  // PC15

// The pins as the safe boot leaves them (GPIOA, B and F clocked), the key
// up and both encoder lines low.
void on_board(const std::function<void(sim::stm32g431&)>& body) {
  sim::isolated([&] {
    sim::stm32g431 chip;
    drill_fixture::safe_boot_pins();
    // The key is pulled high, which the tests read as released, and both encoder lines start low
    // so the first encoder sample is 0.
    chip.gpioa.set_board(kKey, board::pull_high);
    chip.gpiob.set_board(kLineA, board::drive_low);
    chip.gpioc.set_board(kLineB, board::drive_low);
    body(chip);
  });
}

bool input_without_pull(sim::stm32_gpio& port, unsigned pin) {
  // Input mode is 0 in MODER, and the PUPDR field at offset 0x0C, two bits per pin, must also be 0
  // for no pull.
  return port.mode(pin) == 0u && ((port.reg(0x0C) >> (2u * pin)) & 3u) == 0u;
}

TEST(DrillButtonTarget, InitNeedsTheGpioaClockAndOwnsPa11AsAnInputWithoutPull) {
  sim::isolated([] {
    sim::stm32g431 chip;
    chip.start_log();
    // Outside on_board the safe pins are not set up and GPIOA is unclocked, so init is refused
    // before any write and the later poll takes no sample.
    EXPECT_FALSE(drill_button_init(0));
    EXPECT_EQ(count(chip, sim::op::write), 0u);
    drill_button_poll(1000);
    EXPECT_EQ(drill_debug_button.samples, 0u);
  });
  on_board([](sim::stm32g431& chip) {
    ASSERT_TRUE(drill_button_init(0));
    EXPECT_TRUE(input_without_pull(chip.gpioa, kKey));
    EXPECT_EQ(drill_debug_button.available, 1u);
  });
}

TEST(DrillButtonTarget, APressAndReleaseBecomesOneToggleRequest) {
  on_board([](sim::stm32g431& chip) {
    // Starting 65536 us below the wrap, the count wraps about 65.5 ms in, during the 50 ms press
    // that begins at 30 ms.
    uint32_t now = 0xFFFF0000u;  // the microsecond count wraps on the way
    ASSERT_TRUE(drill_button_init(now));
    const auto run_ms = [&](uint32_t ms) {
      for (uint32_t i = 0; i < ms; ++i) {
        now += 1000u;
        drill_button_poll(now);
      }
    };
    run_ms(30);
    chip.gpioa.set_board(kKey, board::drive_low);
    run_ms(50);
    EXPECT_EQ(drill_debug_button.pressed, 1u);
    chip.gpioa.set_board(kKey, board::pull_high);
    run_ms(400);
    // The release counts only once it has been stable through its debounce, so 400 ms later the
    // click window is still open; by 500 ms it has closed and one toggle is decoded.
    EXPECT_EQ(drill_debug_button.events, 0u);  // the window is still open
    run_ms(100);
    EXPECT_EQ(drill_debug_button.events, 1u);
    EXPECT_EQ(drill_debug_button.last_command, 1u);  // toggle run
    // 30 + 50 + 400 + 100 polls, one per millisecond; the epoch ends at twice this count, two per
    // poll.
    EXPECT_EQ(drill_debug_button.samples, 580u);
    EXPECT_EQ(drill_debug_button.last_us, now);
    EXPECT_EQ(drill_debug_button.pressed, 0u);
    EXPECT_EQ(drill_debug_button.epoch, 2u * 580u);
  });
}

TEST(DrillButtonTarget, APullUpOnPa11GivesTheKeyUp) {
  on_board([](sim::stm32g431&) {
    ASSERT_TRUE(drill_button_init(0));
    drill_button_poll(1000);
    // Setting PA11's pull field to 01 (pull-up) after init makes the next poll give the key up: it
    // reports unavailable, leaves the epoch even and takes no further samples.
    mmio::modify(GPIOA->PUPDR, 3u << (2u * kKey), 1u << (2u * kKey));
    drill_button_poll(2000);
    EXPECT_EQ(drill_debug_button.available, 0u);
    EXPECT_EQ(drill_debug_button.epoch % 2u, 0u);
    drill_button_poll(3000);
    EXPECT_EQ(drill_debug_button.samples, 1u);
  });
}

TEST(DrillEncoderTarget, InitIsRefusedWithoutAWriteWhileTheLseRuns) {
  on_board([](sim::stm32g431& chip) {
    chip.rcc.at(0x90) |= RCC_BDCR_LSEON;
    chip.start_log();
    EXPECT_FALSE(drill_encoder_init(0));
    EXPECT_EQ(count(chip, sim::op::write), 0u);
    EXPECT_EQ(drill_debug_encoder.available, 0u);
  });
}

TEST(DrillEncoderTarget, FollowsQuadratureEdgesBothWays) {
  on_board([](sim::stm32g431& chip) {
    uint32_t now = 0;
    ASSERT_TRUE(drill_encoder_init(now));
    EXPECT_NE(chip.rcc.at(0x4C) & RCC_AHB2ENR_GPIOCEN, 0u);
    EXPECT_TRUE(input_without_pull(chip.gpiob, kLineA));
    EXPECT_TRUE(input_without_pull(chip.gpioc, kLineB));
    // A is bit 1 and B bit 0 of ab; each level is polled twice, 500 us apart, so every level costs
    // two samples.
    const auto level = [&](uint8_t ab) {
      chip.gpiob.set_board(kLineA, (ab & 2u) != 0u ? board::drive_high : board::drive_low);
      chip.gpioc.set_board(kLineB, (ab & 1u) != 0u ? board::drive_high : board::drive_low);
      now += 500u;
      drill_encoder_poll(now);
      now += 500u;
      drill_encoder_poll(now);
    };
    for (int turn = 0; turn < 3; ++turn) {
      // 1, 3, 2, 0 is four edges one way, so three turns give 12; 2, 3, 1 steps back three edges
      // to 9, and 15 levels at two polls each give 30 samples and 60 epoch steps.
      for (uint8_t ab : {1, 3, 2, 0}) {
        level(ab);
      }
    }
    EXPECT_EQ(drill_debug_encoder.edge_position, 12);
    for (uint8_t ab : {2, 3, 1}) {
      level(ab);
    }
    EXPECT_EQ(drill_debug_encoder.edge_position, 9);
    EXPECT_EQ(drill_debug_encoder.ab, 1u);
    EXPECT_EQ(drill_debug_encoder.samples, 30u);
    EXPECT_EQ(drill_debug_encoder.last_us, now);
    EXPECT_EQ(drill_debug_encoder.invalid_transitions, 0u);
    EXPECT_EQ(drill_debug_encoder.service_gaps, 0u);
    EXPECT_EQ(drill_debug_encoder.epoch, 60u);
  });
}

TEST(DrillEncoderTarget, OwnedPinsAreOnlyReCheckedAndAChangedPinGivesThemUp) {
  on_board([](sim::stm32g431& chip) {
    ASSERT_TRUE(drill_encoder_init(0));
    chip.start_log();
    // A second init with the pins still as it set them only re-checks them and writes nothing.
    EXPECT_TRUE(drill_encoder_init(10));
    EXPECT_EQ(count(chip, sim::op::write), 0u);
    // A clear mask of 0 and the value 2 in PC15's field add a pull-down, so the next init finds a
    // changed pin and gives the pins up; the poll after it takes no sample yet still moves the
    // epoch by two.
    mmio::modify(GPIOC->PUPDR, 0u, 2u << (2u * kLineB));
    EXPECT_FALSE(drill_encoder_init(20));
    drill_encoder_poll(30);
    EXPECT_EQ(drill_debug_encoder.available, 0u);
    EXPECT_EQ(drill_debug_encoder.samples, 0u);
    EXPECT_EQ(drill_debug_encoder.epoch, 2u);
    // Initialised again, it owns the pins anew.
    ASSERT_TRUE(drill_encoder_init(40));
    EXPECT_TRUE(input_without_pull(chip.gpioc, kLineB));
    EXPECT_EQ(drill_debug_encoder.available, 1u);
  });
}

}  // namespace
