// The PCA9956B chip model's register behaviour, through its whole-transaction
// calls.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "tools/models/pca9956b_chip.h"

namespace {

using model::pca9956b_chip;

class Pca9956bChip : public ::testing::Test {
 protected:
  void SetUp() override {
    c.address = 0x15;
    c.reset();
  }
  pca9956b_chip c{};
  bool write(std::vector<uint8_t> bytes) { return c.write(bytes.data(), bytes.size()); }
  uint8_t read(uint8_t reg) {
    uint8_t v = 0xEE;
    EXPECT_TRUE(c.read(reg, &v));
    return v;
  }
};

TEST_F(Pca9956bChip, ResetValuesAndTheResetPin) {
  EXPECT_EQ(read(0x00), 0x11);  // SLEEP and ALLCALL; the read's control byte cleared the increment flag
  EXPECT_TRUE(c.sleeping());
  EXPECT_EQ(read(0x01), 0x05);
  EXPECT_EQ(read(0x02), 0xAA);
  EXPECT_EQ(read(0x08), 0xFF);
  ASSERT_TRUE(write({0x0A, 0x40}));
  c.set_reset_pin(false);
  uint8_t v;
  EXPECT_FALSE(c.read(0x0A, &v));  // no acknowledge while held
  EXPECT_FALSE(write({0x0A, 1}));
  c.set_reset_pin(true);
  EXPECT_EQ(read(0x0A), 0);
  EXPECT_TRUE(c.sleeping());
  c.set_fault(3, 2);  // the error flags stand for the LEDs: a reset keeps them
  c.set_reset_pin(false);
  c.set_reset_pin(true);
  EXPECT_EQ(read(0x41), 0x80);
  c.reset();
  EXPECT_EQ(read(0x41), 0);
}

TEST_F(Pca9956bChip, AutoIncrementFanOutAndReadOnlyRegisters) {
  // Without the flag every byte goes to the one register.
  ASSERT_TRUE(write({0x0A, 1, 2, 3}));
  EXPECT_EQ(c.pwm(0), 3);
  EXPECT_EQ(c.pwm(1), 0);
  // With it, MODE1 AI1:AI0 = 01 runs over PWM0..PWM23 and rolls over.
  ASSERT_TRUE(write({0x00, 0x20}));
  std::vector<uint8_t> burst{0x8A};
  for (uint8_t n = 0; n < 25; ++n) {
    burst.push_back(static_cast<uint8_t>(n + 1));
  }
  ASSERT_TRUE(write(burst));
  EXPECT_EQ(c.pwm(0), 25);
  EXPECT_EQ(c.pwm(23), 24);
  // AI1:AI0 = 10 runs MODE1..IREF23 and reads the same way.
  ASSERT_TRUE(write({0x00, 0x40}));
  ASSERT_TRUE(write({0xB8, 0x77, 0x66, 0x40}));  // IREF22, IREF23, then MODE1 again
  EXPECT_EQ(c.iref(22), 0x77);
  EXPECT_EQ(c.iref(23), 0x66);
  EXPECT_EQ(c.regs[0x00] & 0x7F, 0x40);
  ASSERT_TRUE(write({0x3F, 0x12}));
  ASSERT_TRUE(write({0x40, 0x34}));
  for (size_t n = 0; n < 24; ++n) {
    EXPECT_EQ(c.pwm(n), 0x12);
    EXPECT_EQ(c.iref(n), 0x34);
  }
  EXPECT_EQ(read(0x3F), 0);
  EXPECT_EQ(read(0x40), 0);
  ASSERT_TRUE(write({0x41, 0xFF}));
  EXPECT_EQ(read(0x41), 0);
}

TEST_F(Pca9956bChip, Mode2AndErrorFlagsFollowTheFaultTable) {
  ASSERT_TRUE(write({0x01, 0xFF}));
  EXPECT_EQ(read(0x01), 0xFD);  // (v & 0xF8) | 0x05
  ASSERT_TRUE(write({0x01, 0x00}));
  c.set_fault(0, 1);
  c.set_fault(5, 2);
  c.set_fault(23, 3);
  EXPECT_EQ(read(0x01), 0x45);
  EXPECT_EQ(read(0x41), 0x01);
  EXPECT_EQ(read(0x42), 0x08);
  EXPECT_EQ(read(0x46), 0xC0);
  c.overtemperature = true;
  EXPECT_EQ(read(0x01), 0xC5);
}

TEST_F(Pca9956bChip, WakeRuleAndLitOutputs) {
  c.timed = true;
  c.now_us = 1000;
  ASSERT_TRUE(write({0x00, 0x00}));
  EXPECT_FALSE(c.sleeping());
  c.now_us = 1400;
  EXPECT_EQ(read(0x00), 0x00);  // reading MODE1 back is allowed
  EXPECT_EQ(c.violation, nullptr);
  c.now_us = 1499;
  write({0x02, 0x00});
  EXPECT_NE(c.violation, nullptr);

  pca9956b_chip d{};
  d.reset();
  d.timed = true;
  ASSERT_TRUE(d.write(std::vector<uint8_t>{0x00, 0x00}.data(), 2));
  d.now_us = 500;
  ASSERT_TRUE(d.write(std::vector<uint8_t>{0x0A, 0x80}.data(), 2));  // PWM0, LEDOUT0 at its reset 0xAA
  EXPECT_EQ(d.violation, nullptr);
  EXPECT_TRUE(d.check_dark(true));  // IREF0 still 0
  ASSERT_TRUE(d.write(std::vector<uint8_t>{0x22, 0x10}.data(), 2));
  EXPECT_TRUE(d.check_dark(false));  // blanked by output enable
  EXPECT_TRUE(d.lit(0, true));
  EXPECT_FALSE(d.lit(1, true));
  EXPECT_FALSE(d.check_dark(true));
  EXPECT_STREQ(d.violation, "an output lit");
}

}  // namespace
