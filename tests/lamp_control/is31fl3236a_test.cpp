/*
 * Tests the IS31FL3236A chip driver, alone and in groups of up to IS31FL3236A_MAX_GROUP_CHIPS,
 * against the bus model that logs each pin read, callback and register write. The fixture keeps
 * the driver structs and one pwm row and one control row per chip, and rebuilds the model through
 * reset. init_all initialises chips and clears the log so each test sees only its own traffic. A
 * chip must be initialised, then given a frame by write_frame or stage_group_frame, before enable
 * may release SDB; disable parks it again. The fault tables check whether each operation refuses,
 * writing and latching nothing, or latches, forcing outputs off and dropping the frame.
 */
#include "lamp_control/is31fl3236a.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tools/models/chip_log_lines.h"
#include "tools/models/is31fl3236a_model.h"

namespace {

// Equal to is31fl3236a_address_from_ad for codes 0 to 3; chip k of a group uses kAddresses[k].
constexpr uint8_t kAddresses[4] = {0x3C, 0x3D, 0x3E, 0x3F};
using Rows = uint8_t[IS31FL3236A_MAX_GROUP_CHIPS][IS31FL3236A_CHANNELS];

// Members are public: the case tables edit them.
class Is31fl3236a : public ::testing::Test {
 public:
  model::is31fl3236a_bus bus;
  is31fl3236a_io io{};
  // One driver struct per possible group member, indexed like kAddresses and the rows below.
  is31fl3236a_driver d[IS31FL3236A_MAX_GROUP_CHIPS]{};
  Rows pwm{};
  Rows control{};

  void SetUp() override { reset(2); }

  void TearDown() override {
    EXPECT_EQ(bus.violations, 0u);
    EXPECT_FALSE(bus.log.overflow);
  }

  // Levels are 1 + k * 40 + i, so chip 0 gets 1 to 36 and chip 3 gets 121 to 156: all nonzero,
  // within a byte and different for every chip.
  void reset(size_t chips) {
    bus.reset(kAddresses, chips);
    io = bus.io();
    for (size_t k = 0; k < IS31FL3236A_MAX_GROUP_CHIPS; ++k) {
      for (size_t i = 0; i < IS31FL3236A_CHANNELS; ++i) {
        pwm[k][i] = static_cast<uint8_t>(1u + k * 40u + i);
        control[k][i] = static_cast<uint8_t>(1u + (i % 4u) * 2u);  // enabled, every current setting
      }
    }
  }

  // ASSERT_TRUE here returns only from this helper, so a calling test carries on after a failed
  // initialise. Clearing the log afterwards hides the init traffic from the test.
  void init_all(size_t chips, is31fl3236a_pwm_frequency f = IS31FL3236A_PWM_22KHZ) {
    for (size_t k = 0; k < chips; ++k) {
      ASSERT_TRUE(is31fl3236a_initialize(&d[k], &io, kAddresses[k], f));
    }
    bus.log.clear();
  }

