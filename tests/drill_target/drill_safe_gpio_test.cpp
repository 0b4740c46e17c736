// Safe GPIO sets on the simulated STM32G431: a refused set writes nothing,
// the levels are latched before any pin becomes an output, and within a pin
// the mode is written last.
#include "drill_target/include/drill_safe_gpio.h"

#include <gtest/gtest.h>

#include "tests/drill_target/drill_fixture.h"

using namespace stm32g431;
using drill_fixture::safe_set;
using drill_fixture::writes;

namespace {

class DrillSafeGpio : public ::testing::Test {
 protected:
  void SetUp() override {
    mmio::set_bits(RCC->AHB2ENR, 0x23u);
    chip.start_log();
  }
  sim::stm32g431 chip;
};

using op_fn = bool (*)(const drill_safe_gpio_set*);
constexpr op_fn kOps[] = {drill_safe_gpio_validate, drill_safe_gpio_preload, drill_safe_gpio_configure_outputs};

TEST_F(DrillSafeGpio, AnIncompleteOrInconsistentSetIsRefusedByAllThreeWithoutAnAccess) {
  struct broken {
    const char* what;
    void (*spoil)(drill_safe_gpio_port&);
  };
  const broken cases[] = {
      {"moder", [](drill_safe_gpio_port& p) { p.moder = nullptr; }},
      {"otyper", [](drill_safe_gpio_port& p) { p.otyper = nullptr; }},
      {"ospeedr", [](drill_safe_gpio_port& p) { p.ospeedr = nullptr; }},
      {"pupdr", [](drill_safe_gpio_port& p) { p.pupdr = nullptr; }},
      {"bsrr", [](drill_safe_gpio_port& p) { p.bsrr = nullptr; }},
      {"high pin not an output", [](drill_safe_gpio_port& p) { p.high_mask = 0x0004; }},
  };
  for (const broken& c : cases) {
    for (unsigned entry = 0; entry < DRILL_SAFE_GPIO_PORTS; ++entry) {
      drill_safe_gpio_set set = safe_set();
      c.spoil(set.port[entry]);
      for (op_fn op : kOps) {
        EXPECT_FALSE(op(&set)) << c.what << " in entry " << entry;
      }
    }
  }
  for (op_fn op : kOps) {
    EXPECT_FALSE(op(nullptr));
  }
  EXPECT_TRUE(chip.log().empty());
}

TEST_F(DrillSafeGpio, LevelsArePreloadedThenEachPinTakesTypeSpeedPullAndLastItsMode) {
  const drill_safe_gpio_set set = safe_set();
  ASSERT_TRUE(drill_safe_gpio_validate(&set));
  EXPECT_TRUE(chip.log().empty());
  ASSERT_TRUE(drill_safe_gpio_preload(&set));
  EXPECT_EQ(writes(chip),
            (std::vector<std::string>{"GPIOA.BSRR=0x07A01000", "GPIOB.BSRR=0x00030000", "GPIOF.BSRR=0x00020000"}));
  chip.clear_log();
  ASSERT_TRUE(drill_safe_gpio_configure_outputs(&set));

  // Per pin, in rising order within each port: OTYPER, OSPEEDR, PUPDR, MODER.
  const std::vector<std::pair<char, unsigned>> pins = {{'A', 5},  {'A', 7}, {'A', 8}, {'A', 9}, {'A', 10},
                                                       {'A', 12}, {'B', 0}, {'B', 1}, {'F', 1}};
  const std::vector<std::string> w = writes(chip);
  ASSERT_EQ(w.size(), 4u * pins.size());
  const char* const order[] = {".OTYPER=", ".OSPEEDR=", ".PUPDR=", ".MODER="};
  for (size_t i = 0; i < w.size(); ++i) {
    const std::string want = std::string("GPIO") + pins[i / 4].first + order[i % 4];
    EXPECT_EQ(w[i].compare(0, want.size(), want), 0) << "write " << i << ": " << w[i];
  }

  // Each pin left its reset mode only with its safe level already latched.
  for (const auto& pin : pins) {
    sim::stm32_gpio& port = chip.gpio(pin.first);
    EXPECT_TRUE(port.drives(pin.second));
    EXPECT_EQ(port.level(pin.second), pin.first == 'A' && pin.second == 12) << pin.first << pin.second;
    EXPECT_EQ((port.reg(0x08) >> (2 * pin.second)) & 3u, 0u);  // low speed
    EXPECT_EQ(port.pull(pin.second), 0u);
  }
  // Every other pin keeps its reset configuration.
  EXPECT_EQ(chip.gpioa.reg(0x00) | 0x033FCC00u, 0xABFFFFFFu | 0x033FCC00u);
  EXPECT_EQ(chip.gpioa.reg(0x0C), 0x64000000u);  // the debug pins keep their pulls
  EXPECT_EQ(chip.gpiob.reg(0x00) | 0xFu, 0xFFFFFEBFu | 0xFu);
  EXPECT_EQ(chip.gpiob.reg(0x0C), 0x100u);
}

TEST_F(DrillSafeGpio, AnEntryWithoutOutputsPassesAndLeavesItsPortAlone) {
  drill_safe_gpio_set set = safe_set();
  set.port[1].output_mask = 0;
  set.port[1].high_mask = 0;
  ASSERT_TRUE(drill_safe_gpio_preload(&set));
  ASSERT_TRUE(drill_safe_gpio_configure_outputs(&set));
  EXPECT_EQ(drill_fixture::writes(chip, "GPIOB"), std::vector<std::string>{"GPIOB.BSRR=0x00000000"});
  EXPECT_EQ(chip.gpiob.reg(0x00), 0xFFFFFEBFu);
}

}  // namespace
