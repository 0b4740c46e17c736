// Charging cross-check: source decoding and the input-limit code over seeded
// inputs, then manager steps against a logging control table and the
// register layer against the charger bus model, with failures injected; every
// decision, report, transfer and register byte printed.
#include "drill_charge/charge_manager.h"
#include "drill_charge/charge_registers.h"
#include "tools/models/charger_bus_model.h"
#include "tools/xcheck/xc.h"

namespace {

// One seeded stream feeds every draw, so the order of calls in xc_main fixes the whole output.
xc_rng rng{0x0C4A46E5u};

uint32_t pick(uint32_t n) { return xc_below(&rng, n); }
bool one_in(uint32_t n) { return xc_one_in(&rng, n); }

// Values that hit the decoding rules from both sides most of the time:
// one of `common`, or once in `any_one_in` anything.
template <typename T, size_t N>
T common_or_any(const T (&common)[N], uint32_t any_one_in) {
  // One time in `any_one_in` any value the type can hold, truncated from a 32-bit draw; otherwise
  // one of the listed values.
  return one_in(any_one_in) ? static_cast<T>(xc_next(&rng)) : common[pick(N)];
}
uint8_t status0() { return common_or_any<uint8_t>({0x00, 0x0F, 0x13, 0x1F, 0x20, 0x26, 0x2A, 0x2F, 0x30, 0x6A}, 3); }
uint8_t status1() { return common_or_any<uint8_t>({0x00, 0x40, 0x44, 0x45, 0x46, 0x47, 0xBF, 0xFF}, 4); }
uint8_t pdo5v() { return common_or_any<uint8_t>({0x00, 0x0F, 0x80, 0x83, 0x8F}, 4); }
// The VBUS values come in adjacent pairs such as 4399 and 4400, so each boundary is met from both
// sides.
uint16_t vbus() { return common_or_any<uint16_t>({0, 4399, 4400, 5000, 5500, 5501, 8099, 8100, 9000, 9900, 9901}, 4); }

void decode_cases() {
  for (int i = 0; i < 1500; ++i) {
    const uint8_t p0 = status0();
    const uint8_t p1 = status1();
    const uint8_t p5 = pdo5v();
    // Outputs start at 0xFFFF, so a printed 65535 shows an output the decoder did not write.
    uint16_t mv = 0xFFFF;
    uint16_t ma = 0xFFFF;
    const bool ok = charge_decode_source(p0, p1, p5, &mv, &ma);
    xc_puts("dec ");
    xc_hex(p0, 2);
    xc_hex(p1, 2);
    xc_hex(p5, 2);
    xc_puts(ok ? " ok " : " no ");
    xc_dec(mv);
    xc_field_dec(ma);
    xc_nl();
  }
  // Steps of 37 from 0 to 3367, 92 values, so limits that are not multiples of ten are met.
  for (uint32_t ma = 0; ma <= 3400u; ma += 37u) {
    uint16_t code = 0xFFFF;
    uint16_t applied = 0xFFFF;
    const bool ok = bq25798_encode_iindpm(static_cast<uint16_t>(ma), &code, &applied);
    xc_puts("iindpm ");
    xc_dec(ma);
    xc_puts(ok ? " ok " : " no ");
    xc_dec(code);
    xc_field_dec(applied);
    xc_nl();
  }
}

// Control table that prints each call and fails those whose bit is set.
struct calls {
  uint32_t fail;
  uint32_t count;
};

bool record(void* ctx, char what, uint32_t value) {
  auto* c = static_cast<calls*>(ctx);
  // Call n fails when bit n % 32 of fail is set; with fail = 4 the third call (count 2) fails, and
  // the count rises either way.
  const bool ok = ((c->fail >> (c->count++ & 31u)) & 1u) == 0u;
  // A one-character string, because xc_puts takes a terminated string.
  const char text[2] = {what, '\0'};
  xc_puts(text);
  xc_dec(value);
  xc_puts(ok ? " " : "! ");
  return ok;
}
// Each control is logged under its own letter with its argument, and a "!" marks a failed call.
bool enable(void* ctx, bool on) { return record(ctx, 'E', on); }
bool input(void* ctx, uint16_t ma) { return record(ctx, 'I', ma); }
bool charge(void* ctx, uint16_t ma) { return record(ctx, 'C', ma); }
bool ilim(void* ctx, bool on) { return record(ctx, 'X', on); }

// The returned state first, then the state, active flag and limits the report holds.
void print_report(charge_state state, const charge_report& r) {
  xc_puts("= ");
  xc_dec(state);
  xc_field_dec(r.state);
  xc_puts(r.active ? " a " : " - ");
  xc_dec(r.source_limit_ma);
  xc_field_dec(r.programmed_input_limit_ma);
  xc_field_dec(r.programmed_charge_limit_ma);
  xc_nl();
}

void manager_cases() {
  charge_report report{};
  // The observation is redrawn only 1 step in 3, so consecutive steps often see the same source.
  charge_observation good{};
  for (int i = 0; i < 2000; ++i) {
    if (one_in(3)) {
      good.pd_status0 = status0();
      good.pd_status1 = status1();
      good.src_pdo_5v = pdo5v();
      good.vbus_mv = vbus();
      if (one_in(2)) {  // a usable contract with a plausible VBUS
        // Half the redraws force a status0 high nibble of 1 or 2 and status1 0x40, with VBUS 8100
        // to 9900 for nibble 2 and 4400 to 5500 for nibble 1.
        good.pd_status0 = static_cast<uint8_t>((1u + pick(2)) << 4 | pick(16));
        good.pd_status1 = 0x40;
        good.vbus_mv = static_cast<uint16_t>((good.pd_status0 >> 4) == 2u ? 8100u + pick(1801) : 4400u + pick(1101));
      }
    }
    charge_observation o = good;
    // The snapshot age is any 16-bit value 1 time in 8, otherwise 499 to 501 one time in 8, and
    // otherwise 0 to 499.
    o.snapshot_age_ms = static_cast<uint16_t>(one_in(8) ? xc_next(&rng) : one_in(8) ? 499u + pick(3) : pick(500));
    o.source_read_ok = !one_in(16);
    o.charger_read_ok = !one_in(16);
    o.pack_and_ntc_valid = !one_in(12);
    o.charger_fault_free = !one_in(12);
    // One step in 6 makes exactly one of the first nine control calls fail.
    calls c{one_in(6) ? 1u << pick(9) : 0u, 0u};
    charge_hal hal{&c, enable, input, charge, ilim};
    // Four draws in 40 leave one control null.
    switch (pick(40)) {
      case 0: hal.set_charge_enabled = nullptr; break;
      case 1: hal.set_input_limit_ma = nullptr; break;
      case 2: hal.set_charge_limit_ma = nullptr; break;
      case 3: hal.set_external_ilim_enabled = nullptr; break;
      default: break;
    }
    // Draws 0, 1 and 2, each 1 in 60, pass a null hal, observation or report.
    const int nulls = static_cast<int>(pick(60));
    xc_puts("step ");
    const charge_state s =
        charge_manager_step(nulls == 0 ? nullptr : &hal, nulls == 1 ? nullptr : &o, nulls == 2 ? nullptr : &report);
    print_report(s, report);
  }
}

// The charger bus model with its chips filled at random, a usable charger
// most of the time, and at random: a pattern of failing transfers, a failing
// CE pin, and bits stuck in one register the layer writes.
void randomise_chips(model::charger_bus_model& b) {
  // Both register files start as random bytes, then the first three source bytes are taken from
  // the decoding lists.
  for (auto& v : b.husb) {
    v = static_cast<uint8_t>(xc_next(&rng));
  }
  for (auto& v : b.bq) {
    v = static_cast<uint8_t>(xc_next(&rng));
  }
  b.husb[0] = status0();
  b.husb[1] = status1();
  b.husb[2] = pdo5v();
  // A usable charger most of the time, so that the manager gets past the
  // status tests and programmes it.
  if (!one_in(3)) {
    // Two chips in 3 get their status registers from a fixed table, each register 1 time in 16
    // with one extra bit set; the TS-ignore bit is cleared and VBUS is taken from the list.
    static const uint8_t kHealthy[REG_BQ_STATUS_COUNT] = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    for (uint8_t i = 0; i < REG_BQ_STATUS_COUNT; ++i) {
      b.bq[REG_BQ_STATUS_0 + i] = one_in(16) ? static_cast<uint8_t>(kHealthy[i] | (1u << pick(8))) : kHealthy[i];
    }
    b.bq[REG_BQ_NTC_CONTROL_1] = static_cast<uint8_t>(b.bq[REG_BQ_NTC_CONTROL_1] & ~MASK_TS_IGNORE);
    b.set16(REG_BQ_VBUS_ADC, vbus());
  }
  if (one_in(4)) {
    static const uint8_t kStuck[] = {REG_BQ_TERMINATION,       REG_BQ_CONTROL_1,      REG_BQ_CONTROL_5,
                                     REG_BQ_ADC_CONTROL,       REG_BQ_CHARGE_CURRENT, REG_BQ_CHARGE_CURRENT + 1,
                                     REG_BQ_INPUT_CURRENT + 1u};
    const uint8_t reg = kStuck[pick(sizeof kStuck)];
    // Anding two draws sets each stuck bit with a chance of about 1 in 4.
    b.stuck[reg] = static_cast<uint8_t>(xc_next(&rng) & xc_next(&rng));
    b.stuck_value[reg] = static_cast<uint8_t>(xc_next(&rng));
  }
  if (one_in(3)) {  // each transfer fails with a chance of about 1 in 2..41
    const uint32_t one_in_n = 2u + pick(40);
    // Sets each of the 64 bits of the transfer failure pattern with the same chance of 1 in
    // one_in_n.
    for (uint32_t i = 0; i < 64u; ++i) {
      if (one_in(one_in_n)) {
        b.fail_pattern |= uint64_t{1} << i;
      }
    }
  }
  b.ce_fails = one_in(40);
  b.garbage = static_cast<uint8_t>(xc_next(&rng));
  b.clock = xc_next(&rng);
  // Transfer time is 0 to 109 ms, or 1 time in 10 anything up to 32767.
  b.ms_per_transfer = one_in(10) ? xc_next(&rng) & 0x7FFFu : pick(110);
}

// The bus calls since the last print, then a fresh log.
void print_log(model::charger_bus_model& b) {
  xc_puts(" [");
  xc_puts(b.log);
  xc_puts(b.log_full ? " ...]" : "]");
  b.clear_log();
}

void print_observation(bool ok, const charge_observation& o) {
  // The last three flags are printed with no separators, as one run of digits.
  xc_puts(ok ? "\n  obs ok " : "\n  obs no ");
  xc_hex(o.pd_status0, 2);
  xc_hex(o.pd_status1, 2);
  xc_hex(o.src_pdo_5v, 2);
  xc_field_dec(o.vbus_mv);
  xc_field_dec(o.snapshot_age_ms);
  xc_field_dec(o.source_read_ok);
  xc_dec(o.charger_read_ok);
  xc_dec(o.pack_and_ntc_valid);
  xc_dec(o.charger_fault_free);
}

void print_chip(const model::charger_bus_model& b) {
  // The registers the layer writes, with both bytes of each 16-bit current register.
  static const uint8_t kRegs[] = {REG_BQ_CHARGE_CURRENT,    REG_BQ_CHARGE_CURRENT + 1, REG_BQ_INPUT_CURRENT,
                                  REG_BQ_INPUT_CURRENT + 1, REG_BQ_TERMINATION,        REG_BQ_CONTROL_1,
                                  REG_BQ_CONTROL_5,         REG_BQ_ADC_CONTROL};
  xc_puts("\n  chip ");
  for (uint8_t r : kRegs) {
    xc_hex(b.bq[r], 2);
  }
  xc_puts(b.ce ? " ce1" : " ce0");
  xc_nl();
}

void register_cases() {
  for (int i = 0; i < 400; ++i) {
    // A fresh bus and register layer for each case.
    model::charger_bus_model bus;
    randomise_chips(bus);
    charge_registers dev{};
    charge_register_io io = bus.io();
    // One case in 30 runs without a clock.
    if (one_in(30)) {
      io.millis = nullptr;
    }
    xc_puts("init ");
    const bool up = charge_registers_init(&dev, &io);
    xc_puts(up ? "= 1" : "= 0");
    print_log(bus);
    charge_hal hal = charge_registers_make_hal(&dev);
    charge_report report{};
    for (int k = 0; k < 4; ++k) {
      // Status1 changes between steps 1 time in 3, so the manager sees the source come and go.
      if (one_in(3)) {
        bus.husb[1] = status1();
      }
      charge_observation o{};
      xc_puts("\n  observe");
      const bool ok = charge_registers_observe(&dev, &o);
      print_log(bus);
      print_observation(ok, o);
      xc_puts("\n  step");
      const charge_state state = charge_manager_step(&hal, &o, &report);
      print_log(bus);
      xc_puts(" ");
      print_report(state, report);
      xc_puts("  kick ");
      xc_dec(charge_registers_kick_watchdog(&dev));
      print_log(bus);
    }
    // The controls with arbitrary arguments.
    const uint16_t in_ma = static_cast<uint16_t>(one_in(2) ? pick(3400) : 10u * pick(340));
    const uint16_t chg_ma = static_cast<uint16_t>(one_in(2) ? pick(5100) : 10u * pick(510));
    xc_puts("\n  input ");
    xc_dec(in_ma);
    // The controls are called straight through the hal, outside the manager.
    xc_field_dec(hal.set_input_limit_ma(hal.ctx, in_ma));
    xc_puts("\n  charge ");
    xc_dec(chg_ma);
    xc_field_dec(hal.set_charge_limit_ma(hal.ctx, chg_ma));
    xc_puts("\n  ilim ");
    xc_dec(hal.set_external_ilim_enabled(hal.ctx, one_in(2)));
    print_log(bus);
    print_chip(bus);
  }
}

}  // namespace

// The three parts share one stream, so their order shapes every value drawn.
int xc_main() {
  decode_cases();
  manager_cases();
  register_cases();
  xc_puts("end\n");
  return 0;
}
