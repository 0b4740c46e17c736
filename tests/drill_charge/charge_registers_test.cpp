#include <gtest/gtest.h>

#include <string.h>

#include "drill_charge/charge_manager.h"
#include "drill_charge/charge_registers.h"
#include "tools/models/charger_bus_model.h"

namespace {

using ChargerBus = model::charger_bus_model;

// A device bound to a fresh bus whose init went through; the log is cleared.
struct Bound {
  ChargerBus bus;
  charge_registers dev{};
  charge_hal hal{};
  Bound() {
    const charge_register_io io = bus.io();
    EXPECT_TRUE(charge_registers_init(&dev, &io));
    bus.clear_log();
    bus.ce = false;
    hal = charge_registers_make_hal(&dev);
  }
};

// Charger set to the expected registers, upper bits of control 1 and lower
// bits of the ADC control kept.
TEST(ChargeRegistersInit, SetsUpTheCharger) {
  ChargerBus bus;
  charge_registers dev{};
  const charge_register_io io = bus.io();
  ASSERT_TRUE(charge_registers_init(&dev, &io));
  EXPECT_STREQ(bus.log,
               "ce0, r6b 09 1, w6b 09 25, r6b 09 1, r6b 10 1, w6b 10 8d, r6b 10 1, r6b 2e 1, w6b 2e 8c, r6b 2e 1");
  EXPECT_FALSE(bus.ce);
  EXPECT_EQ(bus.bq[REG_BQ_CONTROL_1], 0x85);
  EXPECT_EQ(memcmp(&dev.io, &io, sizeof io), 0);
}

TEST(ChargeRegistersInit, RefusesAnIncompleteTableAndLeavesTheDevice) {
  ChargerBus bus;
  const charge_register_io full = bus.io();
  for (int missing = 0; missing < 5; ++missing) {
    SCOPED_TRACE(missing);
    charge_register_io io = full;
    if (missing == 0) io.read = nullptr;
    if (missing == 1) io.write = nullptr;
    if (missing == 2) io.set_ce_enabled = nullptr;
    if (missing == 3) io.millis = nullptr;
    charge_registers dev;
    memset(&dev, 0x5A, sizeof dev);
    EXPECT_FALSE(charge_registers_init(&dev, missing == 4 ? nullptr : &io));
    charge_registers same;
    memset(&same, 0x5A, sizeof same);
    EXPECT_EQ(memcmp(&dev, &same, sizeof dev), 0);
  }
  EXPECT_FALSE(charge_registers_init(nullptr, &full));
  EXPECT_EQ(bus.entries, 0u);
}

// Each failure point stops init at once; read-back checks look only at the
// bits each step owns.
TEST(ChargeRegistersInit, StopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    void (*arrange)(ChargerBus&);
    bool ok;
    size_t log_entries;
  };
  const Case cases[] = {
      {"CE pin", [](ChargerBus& b) { b.ce_fails = true; }, false, 1},
      {"termination read", [](ChargerBus& b) { b.add_fault(0x6B, 0x09, 'r'); }, false, 2},
      {"termination write", [](ChargerBus& b) { b.add_fault(0x6B, 0x09, 'w'); }, false, 3},
      {"stop-on-watchdog does not stick", [](ChargerBus& b) { b.stuck[REG_BQ_TERMINATION] = MASK_STOP_WD_CHG; }, false,
       4},
      {"termination differs outside its bit",
       [](ChargerBus& b) { b.stuck[REG_BQ_TERMINATION] = 0xDF, b.stuck_value[REG_BQ_TERMINATION] = 0x40; }, true, 10},
      {"control 1 read", [](ChargerBus& b) { b.add_fault(0x6B, 0x10, 'r'); }, false, 5},
      {"control 1 write", [](ChargerBus& b) { b.add_fault(0x6B, 0x10, 'w'); }, false, 6},
      {"watchdog code reads 6",
       [](ChargerBus& b) { b.stuck[REG_BQ_CONTROL_1] = 0x07, b.stuck_value[REG_BQ_CONTROL_1] = 0x06; }, false, 7},
      {"watchdog reset does not clear",
       [](ChargerBus& b) { b.stuck[REG_BQ_CONTROL_1] = 0x08, b.stuck_value[REG_BQ_CONTROL_1] = 0x08; }, false, 7},
      {"control 1 upper bits differ",
       [](ChargerBus& b) { b.stuck[REG_BQ_CONTROL_1] = 0xF0, b.stuck_value[REG_BQ_CONTROL_1] = 0x00; }, true, 10},
      {"ADC control read", [](ChargerBus& b) { b.add_fault(0x6B, 0x2E, 'r'); }, false, 8},
      {"ADC left in one-shot mode",
       [](ChargerBus& b) { b.stuck[REG_BQ_ADC_CONTROL] = 0x40, b.stuck_value[REG_BQ_ADC_CONTROL] = 0x40; }, false, 10},
      {"ADC lower bits differ",
       [](ChargerBus& b) { b.stuck[REG_BQ_ADC_CONTROL] = 0x0F, b.stuck_value[REG_BQ_ADC_CONTROL] = 0x03; }, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChargerBus bus;
    c.arrange(bus);
    charge_registers dev{};
    const charge_register_io io = bus.io();
    EXPECT_EQ(charge_registers_init(&dev, &io), c.ok);
    EXPECT_EQ(bus.entries, c.log_entries) << bus.log;
  }
}

// Init's result is the only guard: after a failure the binding still reaches
// the chip, and the manager would charge a charger that does not stop when
// its watchdog expires. The caller must not run the manager on such a device.
TEST(ChargeRegistersInit, AFailedInitLeavesAWorkingBinding) {
  ChargerBus bus;
  bus.bq[REG_BQ_ADC_CONTROL] = MASK_ADC_EN;  // left running from before
  bus.add_fault(0x6B, REG_BQ_TERMINATION, 'w');
  charge_registers dev{};
  const charge_register_io io = bus.io();
  ASSERT_FALSE(charge_registers_init(&dev, &io));
  EXPECT_EQ(bus.bq[REG_BQ_TERMINATION] & MASK_STOP_WD_CHG, 0);
  charge_observation obs{};
  EXPECT_TRUE(charge_registers_observe(&dev, &obs));
  const charge_hal hal = charge_registers_make_hal(&dev);
  charge_report report{};
  EXPECT_EQ(charge_manager_step(&hal, &obs, &report), CHARGE_ACTIVE);
  EXPECT_TRUE(bus.ce);
}

TEST(ChargeRegistersWatchdog, Kick) {
  const struct {
    const char* name;
    void (*arrange)(ChargerBus&);
    bool ok;
    const char* log;
  } cases[] = {
      {"kicked", [](ChargerBus&) {}, true, "r6b 10 1, w6b 10 8d, r6b 10 1"},
      {"period lost to a reset", [](ChargerBus& b) { b.bq[REG_BQ_CONTROL_1] = 0x80; }, false,
       "r6b 10 1, w6b 10 88, r6b 10 1"},
      {"reset bit stuck",
       [](ChargerBus& b) { b.stuck[REG_BQ_CONTROL_1] = 0x08, b.stuck_value[REG_BQ_CONTROL_1] = 0x08; }, false,
       "r6b 10 1, w6b 10 8d, r6b 10 1"},
      {"read fails", [](ChargerBus& b) { b.add_fault(0x6B, 0x10, 'r'); }, false, "r6b 10 1"},
      {"write fails", [](ChargerBus& b) { b.add_fault(0x6B, 0x10, 'w'); }, false, "r6b 10 1, w6b 10 8d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bound b;
    c.arrange(b.bus);
    EXPECT_EQ(charge_registers_kick_watchdog(&b.dev), c.ok);
    EXPECT_STREQ(b.bus.log, c.log);
  }
  EXPECT_FALSE(charge_registers_kick_watchdog(nullptr));
}

TEST(ChargeRegistersHal, BoundToTheDevice) {
  Bound b;
  EXPECT_EQ(b.hal.ctx, &b.dev);
  EXPECT_TRUE(b.hal.set_charge_enabled(b.hal.ctx, true));
  EXPECT_TRUE(b.bus.ce);
  b.bus.ce_fails = true;
  EXPECT_FALSE(b.hal.set_charge_enabled(b.hal.ctx, false));
  EXPECT_STREQ(b.bus.log, "ce1, ce0");
}

TEST(ChargeRegistersHal, LimitsWriteBigEndianCountsAndVerify) {
  const struct {
    bool input;
    uint16_t ma;
    const char* log;  // empty: refused without bus traffic
  } cases[] = {
      {true, 100, "w6b 06 000a, r6b 06 2"},
      {true, 3300, "w6b 06 014a, r6b 06 2"},
      {true, 1230, "w6b 06 007b, r6b 06 2"},
      {true, 90, ""},
      {true, 3310, ""},
      {true, 1235, ""},
      {false, 50, "w6b 03 0005, r6b 03 2"},
      {false, 5000, "w6b 03 01f4, r6b 03 2"},
      {false, 1000, "w6b 03 0064, r6b 03 2"},
      {false, 40, ""},
      {false, 5010, ""},
      {false, 1005, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ma);
    Bound b;
    const uint8_t reg = c.input ? REG_BQ_INPUT_CURRENT : REG_BQ_CHARGE_CURRENT;
    const auto set = c.input ? b.hal.set_input_limit_ma : b.hal.set_charge_limit_ma;
    EXPECT_EQ(set(b.hal.ctx, c.ma), *c.log != '\0');
    EXPECT_STREQ(b.bus.log, c.log);
    if (*c.log != '\0') {
      EXPECT_EQ(b.bus.get16(reg), c.ma / 10);
    }
  }
}

TEST(ChargeRegistersHal, LimitReadBackComparesBits8To0) {
  const struct {
    const char* name;
    uint8_t reg;  // the byte whose bits are stuck
    uint8_t stuck, value;
    bool ok;
  } cases[] = {
      {"bits 15..9 differ", REG_BQ_CHARGE_CURRENT, 0xFE, 0xA4, true},
      {"bit 8 differs", REG_BQ_CHARGE_CURRENT, 0x01, 0x01, false},
      {"bit 0 differs", REG_BQ_CHARGE_CURRENT + 1, 0x01, 0x01, false},
      {"bit 6 differs", REG_BQ_CHARGE_CURRENT + 1, 0x40, 0x00, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bound b;
    b.bus.stuck[c.reg] = c.stuck;
    b.bus.stuck_value[c.reg] = c.value;
    EXPECT_EQ(b.hal.set_charge_limit_ma(b.hal.ctx, 1000), c.ok);
  }
  Bound b;
  b.bus.add_fault(0x6B, REG_BQ_INPUT_CURRENT, 'w');
  EXPECT_FALSE(b.hal.set_input_limit_ma(b.hal.ctx, 1000));
  b.bus.fault_count = 0;
  b.bus.add_fault(0x6B, REG_BQ_INPUT_CURRENT, 'r');
  EXPECT_FALSE(b.hal.set_input_limit_ma(b.hal.ctx, 1000));
}

TEST(ChargeRegistersHal, ExternalLimitTouchesOnlyItsBit) {
  Bound b;
  EXPECT_TRUE(b.hal.set_external_ilim_enabled(b.hal.ctx, true));
  EXPECT_EQ(b.bus.bq[REG_BQ_CONTROL_5], 0xC6);
  EXPECT_TRUE(b.hal.set_external_ilim_enabled(b.hal.ctx, false));
  EXPECT_EQ(b.bus.bq[REG_BQ_CONTROL_5], 0xC4);
  EXPECT_STREQ(b.bus.log, "r6b 14 1, w6b 14 c6, r6b 14 1, r6b 14 1, w6b 14 c4, r6b 14 1");

  b.bus.stuck[REG_BQ_CONTROL_5] = 0xFD;  // only the other bits disagree
  EXPECT_TRUE(b.hal.set_external_ilim_enabled(b.hal.ctx, true));
  b.bus.stuck[REG_BQ_CONTROL_5] = MASK_EN_EXTILIM;
  EXPECT_FALSE(b.hal.set_external_ilim_enabled(b.hal.ctx, true));
  b.bus.stuck[REG_BQ_CONTROL_5] = 0;
  b.bus.fault_count = 0;
  b.bus.add_fault(0x6B, REG_BQ_CONTROL_5, 'r');
  EXPECT_FALSE(b.hal.set_external_ilim_enabled(b.hal.ctx, true));
}

// A table bound to no device, or to one that was never initialised, fails
// every control without calling anything.
TEST(ChargeRegistersHal, UnboundDeviceFails) {
  charge_registers blank{};
  for (charge_registers* dev : {static_cast<charge_registers*>(nullptr), &blank}) {
    const charge_hal hal = charge_registers_make_hal(dev);
    EXPECT_FALSE(hal.set_charge_enabled(hal.ctx, false));
    EXPECT_FALSE(hal.set_input_limit_ma(hal.ctx, 1000));
    EXPECT_FALSE(hal.set_charge_limit_ma(hal.ctx, 1000));
    EXPECT_FALSE(hal.set_external_ilim_enabled(hal.ctx, true));
    EXPECT_FALSE(charge_registers_kick_watchdog(dev));
    charge_observation obs;
    memset(&obs, 0x5A, sizeof obs);
    EXPECT_FALSE(charge_registers_observe(dev, &obs));
    EXPECT_EQ(obs.vbus_mv, 0x5A5A);
  }
  Bound b;
  EXPECT_FALSE(charge_registers_observe(&b.dev, nullptr));
  EXPECT_EQ(b.bus.entries, 0u);
}

// A hand-built table with one callback missing: every operation that needs
// it fails before its first transfer, so no write goes out unverified and no
// read is wasted on a write that cannot follow.
TEST(ChargeRegistersHal, AMissingCallbackFailsBeforeAnyTransfer) {
  const struct {
    const char* missing;
    void (*drop)(charge_register_io&);
  } rows[] = {
      {"read", [](charge_register_io& io) { io.read = nullptr; }},
      {"write", [](charge_register_io& io) { io.write = nullptr; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.missing);
    ChargerBus bus;
    charge_registers dev{bus.io()};
    row.drop(dev.io);
    const charge_hal hal = charge_registers_make_hal(&dev);
    EXPECT_FALSE(hal.set_input_limit_ma(hal.ctx, 1000));
    EXPECT_FALSE(hal.set_charge_limit_ma(hal.ctx, 1000));
    EXPECT_FALSE(hal.set_external_ilim_enabled(hal.ctx, true));
    EXPECT_FALSE(charge_registers_kick_watchdog(&dev));
    EXPECT_STREQ(bus.log, "");
    EXPECT_TRUE(hal.set_charge_enabled(hal.ctx, false));  // needs neither
  }
  ChargerBus bus;
  charge_registers dev{bus.io()};
  dev.io.set_ce_enabled = nullptr;
  const charge_hal hal = charge_registers_make_hal(&dev);
  EXPECT_FALSE(hal.set_charge_enabled(hal.ctx, false));
  EXPECT_TRUE(hal.set_input_limit_ma(hal.ctx, 1000));  // needs no pin
}

TEST(ChargeRegistersObserve, ReadsBothChips) {
  Bound b;
  b.bus.ms_per_transfer = 7;
  charge_observation obs;
  memset(&obs, 0x5A, sizeof obs);
  ASSERT_TRUE(charge_registers_observe(&b.dev, &obs));
  EXPECT_STREQ(b.bus.log, "r08 00 3, r6b 1b 7, r6b 18 1, r6b 2e 1, r6b 35 2");
  EXPECT_EQ(obs.pd_status0, 0x2A);
  EXPECT_EQ(obs.pd_status1, 0x40);
  EXPECT_EQ(obs.src_pdo_5v, 0x8F);
  EXPECT_EQ(obs.vbus_mv, 9000);
  EXPECT_EQ(obs.snapshot_age_ms, 35);
  EXPECT_TRUE(obs.source_read_ok && obs.charger_read_ok && obs.pack_and_ntc_valid && obs.charger_fault_free);
}

// Every status bit on its own: exactly the named fault bits clear
// `charger_fault_free`, and the pack test needs each of its conditions.
TEST(ChargeRegistersObserve, StatusBits) {
  const uint8_t fault_masks[REG_BQ_STATUS_COUNT] = {0x20, 0x00, 0x00, 0x0E, 0x00, 0x7F, 0xF4};
  const uint8_t pack_masks[REG_BQ_STATUS_COUNT] = {0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00};
  for (uint8_t i = 0; i < REG_BQ_STATUS_COUNT; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE(testing::Message() << "status " << int(i) << " bit " << bit);
      Bound b;
      b.bus.bq[REG_BQ_STATUS_0 + i] |= static_cast<uint8_t>(1u << bit);
      charge_observation obs{};
      ASSERT_TRUE(charge_registers_observe(&b.dev, &obs));
      EXPECT_EQ(obs.charger_fault_free, (fault_masks[i] >> bit & 1) == 0);
      EXPECT_EQ(obs.pack_and_ntc_valid, (pack_masks[i] >> bit & 1) == 0);
    }
  }
  const struct {
    const char* name;
    uint8_t reg, clear, set;
  } pack[] = {
      {"no VBUS", REG_BQ_STATUS_0, 0x01, 0x00},
      {"no battery", REG_BQ_STATUS_0 + 2, 0x01, 0x00},
      {"temperature sensing ignored", REG_BQ_NTC_CONTROL_1, 0x00, MASK_TS_IGNORE},
      {"ADC off", REG_BQ_ADC_CONTROL, MASK_ADC_EN, 0x00},
  };
  for (const auto& c : pack) {
    SCOPED_TRACE(c.name);
    Bound b;
    b.bus.bq[c.reg] = static_cast<uint8_t>((b.bus.bq[c.reg] & ~c.clear) | c.set);
    charge_observation obs{};
    ASSERT_TRUE(charge_registers_observe(&b.dev, &obs));
    EXPECT_FALSE(obs.pack_and_ntc_valid);
    EXPECT_TRUE(obs.charger_fault_free);
  }
}

// One row per read: all five transfers are still issued, and only the failed
// half is left empty.
TEST(ChargeRegistersObserve, AFailedReadEmptiesOnlyItsHalf) {
  const struct {
    uint8_t address, reg;
  } cases[] = {{0x08, 0x00}, {0x6B, 0x1B}, {0x6B, 0x18}, {0x6B, 0x2E}, {0x6B, 0x35}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.address) << " " << int(c.reg));
    Bound b;
    b.bus.add_fault(c.address, c.reg, 'r');
    charge_observation obs{};
    EXPECT_FALSE(charge_registers_observe(&b.dev, &obs));
    EXPECT_EQ(b.bus.entries, 5u);
    EXPECT_EQ(obs.snapshot_age_ms, 5);
    const bool source = c.address == CHARGE_HUSB238_ADDR;
    EXPECT_EQ(obs.source_read_ok, !source);
    EXPECT_EQ(obs.pd_status0, source ? 0 : 0x2A);
    EXPECT_EQ(obs.pd_status1, source ? 0 : 0x40);
    EXPECT_EQ(obs.src_pdo_5v, source ? 0 : 0x8F);
    EXPECT_EQ(obs.charger_read_ok, source);
    EXPECT_EQ(obs.vbus_mv, source ? 9000 : 0);
    EXPECT_EQ(obs.pack_and_ntc_valid, source);
    EXPECT_EQ(obs.charger_fault_free, source);
  }
}

TEST(ChargeRegistersObserve, AgeSaturatesAndSurvivesTheClockWrap) {
  const struct {
    uint32_t start, per_transfer;
    uint16_t age;
  } cases[] = {{1000, 14000, 65535}, {0xFFFFFFF0u, 100, 500}, {0, 13107, 65535}, {0, 13106, 65530}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.per_transfer);
    Bound b;
    b.bus.clock = c.start;
    b.bus.ms_per_transfer = c.per_transfer;
    charge_observation obs{};
    EXPECT_TRUE(charge_registers_observe(&b.dev, &obs));
    EXPECT_EQ(obs.snapshot_age_ms, c.age);
  }
}

