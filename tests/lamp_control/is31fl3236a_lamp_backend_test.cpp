/*
 * Tests the backend that drives a group of IS31FL3236A chips as the lamp guard's output adapter.
 * It runs against a bus model that records each pin read, power call and register write as a log
 * line. The fixture rebuilds the model, a per-channel profile and a guard asking for light. Init
 * must succeed before sync and recover do anything but report a latched fault. Tests compare the
 * model's log and chip registers with what sync, recover and the adapter callbacks in b.output.io
 * should do, and TearDown fails any test that leaves a model violation or an overflowed log.
 */
#include "lamp_control/is31fl3236a_lamp_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/lamp_control/guard_asking_for_light.h"
#include "tools/models/chip_log_lines.h"
#include "tools/models/is31fl3236a_model.h"

namespace {

// Chip k of a group sits at kAddresses[k]; init gets this array with a driver count of 2 or 4, so
// 61 channels use the first two addresses.
constexpr uint8_t kAddresses[4] = {0x3C, 0x3D, 0x3E, 0x3F};
// The session the guard asks in; the recovery test treats kSession + 1 and kSession + 2 as later
// sessions.
constexpr uint64_t kSession = 0xA11CEu;
constexpr uint32_t kTimeout = 20;

// Matches whole log lines only, so a line with extra text after it does not count.
bool contains(const std::vector<std::string>& log, const char* line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

// Members are public so the lambdas in the case tables can edit them before init.
class Is31fl3236aLampBackend : public ::testing::Test {
 public:
  model::is31fl3236a_bus bus;
  is31fl3236a_io io{};
  is31fl3236a_lamp_backend b{};
  uint8_t profile[LG_MAX_CHANNELS]{};
  lg_guard g{};

  // Every test starts from the 61-channel layout; tests that need another layout call start again.
  void SetUp() override { start(61); }

  void TearDown() override {
    EXPECT_EQ(bus.violations, 0u);
    EXPECT_FALSE(bus.log.overflow);
  }

  // The channel count is also passed as the profile length; the refusal test shows that a profile
  // shorter than the channel count is rejected.
  bool init(uint16_t channels, size_t drivers) {
    return is31fl3236a_lamp_backend_init(&b, &io, kAddresses, drivers, channels, profile, channels,
                                         IS31FL3236A_PWM_22KHZ, model::is31fl3236a_bus::request_power,
                                         model::is31fl3236a_bus::power_good, &bus, kTimeout);
  }

  // Chips, profile and a guard in a manual run over `channels` channels.
  void start(uint16_t channels) {
    // Channels map to chip c / 36, so 61 channels need two chips (72 outputs) and anything above
    // 61 gets four; 122 channels fill 122 of 144.
    const size_t chips = channels > 61u ? 4u : 2u;
    bus.reset(kAddresses, chips);
    io = bus.io();
    for (size_t c = 0; c < LG_MAX_CHANNELS; ++c) {
      // With c % 4 the values run 1, 3, 5, 7 and repeat, e.g. channel 60 gets 1; the refusal cases
      // show that 8 is not accepted.
      profile[c] = static_cast<uint8_t>(1u + 2u * (c % 4u));  // enabled, each current setting
    }
    g = guard_asking_for_light(kSession, channels);
  }

  // True only when every driver in the backend is latched; a backend with no drivers would count
  // as latched.
  bool group_latched() const {
    for (uint8_t k = 0; k < b.driver_count; ++k) {
      if (!b.drivers[k].fault_latched) {
        return false;
      }
    }
    return true;
  }
};

// Only the 61-on-2 and 122-on-4 layouts pass; every refusal must come before any bus traffic and
// leave initialized false.
TEST_F(Is31fl3236aLampBackend, InitAcceptsTheTwoLayoutsAndRefusesEverythingElseBeforeTouchingHardware) {
  const struct {
    const char* name;
    uint16_t channels;
    size_t drivers;
    std::function<void(Is31fl3236aLampBackend&)> edit;
    bool accepted;
  } cases[] = {
      {"61 on 2", 61, 2, [](auto&) {}, true},
      {"122 on 4", 122, 4, [](auto&) {}, true},
      {"61 on 4", 61, 4, [](auto&) {}, false},
      {"122 on 2", 122, 2, [](auto&) {}, false},
      {"60 on 2", 60, 2, [](auto&) {}, false},
      {"profile 8 at channel 60", 61, 2, [](auto& t) { t.profile[60] = 8; }, false},
      {"profile 8 at channel 0", 122, 4, [](auto& t) { t.profile[0] = 8; }, false},
      {"no force off", 61, 2, [](auto& t) { t.io.force_outputs_off = nullptr; }, false},
      {"no permit read", 61, 2, [](auto& t) { t.io.output_permit_is_active = nullptr; }, false},
  };
  for (const auto& c : cases) {
    // start resets the model for each case, so the log count checked below belongs to this case
    // alone.
    start(c.channels);
    // The edit runs after start so it overrides the fresh fixture state.
    c.edit(*this);
    EXPECT_EQ(init(c.channels, c.drivers), c.accepted) << c.name;
    EXPECT_EQ(b.initialized, c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(bus.log.count, 0u) << c.name;
    }
  }
  // Argument checks past the table: a repeated address, an address below the allowed range, a
  // profile one entry short and a missing power request callback.
  start(61);
  const uint8_t repeated[2] = {0x3C, 0x3C};
  const uint8_t low[2] = {0x07, 0x3C};
  for (const uint8_t* a : {repeated, low}) {
    EXPECT_FALSE(is31fl3236a_lamp_backend_init(&b, &io, a, 2, 61, profile, 61, IS31FL3236A_PWM_3KHZ,
                                               model::is31fl3236a_bus::request_power,
                                               model::is31fl3236a_bus::power_good, &bus, kTimeout));
  }
  EXPECT_FALSE(is31fl3236a_lamp_backend_init(&b, &io, kAddresses, 2, 61, profile, 60, IS31FL3236A_PWM_3KHZ,
                                             model::is31fl3236a_bus::request_power, model::is31fl3236a_bus::power_good,
                                             &bus, kTimeout));
  EXPECT_FALSE(is31fl3236a_lamp_backend_init(&b, &io, kAddresses, 2, 61, profile, 61, IS31FL3236A_PWM_3KHZ, nullptr,
                                             model::is31fl3236a_bus::power_good, &bus, kTimeout));
  // Covers every refused call above, none of which may reach the bus.
  EXPECT_EQ(bus.log.count, 0u);
}

// Init calls power_request with 0 and drives SDB low, then confirms the pin and the supply before
// any chip write.
TEST_F(Is31fl3236aLampBackend, InitPutsTheHardwareSafeThenParksEveryChip) {
  ASSERT_TRUE(init(61, 2));
  const auto log = model::lines(bus.log);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
            (std::vector<std::string>{"power_request(0)=1", "set_sdb_low(1)=1", "sdb_is_low=1", "supply=1"}));
  // The adapter's own force-off, through this backend, closes the sequence.
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"set_sdb_low(1)=1", "sdb_is_low=1", "power_request(0)=1"}));
  // The second chip's frame was loaded exactly once during init.
  EXPECT_EQ(bus.chips[1].loads, 1u);
  EXPECT_TRUE(b.driver_group_initialized && b.output.initialized && !b.output.fault_latched);
}

