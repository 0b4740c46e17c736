/*
 * Checks that each board input is reported usable only while its pin, port clock and related
 * settings stay as the board sets them up, and that an unusable input reads as open or not
 * pressed. input_bench leaves the pins as safe boot would, a case's setup then drives board levels
 * or breaks one setting, and the snapshot is compared field by field. The infrared input on PC15
 * must also pass lamp_board_ir_init and stay high for 10 ms before a hand is reported.
 */
#include <gtest/gtest.h>

#include <functional>

#include "lamp_target/include/lamp_board_inputs.h"
#include "stm32_shared/include/stm32g030.h"
#include "tools/sim/stm32g030_chip.h"

using namespace stm32g030;

namespace {

using board = sim::stm32_gpio::board;

// Only this pin's 2-bit fields in MODER and PUPDR change.
void input(gpio_regs* port, uint32_t pin, uint32_t pull) {
  mmio::modify(port->MODER, gpio_field2_Msk(pin), gpio_field2(pin, GPIO_MODE_INPUT));
  mmio::modify(port->PUPDR, gpio_field2_Msk(pin), gpio_field2(pin, pull));
}

// The input pins as the image's safe boot leaves them (PB1, PB2 and PA8
// stay analog without pull from reset), with every input at rest.
struct input_bench {
  // Members are built before this body runs, so these writes reach the fresh simulated chip; at
  // rest no input is active.
  input_bench() {
    mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOAEN | RCC_IOPENR_GPIOBEN | RCC_IOPENR_GPIOCEN);
    mmio::set_bits(RCC->APBENR2, RCC_APBENR2_SYSCFGEN);
    input(GPIOA, 0, GPIO_PULL_DOWN);
    input(GPIOA, 12, GPIO_PULL_DOWN);
    input(GPIOB, 0, GPIO_PULL_UP);
  }
  sim::stm32g030 chip;
};

struct input_case {
  const char* what;
  std::function<void(sim::stm32g030&)> setup;
  bool thermal, interlock, key;  // usable
  // Expected readings; an input marked unusable must read as not closed or pressed.
  bool thermal_closed, interlock_closed, key_pressed;
};

TEST(LampBoardInputs, AnInputCountsOnlyWhileItsPinIsConfiguredAsTheBoardSetsItUp) {
  // Drives each input against its pull: PA0 and PA12 high over their pull-downs, PB0 low over its
  // pull-up.
  const auto active = [](sim::stm32g030& c) {
    c.gpioa.set_board(0, board::drive_high);
    c.gpioa.set_board(12, board::drive_high);
    c.gpiob.set_board(0, board::drive_low);
  };
  const input_case cases[] = {
      {"at rest", [](sim::stm32g030&) {}, true, true, true, false, false, false},
      {"all active", active, true, true, true, true, true, true},
      {"PA12 remapped",
       [&](sim::stm32g030& c) {
         active(c);
         // The remap costs only the thermal input; the interlock and key still read active.
         mmio::set_bits(SYSCFG->CFGR1, SYSCFG_CFGR1_PA12_RMP);
       },
       false, true, true, false, true, true},
      {"SYSCFG clock off",
       [&](sim::stm32g030& c) {
         active(c);
         mmio::clear_bits(RCC->APBENR2, RCC_APBENR2_SYSCFGEN);
       },
       false, true, true, false, true, true},
      {"PB1 an output",
       [&](sim::stm32g030& c) {
         active(c);
         // PB1 and PA8 must keep the mode and pull safe boot left, or the key becomes unusable
         // even though PB0 is still driven.
         mmio::modify(GPIOB->MODER, gpio_field2_Msk(1), gpio_field2(1, GPIO_MODE_OUTPUT));
       },
       true, true, false, true, true, false},
      {"PA8 with a pull",
       [&](sim::stm32g030& c) {
         active(c);
         mmio::modify(GPIOA->PUPDR, gpio_field2_Msk(8), gpio_field2(8, GPIO_PULL_UP));
       },
       true, true, false, true, true, false},
      {"PA0 pulled up",
       [&](sim::stm32g030& c) {
         active(c);
         // Swapping PA0's pull-down for a pull-up takes away the interlock.
         input(GPIOA, 0, GPIO_PULL_UP);
       },
       true, false, true, true, false, true},
      {"GPIOB clock off",
       [&](sim::stm32g030& c) {
         active(c);
         mmio::clear_bits(RCC->IOPENR, RCC_IOPENR_GPIOBEN);
       },
       true, true, false, true, true, false},
      {"GPIOA clock off",
       [&](sim::stm32g030& c) {
         active(c);
         // With the GPIOA clock off every input is unusable, the key included.
         mmio::clear_bits(RCC->IOPENR, RCC_IOPENR_GPIOAEN);
       },
       false, false, false, false, false, false},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE(c.what);
    input_bench b;
    c.setup(b.chip);
    const lamp_board_input_snapshot s = lamp_board_inputs_read(0);
    EXPECT_EQ(s.thermal_gpio_available, c.thermal);
    EXPECT_EQ(s.interlock_gpio_available, c.interlock);
    EXPECT_EQ(s.key_gpio_available, c.key);
    EXPECT_EQ(s.thermal_contact_closed, c.thermal_closed);
    EXPECT_EQ(s.hardware_interlock_closed, c.interlock_closed);
    EXPECT_EQ(s.user_key_pressed, c.key_pressed);
    // Only the interlock reaches the guard; health is never reported.
    EXPECT_EQ(s.guard_inputs.hardware_interlock_ok, c.interlock_closed);
    EXPECT_FALSE(s.guard_inputs.temperature_ok || s.guard_inputs.supply_ok || s.guard_inputs.led_driver_ok);
  }
}

