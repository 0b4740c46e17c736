// A DRV8316 behind the driver's callback table, shared by the unit tests,
// the cross-check and the benchmarks. Its 64 registers take SPI words (read
// bit 15, address bits 14..9, data bits 7..0); every reply is a status header
// and the register read (0 for a write). The no-power-on-reset flag, bit 3 of
// every header and of status register 0, is set by the fault-clear bit of
// register 0x04, which clears itself.
//
// Faults are injected at the Nth transfer (counting from 0) or on one
// register, and every callback is logged in order. Freestanding (fixed
// storage, no library), so that the cross-checks run it on their CPUs.
#ifndef TOOLS_MODELS_DRV8316_MODEL_H
#define TOOLS_MODELS_DRV8316_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "drill_driver/drv8316.h"

namespace model {

struct drv8316_model {
  enum class call_kind : uint8_t { transfer, set_off, set_awake, delay_us };
  struct call {
    call_kind kind;
    uint32_t value;  // the word sent, the flag, or the wait in microseconds
  };
  static constexpr size_t kCapacity = 64;
  static constexpr int kNever = -1;

  uint8_t regs[64] = {};
  bool npor = false;
  uint8_t status_bits[3] = {};   // fault bits reported by status registers 0..2
  bool status_npor = true;       // status register 0 mirrors the flag
  int transfers = 0;
  int fail_at = kNever;          // this transfer reports a transport failure
  int header_at = kNever;        // this reply's header gets `header_bits` too
  uint8_t header_bits = 0;
  int power_on_reset_at = kNever;  // the flag drops before this reply
  int readback_reg = kNever;     // reads of this register give `readback_value`
  uint8_t readback_value = 0;
  call calls[kCapacity] = {};
  size_t count = 0;              // calls made; only the first kCapacity are kept

  drv8316_hal hal() { return drv8316_hal{this, transfer, set_off, set_awake, delay}; }
  void clear_log() { count = 0; }

  // FNV-1a over the kept calls in order, for the cross-check.
  uint32_t hash() const {
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < count && i < kCapacity; ++i) {
      const uint32_t v = (static_cast<uint32_t>(calls[i].kind) << 24) ^ calls[i].value;
      for (int b = 0; b < 4; ++b) {
        h = (h ^ ((v >> (8 * b)) & 0xFFu)) * 0x01000193u;
      }
    }
    return h;
  }

 private:
  static drv8316_model& of(void* ctx) { return *static_cast<drv8316_model*>(ctx); }
  void note(call_kind kind, uint32_t value) {
    if (count < kCapacity) {
      calls[count] = call{kind, value};
    }
    ++count;
  }

  static bool transfer(void* ctx, uint16_t tx, uint16_t* rx) {
    drv8316_model& d = of(ctx);
    d.note(call_kind::transfer, tx);
    const int index = d.transfers++;
    if (index == d.fail_at) {
      return false;
    }
    if (index == d.power_on_reset_at) {
      d.npor = false;
    }
    const unsigned address = (tx >> 9) & 0x3Fu;
    uint8_t data = 0;
    if ((tx & 0x8000u) == 0u) {
      d.regs[address] = static_cast<uint8_t>(tx);
      if (address == 0x04u && (tx & 0x01u) != 0u) {
        d.npor = true;
        d.regs[address] = static_cast<uint8_t>(d.regs[address] & 0xFEu);
      }
    } else if (static_cast<int>(address) == d.readback_reg) {
      data = d.readback_value;
    } else if (address < 3u) {
      data = d.status_bits[address];
      if (address == 0u && d.npor && d.status_npor) {
        data = static_cast<uint8_t>(data | 0x08u);
      }
    } else {
      data = d.regs[address];
    }
    uint8_t header = d.npor ? 0x08u : 0x00u;
    if (index == d.header_at) {
      header = static_cast<uint8_t>(header | d.header_bits);
    }
    *rx = static_cast<uint16_t>((header << 8) | data);
    return true;
  }
  static void set_off(void* ctx, bool off) { of(ctx).note(call_kind::set_off, off ? 1u : 0u); }
  static void set_awake(void* ctx, bool awake) { of(ctx).note(call_kind::set_awake, awake ? 1u : 0u); }
  static void delay(void* ctx, uint32_t us) { of(ctx).note(call_kind::delay_us, us); }
};

}  // namespace model

#endif