// Each fault stops init at a different step; only the NACK case gets far enough to write
// registers. Every case must still end with outputs forced off, SDB low and no power requested.
TEST_F(Is31fl3236aLampBackend, FailedInitLeavesTheHardwareSafe) {
  const struct {
    const char* name;
    std::function<void(model::is31fl3236a_bus&)> fault;
    bool registers_written;
  } cases[] = {
      {"SDB stuck high", [](auto& m) { m.sdb = model::sdb_fault::stuck_high; }, false},
      {"supply invalid", [](auto& m) { m.supply_valid = false; }, false},
      {"power release fails", [](auto& m) { m.power_request_fails = true; }, false},
      {"second chip nacks", [](auto& m) { m.nack_at = 8; }, true},
  };
  for (const auto& c : cases) {
    start(61);
    c.fault(bus);
    EXPECT_FALSE(init(61, 2)) << c.name;
    const auto log = model::lines(bus.log);
    EXPECT_TRUE(contains(log, "force_outputs_off(1)=1")) << c.name;
    EXPECT_EQ(bus.log.writes() != 0u, c.registers_written) << c.name;
    EXPECT_TRUE(bus.sdb_driven_low && !bus.power_requested) << c.name;
    EXPECT_FALSE(b.initialized || b.driver_group_initialized) << c.name;
    // After a failed init, sync reports a latched fault instead of retrying.
    EXPECT_EQ(is31fl3236a_lamp_backend_sync(&b, &g, 0), LG_OUTPUT_LATCHED_FAULT) << c.name;
  }
}