  // True only if each of the first chips is latched; zero chips counts as latched.
  bool latched(size_t chips) const {
    for (size_t k = 0; k < chips; ++k) {
      if (!d[k].fault_latched) {
        return false;
      }
    }
    return true;
  }
};

// Codes 0 to 3 map to consecutive addresses from 0x3C; any other code, up to 0xFF, gives 0xFF.
TEST_F(Is31fl3236a, AddressFromAdCode) {
  const struct {
    uint8_t code;
    uint8_t address;
  } cases[] = {{0, 0x3C}, {1, 0x3D}, {2, 0x3E}, {3, 0x3F}, {4, 0xFF}, {0xFF, 0xFF}};
  for (const auto& c : cases) {
    EXPECT_EQ(is31fl3236a_address_from_ad(c.code), c.address) << int(c.code);
  }
}

// The preset shutdown and level stand for a chip left running. initialize must check SDB and
// supply, run its seven writes including both 36-register banks, and leave the old level cleared.
TEST_F(Is31fl3236a, InitializeResetsAndParksTheChip) {
  bus.chips[0].shutdown = 1;  // left running by an earlier owner
  bus.chips[0].active_pwm[5] = 9;
  ASSERT_TRUE(is31fl3236a_initialize(&d[0], &io, 0x3C, IS31FL3236A_PWM_22KHZ));
  EXPECT_EQ(model::lines(bus.log),
            (std::vector<std::string>{"sdb_is_low=1", "supply=1", "w 3c 4f 00", "w 3c 00 00", "w 3c 4a 01",
                                      "w 3c 4b 01", "w 3c 01..+36", "w 3c 26..+36", "w 3c 25 00"}));
  const auto& chip = bus.chips[0];
  EXPECT_EQ(chip.shutdown, 0u);
  EXPECT_EQ(chip.global, 1u);
  EXPECT_EQ(chip.frequency, 1u);
  EXPECT_EQ(chip.active_pwm[5], 0u);
  EXPECT_TRUE(d[0].initialized);
  EXPECT_FALSE(d[0].frame_loaded);
  // Initialised but without a loaded frame, the chip is not ready.
  EXPECT_FALSE(is31fl3236a_is_ready(&d[0]));
}

TEST_F(Is31fl3236a, InitializeRefusesBadArgumentsWithoutTouchingTheBoard) {
  const struct {
    const char* name;
    std::function<void(is31fl3236a_io&, uint8_t&, is31fl3236a_pwm_frequency&)> edit;
  } cases[] = {
      {"no write", [](auto& i, auto&, auto&) { i.write_transaction = nullptr; }},
      {"no sdb read", [](auto& i, auto&, auto&) { i.sdb_is_low = nullptr; }},
      {"no supply read", [](auto& i, auto&, auto&) { i.driver_supply_is_valid = nullptr; }},
      {"no permit read", [](auto& i, auto&, auto&) { i.output_permit_is_active = nullptr; }},
      {"no sdb command", [](auto& i, auto&, auto&) { i.set_sdb_low = nullptr; }},
      {"no force off", [](auto& i, auto&, auto&) { i.force_outputs_off = nullptr; }},
      {"address 0x07", [](auto&, auto& a, auto&) { a = 0x07; }},
      {"address 0x78", [](auto&, auto& a, auto&) { a = 0x78; }},
      {"frequency 2", [](auto&, auto&, auto& f) { f = static_cast<is31fl3236a_pwm_frequency>(2); }},
  };
  // Each case edits a copy of the working io, so every case starts with all callbacks present.
  for (const auto& c : cases) {
    is31fl3236a_io edited = io;
    uint8_t address = 0x3C;
    is31fl3236a_pwm_frequency f = IS31FL3236A_PWM_3KHZ;
    c.edit(edited, address, f);
    // The assertions below require initialize to clear the latch even when it then refuses its
    // arguments.
    d[0].fault_latched = true;  // cleared first
    EXPECT_FALSE(is31fl3236a_initialize(&d[0], &edited, address, f)) << c.name;
    EXPECT_FALSE(d[0].fault_latched) << c.name;
    EXPECT_FALSE(d[0].initialized) << c.name;
  }
  // A null io or a null driver is refused too, and no refused call may leave a log line.
  EXPECT_FALSE(is31fl3236a_initialize(&d[0], nullptr, 0x3C, IS31FL3236A_PWM_3KHZ));
  EXPECT_FALSE(is31fl3236a_initialize(nullptr, &io, 0x3C, IS31FL3236A_PWM_3KHZ));
  EXPECT_EQ(bus.log.count, 0u);
}

// With SDB reading high no register is written: the driver forces outputs off, reads SDB once more
// and latches.
TEST_F(Is31fl3236a, InitializeWithSdbHighWritesNothingAndLatches) {
  bus.sdb = model::sdb_fault::stuck_high;
  EXPECT_FALSE(is31fl3236a_initialize(&d[0], &io, 0x3C, IS31FL3236A_PWM_3KHZ));
  EXPECT_EQ(bus.log.writes(), 0u);
  EXPECT_EQ(model::lines(bus.log),
            (std::vector<std::string>{"sdb_is_low=0", "force_outputs_off(1)=1", "sdb_is_low=0"}));
  EXPECT_TRUE(d[0].fault_latched);
}

TEST_F(Is31fl3236a, InitializeLatchesOnEachFailedWriteAndParksBestEffort) {
  // initialize makes seven writes, so n makes each of them fail in turn.
  for (uint32_t n = 1; n <= 7; ++n) {
    bus.reset(kAddresses, 1);
    bus.nack_at = n;
    EXPECT_FALSE(is31fl3236a_initialize(&d[0], &io, 0x3C, IS31FL3236A_PWM_3KHZ)) << n;
    EXPECT_TRUE(d[0].fault_latched) << n;
    const auto log = model::lines(bus.log);
    // The failing write ends the programme: force off, then software and
    // global shutdown while the pins still read safe.
    ASSERT_EQ(log.size(), 2u + n + 5u) << n;
    EXPECT_NE(log[1u + n].find(" nack"), std::string::npos) << n;
    EXPECT_EQ(std::vector<std::string>(log.end() - 5, log.end()),
              (std::vector<std::string>{"force_outputs_off(1)=1", "sdb_is_low=1", "supply=1", "w 3c 00 00",
                                        "w 3c 4a 01"}))
        << n;
  }
}

// A frame write checks SDB and supply, writes both 36-register banks and one more register. The
// outputs are still disabled, so nothing lights, yet the chip becomes ready.
TEST_F(Is31fl3236a, WriteFrameLoadsBothBanksWithTheOutputsDisabled) {
  init_all(1);
  ASSERT_TRUE(is31fl3236a_write_frame(&d[0], pwm[0], control[0]));
  EXPECT_EQ(model::lines(bus.log),
            (std::vector<std::string>{"sdb_is_low=1", "supply=1", "w 3c 01..+36", "w 3c 26..+36", "w 3c 25 00"}));
  for (size_t i = 0; i < IS31FL3236A_CHANNELS; ++i) {
    EXPECT_EQ(bus.chips[0].active_pwm[i], pwm[0][i]);
    EXPECT_EQ(bus.chips[0].active_control[i], control[0][i]);
  }
  EXPECT_TRUE(bus.chips[0].whole_frame);
  EXPECT_TRUE(is31fl3236a_is_ready(&d[0]));
  EXPECT_EQ(bus.lit_count(), 0u);
}

TEST_F(Is31fl3236a, ControlValueAboveSevenIsRefusedAnywhere) {
  init_all(1);
  ASSERT_TRUE(is31fl3236a_write_frame(&d[0], pwm[0], control[0]));
  // Each position is tried, after a frame is loaded first so that the refusal can be seen to drop
  // it.
  for (size_t i = 0; i < IS31FL3236A_CHANNELS; ++i) {
    uint8_t bad[IS31FL3236A_CHANNELS];
    memcpy(bad, control[0], sizeof bad);
    bad[i] = 8;
    bus.log.clear();
    EXPECT_FALSE(is31fl3236a_write_frame(&d[0], pwm[0], bad)) << i;
    // The refusal discards the frame loaded earlier, even though it writes nothing and latches
    // nothing.
    EXPECT_FALSE(d[0].frame_loaded) << i;
    EXPECT_FALSE(d[0].fault_latched) << i;
    EXPECT_EQ(bus.log.writes(), 0u) << i;
  }
}

// Each single-chip operation from its ready state, with one fault: refused
// (false, nothing latched, no register written) or latched (false, outputs
// forced off).
TEST_F(Is31fl3236a, SingleChipRefusalsAndLatches) {
  // Per the table, enable refuses when SDB, supply or permit are wrong before it writes, and
  // latches once a write fails or SDB does not follow the command. Disable latches on SDB stuck
  // high, a failed SDB command or a NACK.
  enum op { kWrite, kEnable, kDisable };
  const struct {
    const char* name;
    op operation;
    std::function<void(Is31fl3236a&)> fault;
    bool latches;
  } cases[] = {
      {"write, outputs enabled", kWrite, [](Is31fl3236a& t) { t.d[0].outputs_enabled = true; }, false},
      {"write, latched", kWrite, [](Is31fl3236a& t) { t.d[0].fault_latched = true; }, false},
      {"write, SDB high", kWrite, [](Is31fl3236a& t) { t.bus.sdb = model::sdb_fault::stuck_high; }, true},
      {"write, supply invalid", kWrite, [](Is31fl3236a& t) { t.bus.supply_valid = false; }, true},
      {"write, nack", kWrite, [](Is31fl3236a& t) { t.bus.nack_at = t.bus.transactions + 2u; }, true},
      {"enable, no frame", kEnable, [](Is31fl3236a& t) { t.d[0].frame_loaded = false; }, false},
      {"enable, SDB high", kEnable, [](Is31fl3236a& t) { t.bus.sdb = model::sdb_fault::stuck_high; }, false},
      {"enable, supply invalid", kEnable, [](Is31fl3236a& t) { t.bus.supply_valid = false; }, false},
      {"enable, no permit", kEnable, [](Is31fl3236a& t) { t.bus.permit_active = false; }, false},
      {"enable, nack", kEnable, [](Is31fl3236a& t) { t.bus.nack_at = t.bus.transactions + 2u; }, true},
      {"enable, SDB stuck low", kEnable, [](Is31fl3236a& t) { t.bus.sdb = model::sdb_fault::stuck_low; }, true},
      {"enable, SDB command fails", kEnable, [](Is31fl3236a& t) { t.bus.set_sdb_fails = true; }, true},
      {"disable, latched", kDisable, [](Is31fl3236a& t) { t.d[0].fault_latched = true; }, false},
      {"disable, SDB stuck high", kDisable, [](Is31fl3236a& t) { t.bus.sdb = model::sdb_fault::stuck_high; }, true},
      {"disable, SDB command fails", kDisable, [](Is31fl3236a& t) { t.bus.set_sdb_fails = true; }, true},
      // A failed shutdown write is a failure, not a success.
      {"disable, nack", kDisable, [](Is31fl3236a& t) { t.bus.nack_at = t.bus.transactions + 1u; }, true},
  };
  // Each case gets a fresh chip with a frame loaded, and for disable an enabled chip, before the
  // fault is applied.
  for (const auto& c : cases) {
    reset(1);
    init_all(1);
    ASSERT_TRUE(is31fl3236a_write_frame(&d[0], pwm[0], control[0]));
    if (c.operation == kDisable) {
      ASSERT_TRUE(is31fl3236a_enable_outputs(&d[0]));
    }
    c.fault(*this);
    // The latched cases preset the latch, so a refusal is checked against this value rather than
    // against false.
    const bool was_latched = d[0].fault_latched;
    // Stands in for the LED power request so enable is not stopped for lack of it.
    bus.power_requested = true;
    bus.log.clear();
    bool ok = false;
    switch (c.operation) {
      case kWrite: ok = is31fl3236a_write_frame(&d[0], pwm[0], control[0]); break;
      case kEnable: ok = is31fl3236a_enable_outputs(&d[0]); break;
      case kDisable: ok = is31fl3236a_disable_outputs(&d[0]); break;
    }
    EXPECT_FALSE(ok) << c.name;
    const auto log = model::lines(bus.log);
    const bool forced = std::find(log.begin(), log.end(), "force_outputs_off(1)=1") != log.end();
    if (c.latches) {
      EXPECT_TRUE(d[0].fault_latched) << c.name;
      EXPECT_TRUE(forced) << c.name;
      EXPECT_FALSE(d[0].outputs_enabled || d[0].frame_loaded) << c.name;
      EXPECT_EQ(bus.lit_count(), 0u) << c.name;
    } else {
      EXPECT_EQ(d[0].fault_latched, was_latched) << c.name;
      EXPECT_FALSE(forced) << c.name;
      EXPECT_EQ(bus.log.writes(), 0u) << c.name;
    }
  }
}

// Enable checks SDB, supply and permit, writes two registers, then releases SDB and confirms it
// reads high. Disable lowers SDB first and confirms it before its supply check and two writes.
TEST_F(Is31fl3236a, EnableReleasesSdbAndDisableParksAgain) {
  reset(1);
  init_all(1);
  ASSERT_TRUE(is31fl3236a_write_frame(&d[0], pwm[0], control[0]));
  bus.power_requested = true;  // the LED rail, owned by the backend
  bus.log.clear();
  ASSERT_TRUE(is31fl3236a_enable_outputs(&d[0]));
  EXPECT_EQ(model::lines(bus.log), (std::vector<std::string>{"sdb_is_low=1", "supply=1", "permit=1", "w 3c 4a 00",
                                                             "w 3c 00 01", "set_sdb_low(0)=1", "sdb_is_low=0"}));
  EXPECT_EQ(bus.lit_count(), IS31FL3236A_CHANNELS);
  bus.log.clear();
  ASSERT_TRUE(is31fl3236a_disable_outputs(&d[0]));
  EXPECT_EQ(model::lines(bus.log),
            (std::vector<std::string>{"set_sdb_low(1)=1", "sdb_is_low=1", "supply=1", "w 3c 00 00", "w 3c 4a 01"}));
  EXPECT_EQ(bus.lit_count(), 0u);
  EXPECT_FALSE(d[0].outputs_enabled);
}

// Once SDB is confirmed low, the invalid supply only skips the register writes; the call still
// succeeds without latching.
TEST_F(Is31fl3236a, DisableWithSupplyInvalidLeansOnSdbAlone) {
  init_all(1);
  ASSERT_TRUE(is31fl3236a_write_frame(&d[0], pwm[0], control[0]));
  ASSERT_TRUE(is31fl3236a_enable_outputs(&d[0]));
  bus.supply_valid = false;
  bus.log.clear();
  EXPECT_TRUE(is31fl3236a_disable_outputs(&d[0]));
  EXPECT_EQ(model::lines(bus.log), (std::vector<std::string>{"set_sdb_low(1)=1", "sdb_is_low=1", "supply=0"}));
  EXPECT_FALSE(d[0].fault_latched);
}

// Every group operation must refuse the same malformed groups before any bus traffic. These are a
// count of 0 or 5, duplicated addresses, a mismatched frequency, io context or permit callback,
// and a latched or uninitialised member.
TEST_F(Is31fl3236a, InvalidGroupsAreRefusedByEveryGroupOperation) {
  const struct {
    const char* name;
    size_t count;
    std::function<void(Is31fl3236a&)> edit;
  } cases[] = {
      {"no member", 0, [](Is31fl3236a&) {}},
      {"five members", 5, [](Is31fl3236a&) {}},
      {"equal addresses", 2, [](Is31fl3236a& t) { t.d[1].address_7bit = t.d[0].address_7bit; }},
      {"different frequency", 2, [](Is31fl3236a& t) { t.d[1].pwm_frequency = IS31FL3236A_PWM_3KHZ; }},
      {"different context", 2, [](Is31fl3236a& t) { t.d[1].io.context = &t; }},
      {"different permit read", 2,
       [](Is31fl3236a& t) { t.d[1].io.output_permit_is_active = [](void*) { return true; }; }},
      {"member latched", 2, [](Is31fl3236a& t) { t.d[1].fault_latched = true; }},
      {"member uninitialised", 2, [](Is31fl3236a& t) { t.d[1].initialized = false; }},
  };
  for (const auto& c : cases) {
    reset(4);
    // Five slots so the count-5 case reads inside the array; group[4] copies group[3], which also
    // repeats an address.
    is31fl3236a_driver group[5]{};
    for (size_t k = 0; k < 4; ++k) {
      ASSERT_TRUE(is31fl3236a_initialize(&d[k], &io, kAddresses[k], IS31FL3236A_PWM_22KHZ));
    }
    c.edit(*this);
    // Copied after the edit, so each case's change reaches the group passed to the operations.
    memcpy(group, d, sizeof d);
    group[4] = group[3];
    bus.log.clear();
    EXPECT_FALSE(is31fl3236a_stage_group_frame(group, c.count, pwm, control)) << c.name;
    EXPECT_FALSE(is31fl3236a_enable_group(group, c.count)) << c.name;
    EXPECT_FALSE(is31fl3236a_disable_group(group, c.count)) << c.name;
    EXPECT_FALSE(is31fl3236a_update_group(group, c.count, pwm, control)) << c.name;
    EXPECT_EQ(bus.log.count, 0u) << c.name;
  }
  EXPECT_FALSE(is31fl3236a_stage_group_frame(nullptr, 1, pwm, control));
  EXPECT_FALSE(is31fl3236a_stage_group_frame(d, 1, nullptr, control));
  EXPECT_FALSE(is31fl3236a_update_group(d, 1, pwm, nullptr));
}

// update_group on a fresh group stages and then enables all four chips, lighting 4 * 36 = 144
// outputs.
TEST_F(Is31fl3236a, GroupUpdateLightsEveryMemberAndChangesAFrameDark) {
  reset(4);
  init_all(4);
  bus.power_requested = true;
  ASSERT_TRUE(is31fl3236a_update_group(d, 4, pwm, control));
  EXPECT_EQ(bus.lit_count(), 4u * IS31FL3236A_CHANNELS);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(d[k].outputs_enabled && d[k].frame_loaded) << k;
    EXPECT_EQ(bus.chips[k].active_pwm[35], pwm[k][35]) << k;
  }
  // A new frame goes disable, write, enable: SDB is low while it is written.
  pwm[2][7] = 0;
  bus.log.clear();
  ASSERT_TRUE(is31fl3236a_update_group(d, 4, pwm, control));
  const auto log = model::lines(bus.log);
  EXPECT_EQ(log.front(), "set_sdb_low(1)=1");
  EXPECT_EQ(std::count(log.begin(), log.end(), "set_sdb_low(0)=1"), 1);
  // The SDB release is second to last, the last line being its confirming read.
  EXPECT_EQ(log[log.size() - 2], "set_sdb_low(0)=1");
  // Chip 2 output 7 now has level 0, leaving 143 lit.
  EXPECT_EQ(bus.lit_count(), 4u * IS31FL3236A_CHANNELS - 1u);
}

