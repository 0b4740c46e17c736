// PCA9956B chips (pca9956b_chip.h) on one bus behind the drivers' callback
// tables, with the board's output-enable and LED-rail read-backs and its
// force-off command, with NACK or a failed read injected at the Nth
// transaction.
#ifndef TOOLS_MODELS_PCA9956B_MODEL_H
#define TOOLS_MODELS_PCA9956B_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "lamp_control/pca9956b_register_driver.h"
#include "tools/models/chip_log.h"
#include "tools/models/pca9956b_chip.h"

namespace model {

struct pca9956b_bus {
  static constexpr size_t kMaxChips = PCA9956B_MAX_CHIPS;
  pca9956b_chip chips[kMaxChips];
  size_t chip_count;

  bool oe_n_high;  // outputs blanked
  bool rail_disabled;
  bool force_off_fails;
  bool force_off_leaves_oe_low;  // the command reports done but the pin stays low
  uint32_t transactions;         // writes and reads so far
  uint32_t nack_at;              // this transaction (1-based) fails; 0 never
  chip_log log;

  // Chips at `addresses` in their power-on state, outputs blanked, rail off.
  void reset(const uint8_t* addresses, size_t count);
  pca9956b_io io();
  pca9956b_chip* chip(uint8_t address);
  // A blocking single-register read, shaped as the fault monitor's callback.
  static bool read_register(void* context, uint8_t address, uint8_t reg, uint8_t* value);
};

}  // namespace model

#endif
