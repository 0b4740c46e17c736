#include <gtest/gtest.h>

#include <string>

#include "drill_charge/charge_manager.h"

namespace {

// Charger controls that log every call ("E0" charge off, "X1" external limit
// on, "I1800" input limit, "C1000" charge limit; "!" marks a failed call)
// and fail call n when bit n of `fail` is set.
struct HalFake {
  std::string calls;
  uint32_t fail = 0;
  unsigned count = 0;

  bool record(char what, unsigned value) {
    const bool ok = ((fail >> count++) & 1u) == 0u;
    calls += (calls.empty() ? "" : " ") + std::string(1, what) + std::to_string(value) + (ok ? "" : "!");
    return ok;
  }
  static HalFake& of(void* ctx) { return *static_cast<HalFake*>(ctx); }
  static bool enable(void* ctx, bool on) { return of(ctx).record('E', on); }
  static bool input(void* ctx, uint16_t ma) { return of(ctx).record('I', ma); }
  static bool charge(void* ctx, uint16_t ma) { return of(ctx).record('C', ma); }
  static bool ilim(void* ctx, bool on) { return of(ctx).record('X', on); }
  charge_hal hal() { return charge_hal{this, enable, input, charge, ilim}; }
};

constexpr const char* kSafe = "E0 X1";
constexpr const char* kProgramme1800 = "E0 X1 I1800 C1000 X0 E1";

// One reading; `flags` holds S (source read), C (charger read), P (pack
// valid), F (fault free) for the flags that are true.
charge_observation obs(uint8_t pd0, uint8_t pd1, uint16_t vbus_mv, uint16_t age_ms = 20,
                       const std::string& flags = "SCPF") {
  charge_observation o{};
  o.pd_status0 = pd0;
  o.pd_status1 = pd1;
  o.vbus_mv = vbus_mv;
  o.snapshot_age_ms = age_ms;
  o.source_read_ok = flags.find('S') != std::string::npos;
  o.charger_read_ok = flags.find('C') != std::string::npos;
  o.pack_and_ntc_valid = flags.find('P') != std::string::npos;
  o.charger_fault_free = flags.find('F') != std::string::npos;
  return o;
}

// Attached 9 V / 3 A PD contract, healthy pack and charger.
charge_observation good() { return obs(0x2A, 0x40, 9000); }

struct DecodeCase {
  const char* name;
  uint8_t pd0, pd1, pdo;
  bool ok;
  uint16_t mv, limit_ma;
};

TEST(ChargeManagerDecodeSource, ContractsAndLimits) {
  const DecodeCase cases[] = {
      {"9 V 3 A", 0x2A, 0x40, 0x00, true, 9000, 1800},
      {"9 V 0.5 A", 0x20, 0x40, 0x00, true, 9000, 450},
      {"9 V 1.75 A", 0x25, 0x40, 0x00, true, 9000, 1575},
      {"9 V 2 A, the product cap", 0x26, 0x40, 0x00, true, 9000, 1800},
      {"9 V 5 A", 0x2F, 0x40, 0x00, true, 9000, 1800},
      {"5 V PD 1.25 A", 0x13, 0x40, 0x00, true, 5000, 1125},
      {"PD contract wins over Type-C", 0x12, 0x47, 0x8F, true, 5000, 900},
      {"Type-C 5 V code 0", 0x00, 0x44, 0x00, true, 5000, 450},
      {"Type-C 5 V code 1", 0x00, 0x45, 0x00, true, 5000, 1350},
      {"Type-C 5 V code 2", 0x00, 0x46, 0x00, true, 5000, 1800},
      {"Type-C wins over the 5 V capability", 0x00, 0x45, 0x8F, true, 5000, 1350},
      {"5 V capability code 15", 0x00, 0x40, 0x8F, true, 5000, 1800},
      {"5 V capability code 0", 0x00, 0x40, 0x80, true, 5000, 450},
      {"capability current without its bit", 0x00, 0x40, 0x0F, false, 0, 0},
      {"no contract at all", 0x00, 0x40, 0x00, false, 0, 0},
      {"12 V", 0x30, 0x40, 0x8F, false, 0, 0},
      {"20 V", 0x6A, 0x44, 0x8F, false, 0, 0},
      {"not attached", 0x2A, 0xBF, 0x8F, false, 0, 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t mv = 0xBEEF;
    uint16_t ma = 0xBEEF;
    EXPECT_EQ(charge_decode_source(c.pd0, c.pd1, c.pdo, &mv, &ma), c.ok);
    EXPECT_EQ(mv, c.mv);
    EXPECT_EQ(ma, c.limit_ma);
  }
  uint16_t out = 7;
  EXPECT_FALSE(charge_decode_source(0x2A, 0x40, 0, nullptr, &out));
  EXPECT_FALSE(charge_decode_source(0x2A, 0x40, 0, &out, nullptr));
  EXPECT_EQ(out, 7);
}

TEST(ChargeManagerEncodeIindpm, RangeAndTruncation) {
  const struct {
    uint16_t request;
    bool ok;
    uint16_t code, applied;
  } cases[] = {{100, true, 10, 100},    {3300, true, 330, 3300}, {1125, true, 112, 1120},
               {1809, true, 180, 1800}, {99, false, 0, 0},       {3301, false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    uint16_t code = 0;
    uint16_t applied = 0;
    EXPECT_EQ(bq25798_encode_iindpm(c.request, &code, &applied), c.ok);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(applied, c.applied);
  }
  uint16_t v = 0;
  EXPECT_FALSE(bq25798_encode_iindpm(1000, nullptr, &v));
  EXPECT_FALSE(bq25798_encode_iindpm(1000, &v, nullptr));
}

struct StepCase {
  const char* name;
  uint8_t pd0, pd1;
  uint16_t vbus_mv, age_ms;
  const char* flags;
  charge_state state;
  uint16_t source_ma, input_ma;
  const char* calls;
};

// A first step from a zeroed report: the decision and the charger calls.
TEST(ChargeManagerStep, DecisionsFromAFreshReport) {
  constexpr const char* k1120 = "E0 X1 I1120 C1000 X0 E1";
  const StepCase cases[] = {
      {"9 V 3 A", 0x2A, 0x40, 9000, 20, "SCPF", CHARGE_ACTIVE, 1800, 1800, kProgramme1800},
      {"5 V 1.25 A runs at 1120 mA", 0x13, 0x40, 5000, 20, "SCPF", CHARGE_ACTIVE, 1125, 1120, k1120},
      {"Type-C 5 V code 0", 0x00, 0x44, 5000, 20, "SCPF", CHARGE_ACTIVE, 450, 450, "E0 X1 I450 C1000 X0 E1"},
      {"VBUS 8100 on 9 V", 0x2A, 0x40, 8100, 20, "SCPF", CHARGE_ACTIVE, 1800, 1800, kProgramme1800},
      {"VBUS 9900 on 9 V", 0x2A, 0x40, 9900, 20, "SCPF", CHARGE_ACTIVE, 1800, 1800, kProgramme1800},
      {"VBUS 8099 on 9 V", 0x2A, 0x40, 8099, 20, "SCPF", CHARGE_VBUS_MISMATCH, 0, 0, kSafe},
      {"VBUS 9901 on 9 V", 0x2A, 0x40, 9901, 20, "SCPF", CHARGE_VBUS_MISMATCH, 0, 0, kSafe},
      {"VBUS 4400 on 5 V", 0x13, 0x40, 4400, 20, "SCPF", CHARGE_ACTIVE, 1125, 1120, k1120},
      {"VBUS 5500 on 5 V", 0x13, 0x40, 5500, 20, "SCPF", CHARGE_ACTIVE, 1125, 1120, k1120},
      {"VBUS 4399 on 5 V", 0x13, 0x40, 4399, 20, "SCPF", CHARGE_VBUS_MISMATCH, 0, 0, kSafe},
      {"VBUS 5501 on 5 V", 0x13, 0x40, 5501, 20, "SCPF", CHARGE_VBUS_MISMATCH, 0, 0, kSafe},
      {"9 V on a 5 V contract", 0x13, 0x40, 9000, 20, "SCPF", CHARGE_VBUS_MISMATCH, 0, 0, kSafe},
      {"12 V contract", 0x30, 0x40, 12000, 20, "SCPF", CHARGE_UNSUPPORTED_VOLTAGE, 0, 0, kSafe},
      {"no 5 V source", 0x00, 0x40, 5000, 20, "SCPF", CHARGE_SOURCE_UNKNOWN, 0, 0, kSafe},
      {"no contract, current bits only", 0x0F, 0x40, 5000, 20, "SCPF", CHARGE_SOURCE_UNKNOWN, 0, 0, kSafe},
      {"age 500", 0x2A, 0x40, 9000, 500, "SCPF", CHARGE_ACTIVE, 1800, 1800, kProgramme1800},
      {"age 501", 0x2A, 0x40, 9000, 501, "SCPF", CHARGE_IO_ERROR, 0, 0, kSafe},
      {"source not read", 0x2A, 0x40, 9000, 20, "CPF", CHARGE_IO_ERROR, 0, 0, kSafe},
      {"charger not read", 0x2A, 0x40, 9000, 20, "SPF", CHARGE_IO_ERROR, 0, 0, kSafe},
      {"read failure before detach", 0x2A, 0x00, 9000, 20, "CPF", CHARGE_IO_ERROR, 0, 0, kSafe},
      {"detach before pack and charger faults", 0x2A, 0x04, 9000, 20, "SC", CHARGE_DETACHED, 0, 0, kSafe},
      {"pack fault before charger fault", 0x2A, 0x40, 9000, 20, "SC", CHARGE_PACK_OR_TEMPERATURE_FAULT, 0, 0, kSafe},
      {"charger fault", 0x2A, 0x40, 9000, 20, "SCP", CHARGE_CHARGER_FAULT, 0, 0, kSafe},
      {"charger fault before a 12 V contract", 0x30, 0x40, 12000, 20, "SCP", CHARGE_CHARGER_FAULT, 0, 0, kSafe},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    HalFake fake;
    const charge_hal hal = fake.hal();
    const charge_observation o = obs(c.pd0, c.pd1, c.vbus_mv, c.age_ms, c.flags);
    charge_report report{};
    EXPECT_EQ(charge_manager_step(&hal, &o, &report), c.state);
    EXPECT_EQ(report.state, c.state);
    EXPECT_EQ(report.active, c.state == CHARGE_ACTIVE);
    EXPECT_EQ(report.source_limit_ma, c.source_ma);
    EXPECT_EQ(report.programmed_input_limit_ma, c.input_ma);
    EXPECT_EQ(report.programmed_charge_limit_ma, c.state == CHARGE_ACTIVE ? CHARGE_LIMIT_MA : 0);
    EXPECT_EQ(fake.calls, c.calls);
  }
}

// Every call that can fail, from an active report whose source changed (so
// a failure must also clear what the report held), and the safe-off's own
// calls on a plain detach.
TEST(ChargeManagerStep, EachFailingCallEndsInIoErrorWithTheChargerOff) {
  const charge_observation detached = obs(0x2A, 0x00, 9000);
  const struct {
    charge_observation obs;
    uint32_t fail;
    const char* calls;
  } cases[] = {
      {good(), 1u << 0, "E0! E0 X1"},
      {good(), 1u << 1, "E0 X1! E0 X1"},
      {good(), 1u << 2, "E0 X1 I1800! E0 X1"},
      {good(), 1u << 3, "E0 X1 I1800 C1000! E0 X1"},
      {good(), 1u << 4, "E0 X1 I1800 C1000 X0! E0 X1"},
      {good(), 1u << 5, "E0 X1 I1800 C1000 X0 E1! E0 X1"},
      {good(), 1u << 5 | 1u << 6, "E0 X1 I1800 C1000 X0 E1! E0! X1"},
      {good(), 1u << 5 | 1u << 7, "E0 X1 I1800 C1000 X0 E1! E0 X1!"},
      {detached, 1u << 0, "E0! X1"},
      {detached, 1u << 1, "E0 X1!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    HalFake fake;
    fake.fail = c.fail;
    const charge_hal hal = fake.hal();
    charge_report report{CHARGE_ACTIVE, true, 900, 900, CHARGE_LIMIT_MA};
    EXPECT_EQ(charge_manager_step(&hal, &c.obs, &report), CHARGE_IO_ERROR);
    EXPECT_EQ(fake.calls, c.calls);
    EXPECT_EQ(report.state, CHARGE_IO_ERROR);
    EXPECT_FALSE(report.active);
    EXPECT_EQ(report.source_limit_ma + report.programmed_input_limit_ma + report.programmed_charge_limit_ma, 0);
  }
}

// Missing arguments and callbacks: the charger is still commanded off as far
// as the table allows; the reason stands only when both commands went out.
TEST(ChargeManagerStep, InvalidArguments) {
  const charge_observation o = good();
  const struct {
    const char* name;
    bool null_hal, null_obs, null_report;
    int missing;  // callback left null: 0 enable, 1 input, 2 charge, 3 ilim
    charge_state state;
    const char* calls;
  } cases[] = {
      {"input limit missing", false, false, false, 1, CHARGE_INVALID_ARGUMENT, kSafe},
      {"charge limit missing", false, false, false, 2, CHARGE_INVALID_ARGUMENT, kSafe},
      {"enable missing", false, false, false, 0, CHARGE_IO_ERROR, "X1"},
      {"external limit missing", false, false, false, 3, CHARGE_IO_ERROR, "E0"},
      {"null table", true, false, false, -1, CHARGE_IO_ERROR, ""},
      {"null observation", false, true, false, -1, CHARGE_INVALID_ARGUMENT, kSafe},
      {"null report", false, false, true, -1, CHARGE_INVALID_ARGUMENT, kSafe},
      {"null report, enable missing", false, false, true, 0, CHARGE_INVALID_ARGUMENT, "X1"},
      {"null report and table", true, false, true, -1, CHARGE_INVALID_ARGUMENT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HalFake fake;
    charge_hal hal = fake.hal();
    if (c.missing == 0) hal.set_charge_enabled = nullptr;
    if (c.missing == 1) hal.set_input_limit_ma = nullptr;
    if (c.missing == 2) hal.set_charge_limit_ma = nullptr;
    if (c.missing == 3) hal.set_external_ilim_enabled = nullptr;
    charge_report report{CHARGE_ACTIVE, true, 1800, 1800, CHARGE_LIMIT_MA};
    EXPECT_EQ(charge_manager_step(c.null_hal ? nullptr : &hal, c.null_obs ? nullptr : &o,
                                  c.null_report ? nullptr : &report),
              c.state);
    EXPECT_EQ(fake.calls, c.calls);
    if (!c.null_report) {
      EXPECT_EQ(report.state, c.state);
      EXPECT_FALSE(report.active);
      EXPECT_EQ(report.programmed_input_limit_ma, 0);
    }
  }
}

// The report is the manager's memory: an unchanged source is left alone,
// anything else is programmed again from the start.
TEST(ChargeManagerStep, StepsOverAReport) {
  HalFake fake;
  const charge_hal hal = fake.hal();
  charge_report report{};
  const auto step = [&](const charge_observation& o) {
    fake.calls.clear();
    return charge_manager_step(&hal, &o, &report);
  };

  // 1125 mA is applied as 1120 mA: the steady state holds on the applied value.
  const charge_observation five = obs(0x13, 0x40, 5000);
  EXPECT_EQ(step(five), CHARGE_ACTIVE);
  EXPECT_EQ(fake.calls, "E0 X1 I1120 C1000 X0 E1");
  EXPECT_EQ(step(five), CHARGE_ACTIVE);
  EXPECT_EQ(fake.calls, "");
  EXPECT_EQ(report.source_limit_ma, 1125);
  EXPECT_EQ(report.programmed_input_limit_ma, 1120);

  // A new contract while active.
  EXPECT_EQ(step(good()), CHARGE_ACTIVE);
  EXPECT_EQ(fake.calls, kProgramme1800);
  EXPECT_EQ(report.source_limit_ma, 1800);

  // Any interruption clears `active`; the same source is then programmed anew.
  EXPECT_EQ(step(obs(0x2A, 0x40, 9000, 501)), CHARGE_IO_ERROR);
  EXPECT_EQ(fake.calls, kSafe);
  EXPECT_EQ(step(good()), CHARGE_ACTIVE);
  EXPECT_EQ(fake.calls, kProgramme1800);

  // A report that claims a different charge limit is not trusted.
  report.programmed_charge_limit_ma = 500;
  EXPECT_EQ(step(good()), CHARGE_ACTIVE);
  EXPECT_EQ(fake.calls, kProgramme1800);
  EXPECT_EQ(report.programmed_charge_limit_ma, CHARGE_LIMIT_MA);

  // Matching limits without `active` are not the steady state either.
  report.active = false;
  EXPECT_EQ(step(good()), CHARGE_ACTIVE);
  EXPECT_EQ(fake.calls, kProgramme1800);
}

}  // namespace
