// The charger register layer with the charger bus answered by the input:
// every read takes a success flag and its data bytes from it, every write
// and CE drive a success flag, the clock its steps. The steps are the
// layer's operations in any order: initialisation (now and then with a
// callback missing), observations, watchdog kicks and the four controls with
// fuzzed arguments.
//
// Checked: writes go only to the charger's own registers with their widths,
// reads stay within seven bytes; an operation that reports success read back
// every register it wrote, verified under its mask; a limit outside its
// range or step touches nothing; initialisation drives CE off before any
// transfer and never on; an observation issues all five reads, reports
// success exactly when all succeeded, leaves a failed half zero, never calls
// a pack valid or a charger fault-free against the status bits read, and
// measures its age from the clock, saturated.
#include <string.h>

#include <vector>

#include "drill_charge/charge_registers.h"
#include "tools/fuzz/fuzz.h"

namespace {

struct transfer {
  bool write;
  uint8_t address;
  uint8_t reg;
  uint8_t length;
  uint8_t data[8];
  bool ok;
};

struct bus {
  fuzz_input* in = nullptr;
  std::vector<transfer> log;  // the current operation's transfers
  std::vector<int> ce;        // the current operation's CE drives (0 or 1)
  uint32_t clock = 0;
  std::vector<uint32_t> clock_reads;