// PC15 high from the first sample, sampled every ms; returns the first time a
// hand is reported, or 0 for none within 30 ms.
uint32_t hand_after(sim::stm32g030& chip) {
  // High before the first read at 1 ms, so t - 1 is how long the pin was high when a hand was
  // first reported.
  chip.gpioc.set_board(15, board::drive_high);
  for (uint32_t t = 1; t <= 30; ++t) {
    const lamp_board_input_snapshot s = lamp_board_inputs_read(t);
    if (s.guard_inputs.infrared_hand_present) {
      // A reported hand comes only with PC15 usable and read high.
      EXPECT_TRUE(s.infrared_gpio_available && s.infrared_raw_high);
      return t - 1;
    }
  }
  return 0;
}

TEST(LampBoardInputs, TheInfraredInputNeedsPc15AsSetUpAndTheLseOff) {
  {
    input_bench b;
    // Init leaves PC15 a floating input, and a hand is reported after 10 ms high, at the read at
    // 11 ms.
    ASSERT_TRUE(lamp_board_ir_init());
    EXPECT_EQ(b.chip.gpioc.mode(15), GPIO_MODE_INPUT);
    EXPECT_EQ(b.chip.gpioc.pull(15), GPIO_PULL_NONE);
    EXPECT_EQ(hand_after(b.chip), 10u);
  }
  struct refusal {
    const char* what;
    std::function<void(sim::stm32g030&)> before_init;
    std::function<void(sim::stm32g030&)> after_init;
    bool init_ok;
  };
  const auto none = [](sim::stm32g030&) {};
  const refusal refusals[] = {
      {"LSE on", [](sim::stm32g030& c) { c.rcc.at(0x5C) = RCC_BDCR_LSEON; }, none, false},
      {"LSE bypassed", [](sim::stm32g030& c) { c.rcc.at(0x5C) = RCC_BDCR_LSEBYP; }, none, false},
      {"PC15 locked", [](sim::stm32g030& c) { c.gpioc.lock(1u << 15); }, none, false},
      {"LSE ready after init", none, [](sim::stm32g030& c) { c.rcc.at(0x5C) = RCC_BDCR_LSERDY; }, true},
      {"PC15 given a pull-up after init", none,
       [](sim::stm32g030&) { mmio::modify(GPIOC->PUPDR, gpio_field2_Msk(15), gpio_field2(15, GPIO_PULL_UP)); }, true},
      {"PC15 given an alternate function number", none,
       [](sim::stm32g030&) { mmio::write(GPIOC->AFRH, gpio_afr(15, 1)); }, true},
      {"GPIOC clock off after init", none, [](sim::stm32g030&) { mmio::clear_bits(RCC->IOPENR, RCC_IOPENR_GPIOCEN); },
       true},
  };
  // Faults before init make it fail; faults after a successful init must still block any report.
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    input_bench b;
    r.before_init(b.chip);
    EXPECT_EQ(lamp_board_ir_init(), r.init_ok);
    r.after_init(b.chip);
    EXPECT_EQ(hand_after(b.chip), 0u);
    // At 31 ms, past hand_after's last read, PC15 must still count as unusable.
    EXPECT_FALSE(lamp_board_inputs_read(31).infrared_gpio_available);
  }
}

}  // namespace
