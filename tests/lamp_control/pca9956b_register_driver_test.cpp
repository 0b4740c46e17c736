/*
 * Runs the PCA9956B register driver against a model bus that logs every pin read and register
 * write as a text line, and compares those logs with expected programmes. The fixture rebuilds the
 * model and its io for each case. It also fills distinct current and PWM buffers, and ready()
 * applies init and then the current profile before clearing the log, so a test sees only the
 * traffic of the call under test. Only after both steps does pca9956b_is_ready hold and PWM writes
 * go out.
 */
#include "lamp_control/pca9956b_register_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tools/models/chip_log_lines.h"
#include "tools/models/pca9956b_model.h"

namespace {

using Lines = std::vector<std::string>;
// Six is the most chips init accepts, since seven is refused below; tests with fewer chips take
// the first ones, so chip 0 is 0x15 and chip 1 is 0x19.
constexpr uint8_t kAddresses[6] = {0x15, 0x19, 0x65, 0x20, 0x21, 0x22};

// The programme that sets one chip to individual PWM at zero PWM and current.
Lines init_writes(const char* a) {
  // Each line reads chip, register, value in hex. Registers 02 to 07 are six registers of four
  // 2-bit fields, so writing aa to each gives all 24 LEDs code 2, and register 00 gets 20 last.
  const std::string w = std::string("w ") + a + " ";
  return {w + "00 00", w + "01 00", w + "02 00", w + "03 00", w + "04 00", w + "05 00",
          w + "06 00", w + "07 00", w + "3f 00", w + "40 00", w + "02 aa", w + "03 aa",
          w + "04 aa", w + "05 aa", w + "06 aa", w + "07 aa", w + "00 20"};
}

// The programme a latched fault leaves on a chip: the same registers zeroed as in init, with no aa
// written, so every LED code stays 0.
Lines dark_writes(const char* a) {
  const std::string w = std::string("w ") + a + " ";
  return {w + "00 00", w + "02 00", w + "03 00", w + "04 00", w + "05 00",
          w + "06 00", w + "07 00", w + "3f 00", w + "40 00", w + "01 00"};
}

class Pca9956bRegisterDriver : public ::testing::Test {
 public:
  model::pca9956b_bus bus;
  pca9956b_io io{};
  pca9956b_driver d{};
  // Room for six chips of 24 LEDs; 0x40 + index makes a value that lands on the wrong chip or LED
  // show up.
  uint8_t iref[6 * 24]{};
  uint8_t pwm[24]{};
  // Index of the chip whose PWM RefusalsAndLatches writes; 1 is the last of two chips.
  uint8_t pwm_chip = 1;

  void SetUp() override { reset(2); }

  void reset(size_t chips) {
    bus.reset(kAddresses, chips);
    io = bus.io();
    for (size_t i = 0; i < sizeof iref; ++i) {
      iref[i] = static_cast<uint8_t>(0x40u + i);
    }
    for (size_t i = 0; i < sizeof pwm; ++i) {
      pwm[i] = static_cast<uint8_t>(0x80u + i);
    }
  }