// Channel c goes to chip c / 36, output c % 36, with the guard's level c + 1 and the profile value
// for c; e.g. channel 50 lands on chip 1, output 14.
TEST_F(Is31fl3236aLampBackend, GuardFrameLightsTheMappedOutputsWithTheProfile) {
  for (uint16_t channels : {61, 122}) {
    start(channels);
    // 61 / 61 * 2 gives 2 drivers; 122 / 61 * 2 gives 4.
    ASSERT_TRUE(init(channels, channels / 61u * 2u));
    ASSERT_EQ(is31fl3236a_lamp_backend_sync(&b, &g, 0), LG_OUTPUT_ON) << channels;
    EXPECT_EQ(bus.lit_count(), channels);
    for (uint16_t c = 0; c < channels; ++c) {
      const auto& chip = bus.chips[c / 36u];
      EXPECT_EQ(chip.active_pwm[c % 36u], c + 1u) << c;
      EXPECT_EQ(chip.active_control[c % 36u], profile[c]) << c;
    }
    if (channels == 61) {
      // With 61 channels chip 1 uses outputs 0 to 24; the remaining 11 must have neither a level
      // nor a current setting.
      for (size_t out = 25; out < 36; ++out) {
        EXPECT_EQ(bus.chips[1].active_pwm[out] | bus.chips[1].active_control[out], 0u) << out;
      }
    }
    // Off again when the guard stops asking.
    g.armed = false;
    // Dropping the arm also withdraws the LED power request.
    EXPECT_EQ(is31fl3236a_lamp_backend_sync(&b, &g, 1), LG_OUTPUT_OFF);
    EXPECT_EQ(bus.lit_count(), 0u);
    EXPECT_FALSE(bus.power_requested);
  }
}

// The single level change goes through SDB low, the writes and one SDB release, with no new power
// request since power is already up.
TEST_F(Is31fl3236aLampBackend, OneChangedLevelRestagesTheGroupWithoutANewPowerRequest) {
  ASSERT_TRUE(init(61, 2));
  ASSERT_EQ(is31fl3236a_lamp_backend_sync(&b, &g, 0), LG_OUTPUT_ON);
  g.pwm[50] = 0;
  bus.log.clear();
  ASSERT_EQ(is31fl3236a_lamp_backend_sync(&b, &g, 1), LG_OUTPUT_ON);
  const auto log = model::lines(bus.log);
  EXPECT_FALSE(contains(log, "power_request(1)=1"));
  EXPECT_EQ(log.front(), "set_sdb_low(1)=1");
  EXPECT_EQ(std::count(log.begin(), log.end(), "set_sdb_low(0)=1"), 1);
  for (const auto& line : log) {
    // Only register writes, the lines starting "w ", are checked; each must address one of this
    // layout's two chips.
    if (line.rfind("w ", 0) == 0) {
      EXPECT_TRUE(line.rfind("w 3c", 0) == 0 || line.rfind("w 3d", 0) == 0) << line;
    }
  }
  // Channel 50 is now 0, so 60 of 61 outputs stay lit.
  EXPECT_EQ(bus.lit_count(), 60u);
}

