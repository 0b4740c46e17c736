// IS31FL3236A chips on one bus behind the driver's callback table: register
// file with auto-increment, shadow and active PWM and LED control registers
// (the update register loads them), the group's shared SDB line (which can
// stick), the chips' supply, the board's output permit and the LED rail,
// with NACK and state changes injected at the Nth transaction.
//
// After every event the model checks its invariant: no output starts to
// light unless the permit is active and every chip's active registers were
// loaded from a whole frame (all 36 PWM and all 36 control registers written
// since the previous load).
#ifndef TOOLS_MODELS_IS31FL3236A_MODEL_H
#define TOOLS_MODELS_IS31FL3236A_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "lamp_control/is31fl3236a.h"
#include "tools/models/chip_log.h"

namespace model {

struct is31fl3236a_chip {
  uint8_t address;
  uint8_t shutdown;  // 1: normal operation
  uint8_t global;    // 0: outputs enabled
  uint8_t frequency;
  uint8_t pwm[IS31FL3236A_CHANNELS];  // shadow registers
  uint8_t control[IS31FL3236A_CHANNELS];
  uint8_t active_pwm[IS31FL3236A_CHANNELS];
  uint8_t active_control[IS31FL3236A_CHANNELS];
  uint64_t pwm_written;  // shadow registers written since the last load
  uint64_t control_written;
  bool whole_frame;  // the active registers came from a whole frame
  uint32_t loads;

  void reset();
  void write(uint8_t reg, uint8_t value);
};

enum class sdb_fault : uint8_t { none, stuck_low, stuck_high };

struct is31fl3236a_bus {
  static constexpr size_t kMaxChips = IS31FL3236A_MAX_GROUP_CHIPS;
  is31fl3236a_chip chips[kMaxChips];
  size_t chip_count;

  // Board state.
  bool sdb_driven_low;
  sdb_fault sdb;
  bool supply_valid;
  bool permit_active;
  bool power_requested;
  bool rail_ok;  // the rail comes up when requested
  // Injected failures.
  uint32_t transactions;  // completed or refused so far
  uint32_t nack_at;       // this transaction (1-based) is not acknowledged; 0 never
  uint32_t change_after;  // after this transaction the two levels below apply; 0 never
  bool supply_after;
  bool permit_after;
  bool set_sdb_fails;
  bool force_off_fails;
  bool power_request_fails;

  chip_log log;
  uint32_t violations;  // outputs that started to light against the invariant
  uint64_t lit_mask[kMaxChips];

  // Chips at `addresses`, powered up in reset, SDB driven low, supply valid,
  // permit active, rail healthy but not requested, nothing injected.
  void reset(const uint8_t* addresses, size_t count);
  is31fl3236a_io io();
  static bool request_power(void* context, bool enabled);  // LED power callbacks
  static bool power_good(void* context);

  bool sdb_line_low() const;
  bool lit(size_t chip, size_t output) const;
  size_t lit_count() const;
  void check();  // the invariant, after each event
};

}  // namespace model

#endif