// Every case must end with no outputs enabled and nothing lit, and force_outputs_off must appear
// exactly in the cases that latch; result and frames_kept cover the rest.
TEST_F(Is31fl3236a, GroupRefusalsAndLatches) {
  enum op { kStage, kEnable, kDisable, kUpdate };
  const struct {
    const char* name;
    op operation;
    std::function<void(Is31fl3236a&)> fault;
    bool result;
    bool latches;
    bool frames_kept;
  } cases[] = {
      {"stage, SDB high", kStage, [](Is31fl3236a& t) { t.bus.sdb = model::sdb_fault::stuck_high; }, false, true, false},
      {"stage, no permit", kStage, [](Is31fl3236a& t) { t.bus.permit_active = false; }, false, false, false},
      // The permit drops after the first member's frame, or after the last
      // write: the frames are discarded, nothing latches.
      {"stage, permit drops midway", kStage,
       [](Is31fl3236a& t) { t.bus.change_after = t.bus.transactions + 3u, t.bus.supply_after = true; }, false, false,
       false},
      {"stage, permit drops at the end", kStage,
       [](Is31fl3236a& t) { t.bus.change_after = t.bus.transactions + 6u, t.bus.supply_after = true; }, false, false,
       false},
      {"stage, supply drops midway", kStage,
       [](Is31fl3236a& t) { t.bus.change_after = t.bus.transactions + 3u, t.bus.permit_after = true; }, false, true,
       false},
      {"stage, nack", kStage, [](Is31fl3236a& t) { t.bus.nack_at = t.bus.transactions + 4u; }, false, true, false},
      {"stage, control 8", kStage, [](Is31fl3236a& t) { t.control[1][3] = 8; }, false, true, false},
      {"enable, no permit", kEnable, [](Is31fl3236a& t) { t.bus.permit_active = false; }, false, false, true},
      {"enable, supply invalid", kEnable, [](Is31fl3236a& t) { t.bus.supply_valid = false; }, false, false, true},
      {"enable, permit drops", kEnable,
       [](Is31fl3236a& t) { t.bus.change_after = t.bus.transactions + 1u, t.bus.supply_after = true; }, false, true,
       false},
      {"enable, nack", kEnable, [](Is31fl3236a& t) { t.bus.nack_at = t.bus.transactions + 3u; }, false, true, false},
      {"enable, SDB stuck low", kEnable, [](Is31fl3236a& t) { t.bus.sdb = model::sdb_fault::stuck_low; }, false, true,
       false},
      {"disable, SDB stuck high", kDisable, [](Is31fl3236a& t) { t.bus.sdb = model::sdb_fault::stuck_high; }, false,
       true, false},
      {"disable, nack", kDisable, [](Is31fl3236a& t) { t.bus.nack_at = t.bus.transactions + 3u; }, false, true, false},
      {"disable, supply invalid", kDisable, [](Is31fl3236a& t) { t.bus.supply_valid = false; }, true, false, true},
      {"update, one of two enabled", kUpdate, [](Is31fl3236a& t) { t.d[1].outputs_enabled = false; }, false, true,
       false},
      // Disable (four writes), then the permit drops after the second
      // member's frame: staging discards both frames.
      {"update, permit drops while staging", kUpdate,
       [](Is31fl3236a& t) { t.bus.change_after = t.bus.transactions + 10u, t.bus.supply_after = true; }, false, false,
       false},
      {"update, nack in the enable", kUpdate, [](Is31fl3236a& t) { t.bus.nack_at = t.bus.transactions + 11u; }, false,
       true, false},
  };
  // Each case starts from two initialised chips with a staged frame, enabled as well for the
  // disable and update cases.
  for (const auto& c : cases) {
    reset(2);
    init_all(2);
    ASSERT_TRUE(is31fl3236a_stage_group_frame(d, 2, pwm, control)) << c.name;
    if (c.operation == kDisable || c.operation == kUpdate) {
      ASSERT_TRUE(is31fl3236a_enable_group(d, 2)) << c.name;
    }
    c.fault(*this);
    bus.power_requested = true;
    bus.log.clear();
    bool ok = false;
    switch (c.operation) {
      case kStage: ok = is31fl3236a_stage_group_frame(d, 2, pwm, control); break;
      case kEnable: ok = is31fl3236a_enable_group(d, 2); break;
      case kDisable: ok = is31fl3236a_disable_group(d, 2); break;
      case kUpdate: ok = is31fl3236a_update_group(d, 2, pwm, control); break;
    }
    EXPECT_EQ(ok, c.result) << c.name;
    const auto log = model::lines(bus.log);
    const bool forced = std::find(log.begin(), log.end(), "force_outputs_off(1)=1") != log.end();
    for (size_t k = 0; k < 2; ++k) {
      // Group faults latch, or spare, both members together.
      EXPECT_EQ(d[k].fault_latched, c.latches) << c.name << " member " << k;
      EXPECT_EQ(d[k].frame_loaded, c.frames_kept) << c.name << " member " << k;
      EXPECT_FALSE(d[k].outputs_enabled) << c.name << " member " << k;
    }
    EXPECT_EQ(forced, c.latches) << c.name;
    EXPECT_EQ(bus.lit_count(), 0u) << c.name;
  }
}

}  // namespace
