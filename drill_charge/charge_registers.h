// Charger register layer: the BQ25798 charger and the HUSB238 USB-PD sink on
// the drill's charger bus, under the charge manager. Initialises the charger
// (charging off at the pin, stop on watchdog expiry, 40 s watchdog, ADC
// running), kicks its watchdog, reads one observation of both chips and
// offers the manager's four controls. Every register write is read back.
// Portable: the chips are reached only through a charge_register_io.
#ifndef DRILL_CHARGE_CHARGE_REGISTERS_H
#define DRILL_CHARGE_CHARGE_REGISTERS_H

#include <stdbool.h>
#include <stdint.h>

#include "drill_charge/charge_manager.h"

// 7-bit I2C addresses.
constexpr uint8_t CHARGE_HUSB238_ADDR = 0x08u;
constexpr uint8_t CHARGE_BQ25798_ADDR = 0x6Bu;

// BQ25798 registers. A 16-bit register is two consecutive 8-bit ones, the
// higher-numbered holding the low byte: one transfer, most significant first.
constexpr uint8_t REG_BQ_CHARGE_CURRENT = 0x03u;  // 16 bits, 10 mA per count, bits 8..0
constexpr uint8_t REG_BQ_INPUT_CURRENT = 0x06u;   // 16 bits, 10 mA per count, bits 8..0
constexpr uint8_t REG_BQ_TERMINATION = 0x09u;
constexpr uint8_t REG_BQ_CONTROL_1 = 0x10u;
constexpr uint8_t REG_BQ_CONTROL_5 = 0x14u;
constexpr uint8_t REG_BQ_NTC_CONTROL_1 = 0x18u;
constexpr uint8_t REG_BQ_STATUS_0 = 0x1Bu;  // status 0x1B..0x21
constexpr uint8_t REG_BQ_STATUS_COUNT = 7u;
constexpr uint8_t REG_BQ_ADC_CONTROL = 0x2Eu;
constexpr uint8_t REG_BQ_VBUS_ADC = 0x35u;  // 16 bits, 1 mV per count

constexpr uint8_t MASK_STOP_WD_CHG = 0x20u;  // termination: stop charging when the watchdog expires
constexpr uint8_t MASK_WD_RST = 0x08u;       // control 1: watchdog reset, clears itself
constexpr uint8_t MASK_WATCHDOG = 0x07u;     // control 1: watchdog period code
constexpr uint8_t MASK_EN_EXTILIM = 0x02u;   // control 5: ILIM pin limit enabled
constexpr uint8_t MASK_TS_IGNORE = 0x01u;    // NTC control 1: temperature sensing ignored
constexpr uint8_t MASK_ADC_EN = 0x80u;
constexpr uint8_t MASK_ADC_RATE = 0x40u;    // 0 = continuous
constexpr uint8_t MASK_ADC_SAMPLE = 0x30u;  // 0 = 15-bit

// The board binding. `read` and `write` move `length` consecutive registers
// from `reg` on in one I2C transaction (at most seven bytes);
// `set_ce_enabled(true)` lets the charger charge, the binding owns the pin's
// polarity; `millis` is a free-running millisecond clock. `ctx` may be null.
struct charge_register_io {
  void* ctx;
  bool (*read)(void* ctx, uint8_t address, uint8_t reg, uint8_t* data, uint8_t length);
  bool (*write)(void* ctx, uint8_t address, uint8_t reg, const uint8_t* data, uint8_t length);
  bool (*set_ce_enabled)(void* ctx, bool enabled);
  uint32_t (*millis)(void* ctx);
};

// Caller-owned device record: only the binding.
struct charge_registers {
  charge_register_io io;
};

// Once, before anything else. Refuses a null device or an incomplete table
// and then leaves the device as it was. From the CE step on the table is
// copied, so after a failed init the device still reaches the chips while
// the charger is only partly set up (its watchdog or stop-on-watchdog may be
// missing): a caller must not run the charge manager, nor use its controls,
// on a device whose init returned false.
bool charge_registers_init(charge_registers* device, const charge_register_io* io);

// Watchdog reset; true when the period still reads 40 s. Run it well within
// 40 s; a false result means the charger lost its set-up.
bool charge_registers_kick_watchdog(charge_registers* device);

// One observation of both chips, every read issued even after one failed;
// true when all were read. A failed half leaves its flags false and its data
// 0; the age is measured in any case. Refused, with the observation
// untouched, for a null argument or a device without a complete binding.
bool charge_registers_observe(charge_registers* device, charge_observation* observation);

// The manager's control table, bound to the device (ctx = device). Each
// control, and the watchdog kick, checks every callback it needs before its
// first transfer: with one missing it fails and touches nothing.
charge_hal charge_registers_make_hal(charge_registers* device);

#endif