// The guard claims one channel more than the backend maps. That channel is accepted while its
// level is 0, and latches a fault with nothing lit when it asks for light.
TEST_F(Is31fl3236aLampBackend, TheSixtySecondGuardChannelStagesOnlyWhenDark) {
  for (uint8_t level : {0, 7}) {
    start(61);
    ASSERT_TRUE(init(61, 2));
    g.cfg.channels = 62;
    g.pwm[61] = level;
    const lg_output_status s = is31fl3236a_lamp_backend_sync(&b, &g, 0);
    EXPECT_EQ(s, level == 0 ? LG_OUTPUT_ON : LG_OUTPUT_LATCHED_FAULT) << int(level);
    EXPECT_EQ(bus.lit_count(), level == 0 ? 61u : 0u) << int(level);
  }
}

TEST_F(Is31fl3236aLampBackend, LightsOnlyOncePowerIsGood) {
  ASSERT_TRUE(init(61, 2));
  bus.rail_ok = false;
  // Power is requested and the frame staged, but while the rail is not good sync stays pending
  // with SDB held low.
  EXPECT_EQ(is31fl3236a_lamp_backend_sync(&b, &g, 0), LG_OUTPUT_PENDING);
  EXPECT_TRUE(b.frame_staged && b.led_power_requested);
  EXPECT_TRUE(bus.sdb_line_low());
  // The adapter never asks before power is good; asked anyway, the backend
  // refuses without touching the chips.
  bus.log.clear();
  EXPECT_FALSE(b.output.io.set_oe_n(b.output.io.context, false));
  EXPECT_EQ(bus.log.writes(), 0u);
  bus.rail_ok = true;
  EXPECT_EQ(is31fl3236a_lamp_backend_sync(&b, &g, 1), LG_OUTPUT_ON);
  EXPECT_EQ(bus.lit_count(), 61u);
}

// write_chip_pwm takes 24-level blocks numbered from 0 and accepts them only in order; 61 channels
// fill blocks 0 and 1 and the first 13 entries of block 2.
TEST_F(Is31fl3236aLampBackend, BlocksArriveWholeAndInOrder) {
  ASSERT_TRUE(init(61, 2));
  const lg_output_io& ops = b.output.io;
  uint8_t block[24];
  std::fill(std::begin(block), std::end(block), 1);
  EXPECT_FALSE(ops.write_chip_pwm(ops.context, 1, block));  // before block 0
  EXPECT_TRUE(ops.write_chip_pwm(ops.context, 0, block));
  EXPECT_FALSE(ops.write_chip_pwm(ops.context, 2, block));  // gap
  EXPECT_TRUE(ops.write_chip_pwm(ops.context, 1, block));
  block[13] = 1;  // the third block carries 13 channels
  // Block 2 is refused while any entry past its 13 channels is nonzero, and block 3 does not
  // exist. Neither refusal resets the sequence, since block 2 is accepted once cleared.
  EXPECT_FALSE(ops.write_chip_pwm(ops.context, 2, block));
  EXPECT_FALSE(ops.write_chip_pwm(ops.context, 3, block));
  EXPECT_FALSE(b.frame_staged);
  std::fill(block + 13, std::end(block), 0);
  EXPECT_TRUE(ops.write_chip_pwm(ops.context, 2, block));
  // The frame counts as staged only after the last block; that block's last channel, 60, lands on
  // chip 1 output 24.
  EXPECT_TRUE(b.frame_staged);
  EXPECT_EQ(bus.chips[1].active_pwm[24], 1u);
}

TEST_F(Is31fl3236aLampBackend, BlankingWithOneOfTwoChipsEnabledChangesNothing) {
  ASSERT_TRUE(init(61, 2));
  ASSERT_EQ(is31fl3236a_lamp_backend_sync(&b, &g, 0), LG_OUTPUT_ON);
  b.drivers[1].outputs_enabled = false;
  bus.log.clear();
  // Blanking is refused outright when the drivers disagree on their enabled state, with no bus
  // traffic and the enabled chip left as it was.
  EXPECT_FALSE(b.output.io.set_oe_n(b.output.io.context, true));
  EXPECT_EQ(bus.log.count, 0u);
  EXPECT_TRUE(b.drivers[0].outputs_enabled);
}