// The manager over the register layer on the bus: the charger ends up as the
// decision says, register by register.
TEST(ChargeRegistersWithManager, ProgrammesAndStopsTheCharger) {
  Bound b;
  charge_report report{};
  charge_observation obs{};
  const auto step = [&] {
    EXPECT_TRUE(charge_registers_observe(&b.dev, &obs));
    b.bus.clear_log();
    return charge_manager_step(&b.hal, &obs, &report);
  };

  ASSERT_EQ(step(), CHARGE_ACTIVE);
  EXPECT_STREQ(b.bus.log,
               "ce0, r6b 14 1, w6b 14 c6, r6b 14 1, w6b 06 00b4, r6b 06 2, w6b 03 0064, r6b 03 2, "
               "r6b 14 1, w6b 14 c4, r6b 14 1, ce1");
  EXPECT_TRUE(b.bus.ce);
  EXPECT_EQ(b.bus.get16(REG_BQ_INPUT_CURRENT), 180);
  EXPECT_EQ(b.bus.get16(REG_BQ_CHARGE_CURRENT), 100);

  EXPECT_EQ(step(), CHARGE_ACTIVE);
  EXPECT_EQ(b.bus.entries, 0u);

  b.bus.husb[1] = 0x00;
  EXPECT_EQ(step(), CHARGE_DETACHED);
  EXPECT_FALSE(b.bus.ce);
  EXPECT_EQ(b.bus.bq[REG_BQ_CONTROL_5] & MASK_EN_EXTILIM, MASK_EN_EXTILIM);

  // Reattached, but the input limit does not verify: off again, limit pin on.
  b.bus.husb[1] = 0x40;
  b.bus.stuck[REG_BQ_INPUT_CURRENT + 1] = 0x01;
  b.bus.stuck_value[REG_BQ_INPUT_CURRENT + 1] = 0x01;
  EXPECT_EQ(step(), CHARGE_IO_ERROR);
  EXPECT_FALSE(b.bus.ce);
  EXPECT_EQ(b.bus.bq[REG_BQ_CONTROL_5] & MASK_EN_EXTILIM, MASK_EN_EXTILIM);
  EXPECT_FALSE(report.active);
}

}  // namespace