  bool fails() { return (in->u8() & 0x0Fu) == 0x0Fu; }
  void start() {
    log.clear();
    ce.clear();
    clock_reads.clear();
  }
};

bool bus_read(void* ctx, uint8_t address, uint8_t reg, uint8_t* data, uint8_t length) {
  bus& b = *static_cast<bus*>(ctx);
  FUZZ_CHECK(length >= 1u && length <= REG_BQ_STATUS_COUNT);
  transfer t{false, address, reg, length, {}, !b.fails()};
  b.in->bytes(t.data, length);
  memcpy(data, t.data, length);  // a failed read may leave anything behind
  b.log.push_back(t);
  return t.ok;
}

bool bus_write(void* ctx, uint8_t address, uint8_t reg, const uint8_t* data, uint8_t length) {
  bus& b = *static_cast<bus*>(ctx);
  FUZZ_CHECK(length >= 1u && length <= 2u);
  transfer t{true, address, reg, length, {}, !b.fails()};
  memcpy(t.data, data, length);
  b.log.push_back(t);
  return t.ok;
}

bool bus_ce(void* ctx, bool enabled) {
  bus& b = *static_cast<bus*>(ctx);
  b.ce.push_back(enabled ? 1 : 0);
  return !b.fails();
}

uint32_t bus_millis(void* ctx) {
  bus& b = *static_cast<bus*>(ctx);
  const uint8_t step = b.in->u8();
  b.clock += (step & 0x80u) != 0u ? b.in->u32() : step;
  b.clock_reads.push_back(b.clock);
  return b.clock;
}

// The bits of a written register that its read-back must repeat.
bool verified(const transfer& w, const transfer& r) {
  switch (w.reg) {
    case REG_BQ_CHARGE_CURRENT:
    case REG_BQ_INPUT_CURRENT:
      return r.length == 2u && ((r.data[0] ^ w.data[0]) & 0x01u) == 0u && r.data[1] == w.data[1];
    case REG_BQ_TERMINATION: return ((r.data[0] ^ w.data[0]) & MASK_STOP_WD_CHG) == 0u;
    case REG_BQ_CONTROL_1:  // the reset bit clears itself; the period must read 40 s
      return (r.data[0] & 0x0Fu) == 0x05u;
    case REG_BQ_CONTROL_5: return ((r.data[0] ^ w.data[0]) & MASK_EN_EXTILIM) == 0u;
    case REG_BQ_ADC_CONTROL: return ((r.data[0] ^ w.data[0]) & 0xF0u) == 0u;
    default: return false;
  }
}

// Every write goes to one of the charger's registers at its width; an
// operation that succeeded had every write read back and verified.
void check_writes(const bus& b, bool ok) {
  for (size_t i = 0; i < b.log.size(); ++i) {
    const transfer& t = b.log[i];
    if (!t.write) {
      continue;
    }
    FUZZ_CHECK(t.address == CHARGE_BQ25798_ADDR);
    const bool wide = t.reg == REG_BQ_CHARGE_CURRENT || t.reg == REG_BQ_INPUT_CURRENT;
    FUZZ_CHECK(wide || t.reg == REG_BQ_TERMINATION || t.reg == REG_BQ_CONTROL_1 || t.reg == REG_BQ_CONTROL_5 ||
               t.reg == REG_BQ_ADC_CONTROL);
    FUZZ_CHECK(t.length == (wide ? 2u : 1u));
    if (ok) {
      FUZZ_CHECK(t.ok && i + 1u < b.log.size());
      const transfer& r = b.log[i + 1u];
      FUZZ_CHECK(!r.write && r.ok && r.address == t.address && r.reg == t.reg && r.length == t.length);
      FUZZ_CHECK(verified(t, r));
    }
  }
}

void check_limit(const bus& b, bool ok, uint8_t reg, uint16_t ma, uint16_t lo, uint16_t hi) {
  if (ma < lo || ma > hi || ma % 10u != 0u) {
    FUZZ_CHECK(!ok && b.log.empty());
    return;
  }
  if (!ok) {
    return;
  }
  FUZZ_CHECK(b.log.size() == 2u && b.log[0].write && b.log[0].reg == reg);
  FUZZ_CHECK(static_cast<unsigned>((b.log[0].data[0] << 8) | b.log[0].data[1]) == ma / 10u);
}

void check_observation(const bus& b, bool ok, const charge_observation& o) {
  FUZZ_CHECK(b.log.size() == 5u);
  for (const transfer& t : b.log) {
    FUZZ_CHECK(!t.write);
  }
  const transfer& pd = b.log[0];
  const transfer& st = b.log[1];
  const transfer& ntc = b.log[2];
  const transfer& adc = b.log[3];
  const transfer& vbus = b.log[4];
  FUZZ_CHECK(pd.address == CHARGE_HUSB238_ADDR && pd.reg == 0x00u && pd.length == 3u);
  FUZZ_CHECK(st.address == CHARGE_BQ25798_ADDR && st.reg == REG_BQ_STATUS_0 && st.length == REG_BQ_STATUS_COUNT);
  FUZZ_CHECK(ntc.reg == REG_BQ_NTC_CONTROL_1 && adc.reg == REG_BQ_ADC_CONTROL && vbus.reg == REG_BQ_VBUS_ADC);
  FUZZ_CHECK(o.source_read_ok == pd.ok);
  FUZZ_CHECK(o.charger_read_ok == (st.ok && ntc.ok && adc.ok && vbus.ok));
  FUZZ_CHECK(ok == (o.source_read_ok && o.charger_read_ok));
  if (o.source_read_ok) {
    FUZZ_CHECK(o.pd_status0 == pd.data[0] && o.pd_status1 == pd.data[1] && o.src_pdo_5v == pd.data[2]);
  } else {
    FUZZ_CHECK(o.pd_status0 == 0u && o.pd_status1 == 0u && o.src_pdo_5v == 0u);
  }
  if (!o.charger_read_ok) {
    FUZZ_CHECK(o.vbus_mv == 0u && !o.pack_and_ntc_valid && !o.charger_fault_free);
  } else {
    const uint8_t* s = st.data;
    FUZZ_CHECK(o.vbus_mv == ((vbus.data[0] << 8) | vbus.data[1]));
    if (o.charger_fault_free) {
      FUZZ_CHECK((s[0] & 0x20u) == 0u && (s[3] & 0x0Eu) == 0u && (s[5] & 0x7Fu) == 0u && (s[6] & 0xF4u) == 0u);
    }
    if (o.pack_and_ntc_valid) {
      FUZZ_CHECK((ntc.data[0] & MASK_TS_IGNORE) == 0u && (adc.data[0] & MASK_ADC_EN) != 0u);
      FUZZ_CHECK((s[0] & 0x01u) != 0u && (s[2] & 0x01u) != 0u && (s[4] & 0x0Fu) == 0u);
    }
  }
  FUZZ_CHECK(b.clock_reads.size() == 2u);
  const uint32_t age = b.clock_reads[1] - b.clock_reads[0];
  FUZZ_CHECK(o.snapshot_age_ms == (age > 0xFFFFu ? 0xFFFFu : age));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  bus b;
  b.in = &in;
  b.clock = in.u32();
  charge_registers device{};
  bool initialised = false;
  while (in.more()) {
    b.start();
    const charge_hal hal = charge_registers_make_hal(&device);
    const uint8_t op = in.u8() % 8u;
    switch (op) {
      case 0: {
        charge_register_io io{&b, bus_read, bus_write, bus_ce, bus_millis};
        const uint8_t missing = in.u8();
        if (missing == 1u) io.read = nullptr;
        if (missing == 2u) io.write = nullptr;
        if (missing == 3u) io.set_ce_enabled = nullptr;
        if (missing == 4u) io.millis = nullptr;
        const bool ok = charge_registers_init(&device, &io);
        if (missing >= 1u && missing <= 4u) {
          FUZZ_CHECK(!ok && b.log.empty() && b.ce.empty());
          break;
        }
        initialised = true;  // the table is the device's from here on, whatever the chip answers
        FUZZ_CHECK(!b.ce.empty() && b.ce[0] == 0 && b.ce.size() == 1u);
        check_writes(b, ok);
        if (ok) {
          FUZZ_CHECK(b.log.size() == 9u);  // three read-modify-writes, each read back
        }
        break;
      }
      case 1: {
        charge_observation o;
        memset(&o, 0x5A, sizeof o);
        const bool ok = charge_registers_observe(&device, &o);
        if (!initialised) {
          charge_observation untouched;
          memset(&untouched, 0x5A, sizeof untouched);
          FUZZ_CHECK(!ok && memcmp(&o, &untouched, sizeof o) == 0 && b.log.empty());
        } else {
          check_observation(b, ok, o);
        }
        break;
      }
      case 2: {
        const bool ok = charge_registers_kick_watchdog(&device);
        FUZZ_CHECK(initialised || (!ok && b.log.empty()));
        check_writes(b, ok);
        break;
      }
      case 3: {
        const bool on = (in.u8() & 1u) != 0u;
        const bool ok = hal.set_charge_enabled(hal.ctx, on);
        FUZZ_CHECK(b.log.empty());
        FUZZ_CHECK(initialised ? b.ce.size() == 1u && b.ce[0] == (on ? 1 : 0) : !ok && b.ce.empty());
        break;
      }
      case 4:
      case 5: {
        const bool input = op == 4u;
        const uint16_t ma = in.u16();
        const bool ok = (input ? hal.set_input_limit_ma : hal.set_charge_limit_ma)(hal.ctx, ma);
        check_writes(b, ok);
        if (input) {
          check_limit(b, ok, REG_BQ_INPUT_CURRENT, ma, 100u, 3300u);
        } else {
          check_limit(b, ok, REG_BQ_CHARGE_CURRENT, ma, 50u, 5000u);
        }
        break;
      }
      case 6: {
        const bool ok = hal.set_external_ilim_enabled(hal.ctx, (in.u8() & 1u) != 0u);
        check_writes(b, ok);
        break;
      }
      default: break;
    }
    FUZZ_CHECK(initialised || b.log.empty());
    for (const transfer& t : b.log) {
      FUZZ_CHECK(t.write || t.address == CHARGE_BQ25798_ADDR || t.address == CHARGE_HUSB238_ADDR);
    }
  }
  return 0;
}