TEST_F(Is31fl3236aLampBackend, PermitDropWhileStagingLatchesTheAdapterButNotTheChips) {
  ASSERT_TRUE(init(61, 2));
  bus.change_after = bus.transactions + 3u;  // after the first chip's frame
  // supply_after keeps the supply valid, so only the permit drops.
  bus.supply_after = true;
  EXPECT_EQ(is31fl3236a_lamp_backend_sync(&b, &g, 0), LG_OUTPUT_LATCHED_FAULT);
  // The permit loss latches only the adapter's fault; the drivers stay unlatched and their frames
  // are discarded.
  EXPECT_FALSE(b.drivers[0].fault_latched || b.drivers[1].fault_latched);
  EXPECT_FALSE(b.drivers[0].frame_loaded || b.frame_staged);
  EXPECT_EQ(bus.lit_count(), 0u);
}

TEST_F(Is31fl3236aLampBackend, RefusedRecoveryTouchesNothing) {
  ASSERT_TRUE(init(61, 2));
  ASSERT_EQ(is31fl3236a_lamp_backend_sync(&b, &g, 0), LG_OUTPUT_ON);
  // Still armed in the same session: the adapter would refuse, so the
  // backend must not force the hardware off under an adapter that reports on.
  bus.log.clear();
  // A byte copy of the whole backend; the memcmp below fails if a refused recover changes any
  // field.
  const is31fl3236a_lamp_backend before = b;
  EXPECT_FALSE(is31fl3236a_lamp_backend_recover(&b, &g));
  g.armed = false;
  g.mode = LG_OFF;
  g.session_id = 0;
  EXPECT_FALSE(is31fl3236a_lamp_backend_recover(&b, &g));
  EXPECT_EQ(bus.log.count, 0u);
  EXPECT_EQ(memcmp(&before, &b, sizeof b), 0);
  EXPECT_EQ(bus.lit_count(), 61u);
}

TEST_F(Is31fl3236aLampBackend, RecoveryReinitialisesTheChipsForANewSession) {
  ASSERT_TRUE(init(61, 2));
  // A NACK during the first sync latches every driver in the group.
  bus.nack_at = bus.transactions + 2u;
  ASSERT_EQ(is31fl3236a_lamp_backend_sync(&b, &g, 0), LG_OUTPUT_LATCHED_FAULT);
  ASSERT_TRUE(group_latched());
  // idle keeps kSession, the session the fault happened in, so recovery under it is refused.
  lg_guard idle = g;
  idle.armed = false;
  idle.mode = LG_OFF;
  EXPECT_FALSE(is31fl3236a_lamp_backend_recover(&b, &idle));  // the faulted session
  idle.session_id = kSession + 1u;
  // A failed off step refuses the recovery and leaves the adapter latched.
  bus.force_off_fails = true;
  EXPECT_FALSE(is31fl3236a_lamp_backend_recover(&b, &idle));
  EXPECT_TRUE(b.output.fault_latched);
  bus.force_off_fails = false;
  // A re-initialisation that fails latches the adapter to this session.
  bus.nack_at = bus.transactions + 1u;
  EXPECT_FALSE(is31fl3236a_lamp_backend_recover(&b, &idle));
  EXPECT_TRUE(b.output.fault_latched);
  // The failed reinit ties the latch to kSession + 1, so the next recover under that session is
  // refused too.
  EXPECT_EQ(b.output.fault_session_id, kSession + 1u);
  EXPECT_FALSE(b.driver_group_initialized || b.led_power_requested);
  EXPECT_FALSE(is31fl3236a_lamp_backend_recover(&b, &idle));
  // A later session recovers, and the next run lights again.
  idle.session_id = kSession + 2u;
  // Only a session past the latched one recovers, and recovery reinitialises the driver group.
  ASSERT_TRUE(is31fl3236a_lamp_backend_recover(&b, &idle));
  EXPECT_TRUE(b.driver_group_initialized && !b.output.fault_latched);
  EXPECT_FALSE(group_latched());
  lg_guard run = g;
  // The run must carry the recovered session to light.
  run.session_id = kSession + 2u;
  EXPECT_EQ(is31fl3236a_lamp_backend_sync(&b, &run, 1), LG_OUTPUT_ON);
  EXPECT_EQ(bus.lit_count(), 61u);
}

}  // namespace
