// The drill's charger bus behind the charge register layer's callback table,
// shared by the unit tests and the cross-check: a HUSB238 at 0x08 and a
// BQ25798 at 0x6B, each a flat register file, so a 16-bit register is
// naturally a big-endian pair. The watchdog-reset bit clears itself after a
// write. The clock advances `ms_per_transfer` with every transfer.
//
// Faults: a transfer to another address fails, and so does one matching an
// entry of `faults` (address, first register, direction) or one whose index
// (counting every read and write from 0, modulo 64) has its bit set in
// `fail_pattern`. A failed read leaves `garbage` in the buffer. Bits set in
// `stuck` read back from `stuck_value` instead of the BQ25798's register.
//
// Every call is logged as text, "r6b 1b 7" (read of 7 bytes), "w6b 03 0064"
// (write of these bytes), "ce0"/"ce1", separated by ", ". `entries` counts
// every call; a log that is full keeps its first entries and sets
// `log_full`. Freestanding (fixed storage, no library), so that the
// cross-check runs it on its CPU.
#ifndef TOOLS_MODELS_CHARGER_BUS_MODEL_H
#define TOOLS_MODELS_CHARGER_BUS_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "drill_charge/charge_registers.h"
#include "tools/models/model_text.h"

namespace model {

struct charger_bus_model {
  struct fault {
    uint8_t address;
    uint8_t reg;
    char dir;  // 'r' or 'w'
  };
  static constexpr size_t kMaxFaults = 8;

  uint8_t husb[256] = {};
  uint8_t bq[256] = {};
  uint8_t stuck[256] = {};
  uint8_t stuck_value[256] = {};
  fault faults[kMaxFaults] = {};
  size_t fault_count = 0;
  uint64_t fail_pattern = 0;
  uint8_t garbage = 0xA5;
  uint32_t transfers = 0;
  bool ce = true;
  bool ce_fails = false;
  uint32_t clock = 1000;
  uint32_t ms_per_transfer = 1;
  char log[512] = {};
  size_t length = 0;
  size_t entries = 0;
  bool log_full = false;

  // A charger as it might come out of reset, and an attached 9 V / 3 A
  // source with a healthy pack.
  charger_bus_model() {
    bq[REG_BQ_TERMINATION] = 0x05;
    bq[REG_BQ_CONTROL_1] = 0x85;
    bq[REG_BQ_CONTROL_5] = 0xC4;
    bq[REG_BQ_ADC_CONTROL] = 0x3C;
    husb[0] = 0x2A;
    husb[1] = 0x40;
    husb[2] = 0x8F;
    bq[REG_BQ_STATUS_0] = 0x01;      // VBUS present
    bq[REG_BQ_STATUS_0 + 2] = 0x01;  // battery present
    set16(REG_BQ_VBUS_ADC, 9000);
  }

  charge_register_io io() { return charge_register_io{this, read, write, set_ce, millis}; }

  // False when every fault slot is taken.
  bool add_fault(uint8_t address, uint8_t reg, char dir) {
    if (fault_count == kMaxFaults) {
      return false;
    }
    faults[fault_count++] = fault{address, reg, dir};
    return true;
  }
  void clear_log() {
    length = 0;
    entries = 0;
    log_full = false;
    log[0] = '\0';
  }

  void set16(uint8_t reg, uint16_t value) {
    bq[reg] = static_cast<uint8_t>(value >> 8);
    bq[reg + 1] = static_cast<uint8_t>(value);
  }
  uint16_t get16(uint8_t reg) const { return static_cast<uint16_t>(bq[reg] << 8 | bq[reg + 1]); }

 private:
  static charger_bus_model& of(void* ctx) { return *static_cast<charger_bus_model*>(ctx); }

  uint8_t* chip(uint8_t address) {
    return address == CHARGE_BQ25798_ADDR ? bq : address == CHARGE_HUSB238_ADDR ? husb : nullptr;
  }
  // Counts the transfer and tells whether it fails.
  bool fails(uint8_t address, uint8_t reg, char dir) {
    const uint32_t index = transfers++;
    if (((fail_pattern >> (index % 64u)) & 1u) != 0u) {
      return true;
    }
    for (size_t i = 0; i < fault_count; ++i) {
      if (faults[i].address == address && faults[i].reg == reg && faults[i].dir == dir) {
        return true;
      }
    }
    return false;
  }

  static void head(text_line& e, char dir, uint8_t address, uint8_t reg) {
    e.put(dir);
    e.hex(address);
    e.put(' ');
    e.hex(reg);
    e.put(' ');
  }
  // One entry, appended whole or not at all.
  void note(const text_line& e) {
    ++entries;
    const size_t sep = length != 0u ? 2u : 0u;
    if (log_full || length + sep + e.n >= sizeof log) {
      log_full = true;
      return;
    }
    if (sep != 0u) {
      log[length++] = ',';
      log[length++] = ' ';
    }
    for (size_t i = 0; i < e.n; ++i) {
      log[length++] = e.text[i];
    }
    log[length] = '\0';
  }

  static bool read(void* ctx, uint8_t address, uint8_t reg, uint8_t* data, uint8_t length) {
    charger_bus_model& b = of(ctx);
    b.clock += b.ms_per_transfer;
    text_line e;
    head(e, 'r', address, reg);
    e.dec(length);
    b.note(e);
    const uint8_t* regs = b.chip(address);
    if (b.fails(address, reg, 'r') || regs == nullptr || reg + length > 256) {
      for (unsigned i = 0; i < length; ++i) {
        data[i] = b.garbage;
      }
      return false;
    }
    for (unsigned i = 0; i < length; ++i) {
      const unsigned r = reg + i;
      const uint8_t s = regs == b.bq ? b.stuck[r] : 0u;
      data[i] = static_cast<uint8_t>((regs[r] & ~s) | (b.stuck_value[r] & s));
    }
    return true;
  }
  static bool write(void* ctx, uint8_t address, uint8_t reg, const uint8_t* data, uint8_t length) {
    charger_bus_model& b = of(ctx);
    b.clock += b.ms_per_transfer;
    text_line e;
    head(e, 'w', address, reg);
    for (unsigned i = 0; i < length; ++i) {
      e.hex(data[i]);
    }
    b.note(e);
    uint8_t* regs = b.chip(address);
    if (b.fails(address, reg, 'w') || regs == nullptr || reg + length > 256) {
      return false;
    }
    for (unsigned i = 0; i < length; ++i) {
      regs[reg + i] = data[i];
    }
    if (regs == b.bq && reg <= REG_BQ_CONTROL_1 && reg + length > REG_BQ_CONTROL_1) {
      b.bq[REG_BQ_CONTROL_1] = static_cast<uint8_t>(b.bq[REG_BQ_CONTROL_1] & ~MASK_WD_RST);
    }
    return true;
  }
  static bool set_ce(void* ctx, bool enabled) {
    charger_bus_model& b = of(ctx);
    text_line e;
    e.str(enabled ? "ce1" : "ce0");
    b.note(e);
    if (b.ce_fails) {
      return false;
    }
    b.ce = enabled;
    return true;
  }
  static uint32_t millis(void* ctx) { return of(ctx).clock; }
};

}  // namespace model

#endif