  // Passes 24 bytes per chip, the only profile length accepted; a failed ASSERT here returns from
  // this helper only.
  void ready(size_t chips) {
    ASSERT_TRUE(pca9956b_init(&d, &io, kAddresses, chips));
    ASSERT_TRUE(pca9956b_apply_current_profile(&d, iref, 24 * chips));
    bus.log.clear();
  }
};

TEST_F(Pca9956bRegisterDriver, InitRefusesBadArgumentsWithoutALatch) {
  const uint8_t repeated[2] = {0x15, 0x15};
  const uint8_t low[2] = {0x15, 0x07};
  const uint8_t high[2] = {0x78, 0x15};
  const uint8_t edge[2] = {0x08, 0x77};
  const struct {
    const char* name;
    const uint8_t* addresses;
    size_t count;
    std::function<void(pca9956b_io&)> edit;
    bool accepted;
  } cases[] = {
      {"no chip", kAddresses, 0, [](auto&) {}, false},
      {"seven chips", kAddresses, 7, [](auto&) {}, false},
      {"repeated address", repeated, 2, [](auto&) {}, false},
      {"address 0x07", low, 2, [](auto&) {}, false},
      {"address 0x78", high, 2, [](auto&) {}, false},
      {"no addresses", nullptr, 2, [](auto&) {}, false},
      {"no write", kAddresses, 2, [](auto& i) { i.write_transaction = nullptr; }, false},
      {"no oe read", kAddresses, 2, [](auto& i) { i.oe_n_is_high = nullptr; }, false},
      {"no rail read", kAddresses, 2, [](auto& i) { i.led_rail_is_disabled = nullptr; }, false},
      {"no force off", kAddresses, 2, [](auto& i) { i.force_outputs_off = nullptr; }, false},
      {"0x08 and 0x77", edge, 2, [](auto&) {}, true},
  };
  for (const auto& c : cases) {
    reset(2);
    // Only the accepted case moves the model chips to 0x08 and 0x77, so init finds chips at those
    // addresses.
    bus.chips[0].address = c.addresses == edge ? 0x08 : bus.chips[0].address;
    bus.chips[1].address = c.addresses == edge ? 0x77 : bus.chips[1].address;
    pca9956b_io edited = io;
    c.edit(edited);
    d.fault_latched = true;  // cleared first
    EXPECT_EQ(pca9956b_init(&d, &edited, c.addresses, c.count), c.accepted) << c.name;
    EXPECT_FALSE(d.fault_latched) << c.name;
    if (!c.accepted) {
      // A refusal comes before any traffic, pin reads included.
      EXPECT_EQ(bus.log.count, 0u) << c.name;
      EXPECT_EQ(d.chip_count, 0u) << c.name;
    }
  }
  EXPECT_FALSE(pca9956b_init(&d, nullptr, kAddresses, 1));
  EXPECT_FALSE(pca9956b_init(nullptr, &io, kAddresses, 1));
}

TEST_F(Pca9956bRegisterDriver, InitSetsEveryChipToIndividualPwmAtZero) {
  bus.chips[1].regs[0x0A + 5] = 0x33;  // left over from an earlier owner
  bus.chips[1].regs[0x22 + 5] = 0x44;
  ASSERT_TRUE(pca9956b_init(&d, &io, kAddresses, 2));
  // The pins are read once, then each chip is written in address order.
  Lines expected{"oe_n_is_high=1", "rail_is_disabled=1"};
  for (const char* a : {"15", "19"}) {
    const Lines chip = init_writes(a);
    expected.insert(expected.end(), chip.begin(), chip.end());
  }
  EXPECT_EQ(model::lines(bus.log), expected);
  for (const auto& chip : {bus.chips[0], bus.chips[1]}) {
    EXPECT_EQ(chip.regs[0x00] & 0x7Fu, 0x20u);
    for (size_t n = 0; n < 24; ++n) {
      EXPECT_EQ(chip.ledout_code(n), 2u) << n;
      EXPECT_EQ(chip.pwm(n) | chip.iref(n), 0u) << n;
    }
  }
  EXPECT_TRUE(d.initialized);
  // Init alone is not ready, because the current profile is still to come.
  EXPECT_FALSE(pca9956b_is_ready(&d));
}

TEST_F(Pca9956bRegisterDriver, OutputsNotBlankedAtInitForceOffBeforeAnyWrite) {
  // With OE low at init, no init write goes out: the driver forces outputs off and confirms OE and
  // the rail before writing each chip dark.
  bus.oe_n_high = false;
  EXPECT_FALSE(pca9956b_init(&d, &io, kAddresses, 2));
  Lines expected{"oe_n_is_high=0", "force_outputs_off=1", "oe_n_is_high=1", "rail_is_disabled=1"};
  for (const char* a : {"15", "19"}) {
    const Lines chip = dark_writes(a);
    expected.insert(expected.end(), chip.begin(), chip.end());
  }
  EXPECT_EQ(model::lines(bus.log), expected);
  EXPECT_TRUE(d.fault_latched);
  EXPECT_FALSE(d.initialized);
}

TEST_F(Pca9956bRegisterDriver, DarkWritesOnlyOnceTheForceOffIsConfirmed) {
  const struct {
    const char* name;
    std::function<void(model::pca9956b_bus&)> fault;
  } cases[] = {
      {"force off fails", [](auto& m) { m.force_off_fails = true; }},
      {"oe stays low", [](auto& m) { m.force_off_leaves_oe_low = true; }},
  };
  for (const auto& c : cases) {
    reset(2);
    // The rail left on is what sends init into the force-off path here.
    bus.rail_disabled = false;
    c.fault(bus);
    EXPECT_FALSE(pca9956b_init(&d, &io, kAddresses, 2)) << c.name;
    // The dark writes wait for a confirmed force-off, and neither case gives one.
    EXPECT_EQ(bus.log.writes(), 0u) << c.name;
    EXPECT_TRUE(d.fault_latched) << c.name;
  }
}

TEST_F(Pca9956bRegisterDriver, AFailedLedoutWriteStillWritesTheOtherFive) {
  bus.nack_at = 5;  // LEDOUT2 of the first chip
  EXPECT_FALSE(pca9956b_init(&d, &io, kAddresses, 2));
  const Lines log = model::lines(bus.log);
  EXPECT_EQ(Lines(log.begin() + 2, log.begin() + 10),
            (Lines{"w 15 00 00", "w 15 01 00", "w 15 02 00", "w 15 03 00", "w 15 04 00 nack", "w 15 05 00",
                   "w 15 06 00", "w 15 07 00"}));
  // The nack does not stop the writes up to register 07; the force-off follows them.
  EXPECT_EQ(log[10], "force_outputs_off=1");
  // Two pin reads and eight writes, then the force-off with its two reads, then ten dark writes
  // per chip: 10 + 3 + 20 = 33.
  EXPECT_EQ(log.size(), 10u + 3u + 2u * 10u);  // then both chips written dark
  EXPECT_TRUE(d.fault_latched);
}

TEST_F(Pca9956bRegisterDriver, CurrentProfileGoesOutAsOneIrefBurstPerChip) {
  ASSERT_TRUE(pca9956b_init(&d, &io, kAddresses, 2));
  bus.log.clear();
  // The length must be 24 per initialised chip, 48 here.
  EXPECT_FALSE(pca9956b_apply_current_profile(&d, iref, 47));
  EXPECT_FALSE(pca9956b_apply_current_profile(&d, iref, 49));
  EXPECT_FALSE(pca9956b_apply_current_profile(&d, nullptr, 48));
  EXPECT_EQ(bus.log.count, 0u);
  EXPECT_FALSE(d.fault_latched);
  ASSERT_TRUE(pca9956b_apply_current_profile(&d, iref, 48));
  // Per chip: register 00 set to 40, one 24-byte burst from a2, then register 00 back to 20.
  EXPECT_EQ(model::lines(bus.log), (Lines{"oe_n_is_high=1", "rail_is_disabled=1", "w 15 00 40", "w 15 a2..+24",
                                          "w 15 00 20", "w 19 00 40", "w 19 a2..+24", "w 19 00 20"}));
  for (size_t k = 0; k < 2; ++k) {
    for (size_t n = 0; n < 24; ++n) {
      EXPECT_EQ(bus.chips[k].iref(n), iref[24 * k + n]) << k << " " << n;
      EXPECT_EQ(bus.chips[k].pwm(n), 0u);
    }
  }
  EXPECT_TRUE(pca9956b_is_ready(&d));
}

TEST_F(Pca9956bRegisterDriver, PwmBurstLandsInPwm0ToPwm23WithoutConsultingTheRail) {
  ready(2);
  bus.rail_disabled = false;  // the rail may be on while a blanked frame is written
  ASSERT_TRUE(pca9956b_write_chip_pwm(&d, 1, pwm));
  // Only OE is read, then a single 24-byte burst to 0x19.
  EXPECT_EQ(model::lines(bus.log), (Lines{"oe_n_is_high=1", "w 19 8a..+24"}));
  for (size_t n = 0; n < 24; ++n) {
    EXPECT_EQ(bus.chips[1].pwm(n), pwm[n]);
    EXPECT_EQ(bus.chips[0].pwm(n), 0u);
  }
  EXPECT_EQ(bus.chips[1].iref(0), iref[24]);
}

// Each operation from its ready state, with one fault: refused (false,
// nothing latched, no bus traffic) or latched (false, forced off, not ready).
TEST_F(Pca9956bRegisterDriver, RefusalsAndLatches) {
  enum op { kProfile, kPwm };
  const struct {
    const char* name;
    op operation;
    std::function<void(Pca9956bRegisterDriver&)> fault;
    bool latches;
  } cases[] = {
      {"profile, latched", kProfile, [](auto& t) { t.d.fault_latched = true; }, false},
      {"profile, uninitialised", kProfile, [](auto& t) { t.d.initialized = false; }, false},
      {"profile, oe low", kProfile, [](auto& t) { t.bus.oe_n_high = false; }, true},
      {"profile, rail on", kProfile, [](auto& t) { t.bus.rail_disabled = false; }, true},
      {"profile, nack", kProfile, [](auto& t) { t.bus.nack_at = t.bus.transactions + 5u; }, true},
      {"pwm, no profile", kPwm, [](auto& t) { t.d.current_profile_loaded = false; }, false},
      {"pwm, chip 2 of 2", kPwm, [](auto& t) { t.pwm_chip = 2; }, false},
      {"pwm, latched", kPwm, [](auto& t) { t.d.fault_latched = true; }, false},
      {"pwm, oe low", kPwm, [](auto& t) { t.bus.oe_n_high = false; }, true},
      {"pwm, nack", kPwm, [](auto& t) { t.bus.nack_at = t.bus.transactions + 1u; }, true},
  };
  for (const auto& c : cases) {
    reset(2);
    ready(2);
    // Restored each pass because the "chip 2 of 2" case moves it past the last chip.
    pwm_chip = 1;
    c.fault(*this);
    // Refusals must leave the latch as they found it, set in the latched cases and clear
    // otherwise.
    const bool was_latched = d.fault_latched;
    const bool ok = c.operation == kProfile ? pca9956b_apply_current_profile(&d, iref, 48)
                                            : pca9956b_write_chip_pwm(&d, pwm_chip, pwm);
    EXPECT_FALSE(ok) << c.name;
    const Lines log = model::lines(bus.log);
    const bool forced = std::find(log.begin(), log.end(), "force_outputs_off=1") != log.end();
    EXPECT_EQ(forced, c.latches) << c.name;
    if (c.latches) {
      EXPECT_TRUE(d.fault_latched) << c.name;
      EXPECT_FALSE(pca9956b_is_ready(&d)) << c.name;
      // The first LED of chip 0 and the last of chip 1 are checked for the code 0 that the dark
      // writes leave.
      EXPECT_EQ(bus.chips[0].ledout_code(0) | bus.chips[1].ledout_code(23), 0u) << c.name;
    } else {
      EXPECT_EQ(d.fault_latched, was_latched) << c.name;
      EXPECT_EQ(bus.log.count, 0u) << c.name;
    }
  }
  EXPECT_FALSE(pca9956b_write_chip_pwm(nullptr, 0, pwm));
  EXPECT_FALSE(pca9956b_write_chip_pwm(&d, 0, nullptr));
}

}  // namespace
