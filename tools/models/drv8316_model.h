// A DRV8316 behind the driver's callback table, shared by the unit tests,
// the cross-check and the benchmarks. Its 64 registers take SPI words (read
// bit 15, address bits 14..9, data bits 7..0); every reply is a status header
// and the register read (0 for a write). The no-power-on-reset flag, bit 3 of
// every header and of status register 0, is set by the fault-clear bit of
// register 0x04, which clears itself.
//
// A word with odd parity is not carried out: its reply header carries the
// chip's SPI fault bit (bit 6). Faults are injected at the Nth transfer
// (counting from 0) or on one register, a whole reply may be replaced at the
// Nth transfer, and every callback is logged in order. The simulator's SPI2
// puts the same model on the drill board's bus (`exchange`). Freestanding
// (fixed storage, no library), so that the cross-checks run it on their CPUs.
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

  // The words the driver's whole configuration puts on the bus, in order:
  // status 0..2, the seven settings each followed by its read-back, the lock
  // and its read-back, status 0..2 again; and the registers it leaves set
  // (address, value).
  static constexpr uint16_t kConfigurationWords[22] = {
      0x8100, 0x8200, 0x8400,                                  // status 0, 1, 2
      0x0603, 0x8700, 0x0941, 0x8800, 0x0B4F, 0x8B00, 0x0D10,  // 0x03, 0x04, 0x05, 0x06
      0x8D00, 0x0E01, 0x8E00, 0x1001, 0x9000, 0x1800, 0x9900,  // 0x07, 0x08, 0x0C
      0x0606, 0x8700,                                          // 0x03 locked
      0x8100, 0x8200, 0x8400,                                  // status 0, 1, 2
  };
  static constexpr uint8_t kConfiguredRegisters[7][2] = {{0x03, 0x06}, {0x04, 0x40}, {0x05, 0x4F}, {0x06, 0x10},
                                                         {0x07, 0x01}, {0x08, 0x01}, {0x0C, 0x00}};

  uint8_t regs[64] = {};
  bool npor = false;
  uint8_t status_bits[3] = {};  // fault bits reported by status registers 0..2
  bool status_npor = true;      // status register 0 mirrors the flag
  int transfers = 0;
  int fail_at = kNever;    // this transfer reports a transport failure
  int header_at = kNever;  // this reply's header gets `header_bits` too
  uint8_t header_bits = 0;
  int power_on_reset_at = kNever;  // the flag drops before this reply
  int readback_reg = kNever;       // reads of this register give `readback_value`
  uint8_t readback_value = 0;
  int reply_at = kNever;  // this whole reply is `reply_value`
  uint16_t reply_value = 0;
  int parity_errors = 0;
  call calls[kCapacity] = {};
  size_t count = 0;  // calls made; only the first kCapacity are kept

  drv8316_hal hal() { return drv8316_hal{this, transfer, set_off, set_awake, delay}; }
  void clear_log() { count = 0; }

  // What a power-on reset or a sleep loses: the registers and the flag.
  void power_on_reset() {
    for (uint8_t& r : regs) {
      r = 0;
    }
    npor = false;
  }

  // One word on the bus and the reply shifted out with it.
  uint16_t exchange(uint16_t tx) {
    const int index = transfers++;
    if (index == power_on_reset_at) {
      npor = false;
    }
    const unsigned address = (tx >> 9) & 0x3Fu;
    const bool parity_ok = even_parity(tx);
    uint8_t data = 0;
    if (!parity_ok) {
      ++parity_errors;
    } else if ((tx & 0x8000u) == 0u) {
      regs[address] = static_cast<uint8_t>(tx);
      if (address == 0x04u && (tx & 0x01u) != 0u) {
        npor = true;
        regs[address] = static_cast<uint8_t>(regs[address] & 0xFEu);
      }
    } else if (static_cast<int>(address) == readback_reg) {
      data = readback_value;
    } else if (address < 3u) {
      data = status_bits[address];
      if (address == 0u && npor && status_npor) {
        data = static_cast<uint8_t>(data | 0x08u);
      }
    } else {
      data = regs[address];
    }
    uint8_t header = static_cast<uint8_t>((npor ? 0x08u : 0x00u) | (parity_ok ? 0x00u : 0x40u));
    if (index == header_at) {
      header = static_cast<uint8_t>(header | header_bits);
    }
    return index == reply_at ? reply_value : static_cast<uint16_t>((header << 8) | data);
  }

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

  static bool even_parity(uint16_t word) {
    uint32_t x = word;
    x ^= x >> 8;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return (x & 1u) == 0u;
  }

  static bool transfer(void* ctx, uint16_t tx, uint16_t* rx) {
    drv8316_model& d = of(ctx);
    d.note(call_kind::transfer, tx);
    if (d.transfers == d.fail_at) {
      ++d.transfers;
      return false;
    }
    *rx = d.exchange(tx);
    return true;
  }
  static void set_off(void* ctx, bool off) { of(ctx).note(call_kind::set_off, off ? 1u : 0u); }
  static void set_awake(void* ctx, bool awake) { of(ctx).note(call_kind::set_awake, awake ? 1u : 0u); }
  static void delay(void* ctx, uint32_t us) { of(ctx).note(call_kind::delay_us, us); }
};

}  // namespace model

#endif
