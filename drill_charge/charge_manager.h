// Charge manager: from one reading of the USB-PD sink (HUSB238) and the
// charger (BQ25798) it decides, step by step, whether the drill's pack may
// charge and with which limits, and drives the charger through a callback
// table. Portable (no device header); its only memory is the caller's
// charge_report.
#ifndef DRILL_CHARGE_CHARGE_MANAGER_H
#define DRILL_CHARGE_CHARGE_MANAGER_H

#include <stdbool.h>
#include <stdint.h>

constexpr uint16_t PRODUCT_MAX_INPUT_MA = 2000u;
constexpr uint16_t CHARGE_LIMIT_MA = 1000u;
constexpr uint16_t SOURCE_MARGIN_PERCENT = 90u;
constexpr uint16_t MAX_SNAPSHOT_AGE_MS = 500u;
constexpr uint8_t HUSB_ATTACH_MASK = 0x40u;
constexpr uint8_t HUSB_5V_CONTRACT_MASK = 0x04u;

// The step's outcome; every value but CHARGE_ACTIVE leaves the charger
// commanded off with its external input limit on.
enum charge_state : uint8_t {
  CHARGE_DETACHED = 0,
  CHARGE_ACTIVE = 1,
  CHARGE_SOURCE_UNKNOWN = 2,
  CHARGE_UNSUPPORTED_VOLTAGE = 3,
  CHARGE_VBUS_MISMATCH = 4,
  CHARGE_PACK_OR_TEMPERATURE_FAULT = 5,
  CHARGE_CHARGER_FAULT = 6,
  CHARGE_IO_ERROR = 7,
  CHARGE_INVALID_ARGUMENT = 8,
};

// One reading of both chips, filled by the charger register layer.
struct charge_observation {
  uint8_t pd_status0;        // HUSB238 0x00: contract voltage code 7..4, PD current code 3..0
  uint8_t pd_status1;        // HUSB238 0x01: attached bit 6, Type-C 5 V contract bit 2, its current 1..0
  uint8_t src_pdo_5v;        // HUSB238 0x02: 5 V capability bit 7, its current code 3..0
  uint16_t vbus_mv;          // charger ADC
  uint16_t snapshot_age_ms;  // time the reading took, saturated at 65535
  bool source_read_ok;
  bool charger_read_ok;
  bool pack_and_ntc_valid;
  bool charger_fault_free;
};

// Charger controls; each returns true once the charger verifiably took the
// command. `ctx` is handed to every callback and may be null.
struct charge_hal {
  void* ctx;
  bool (*set_charge_enabled)(void* ctx, bool enabled);
  bool (*set_input_limit_ma)(void* ctx, uint16_t ma);
  bool (*set_charge_limit_ma)(void* ctx, uint16_t ma);
  bool (*set_external_ilim_enabled)(void* ctx, bool enabled);
};

// Caller-owned, kept from one step to the next; start it zeroed.
struct charge_report {
  charge_state state;
  bool active;  // the charger was programmed and enabled by an earlier step
  uint16_t source_limit_ma;
  uint16_t programmed_input_limit_ma;
  uint16_t programmed_charge_limit_ma;
};

// One decision. Returns the outcome, also written to report->state. With a
// null report the charger is still commanded off as far as the table allows,
// and the result is CHARGE_INVALID_ARGUMENT. A safe-off whose two commands
// cannot both be carried out (null table, missing or failing callback) gives
// CHARGE_IO_ERROR whatever the reason was.
charge_state charge_manager_step(const charge_hal* hal, const charge_observation* observation, charge_report* report);

// The source contract: its voltage and the input limit the product may draw
// from it (advertised current capped at 2000 mA, 90 % of that). Both outputs
// are zeroed first; false for a null output, nothing attached, no usable
// 5 V or 9 V contract.
bool charge_decode_source(uint8_t pd_status0, uint8_t pd_status1, uint8_t src_pdo_5v, uint16_t* voltage_mv,
                          uint16_t* current_limit_ma);

// BQ25798 input current limit code (10 mA per count, truncating) and the
// limit it really applies; false for a null output or a request outside
// 100..3300 mA.
bool bq25798_encode_iindpm(uint16_t requested_ma, uint16_t* register_value, uint16_t* applied_ma);

#endif
