/*
 * Connects pca9956b_chip instances to the driver's callback table. Each write or read counts as
 * one transaction, looks up the chip by address, fails on an unknown address or at the injected
 * `nack_at` count, and is logged with its outcome. The board's pins are plain flags reported
 * through the log, and the force-off command sets them unless a failure is injected.
 */
#include "tools/models/pca9956b_model.h"

namespace model {

namespace {

pca9956b_bus* bus(void* context) { return static_cast<pca9956b_bus*>(context); }

bool write_transaction(void* context, uint8_t address, const uint8_t* bytes, size_t length) {
  pca9956b_bus* b = bus(context);
  ++b->transactions;
  pca9956b_chip* c = b->chip(address);
  // A zero-length write fails without reaching a chip, and transactions refused for any reason
  // still advance the count that `nack_at` is matched against.
  const bool ok = c != nullptr && b->transactions != b->nack_at && length >= 1u && c->write(bytes, length);
  b->log.write(address, bytes, length, ok);
  return ok;
}

bool oe_n_is_high(void* context) {
  pca9956b_bus* b = bus(context);
  return b->log.pin("oe_n_is_high", -1, b->oe_n_high);
}

bool led_rail_is_disabled(void* context) {
  pca9956b_bus* b = bus(context);
  return b->log.pin("rail_is_disabled", -1, b->rail_disabled);
}

bool force_outputs_off(void* context) {
  pca9956b_bus* b = bus(context);
  const bool ok = !b->force_off_fails;
  if (ok) {
    // With `force_off_leaves_oe_low` the command reports success while OE stays low, so the
    // outputs remain enabled.
    b->oe_n_high = !b->force_off_leaves_oe_low;
    b->rail_disabled = true;
  }
  return b->log.pin("force_outputs_off", -1, ok);
}

}  // namespace

void pca9956b_bus::reset(const uint8_t* addresses, size_t count) {
  *this = pca9956b_bus{};
  chip_count = count < kMaxChips ? count : kMaxChips;
  for (size_t k = 0; k < chip_count; ++k) {
    // The address is set before `chips[k].reset()`, which keeps it.
    chips[k].address = addresses[k];
    chips[k].reset();
  }
  oe_n_high = true;
  rail_disabled = true;
}

pca9956b_io pca9956b_bus::io() {
  return pca9956b_io{this, write_transaction, oe_n_is_high, led_rail_is_disabled, force_outputs_off};
}

pca9956b_chip* pca9956b_bus::chip(uint8_t address) {
  for (size_t k = 0; k < chip_count; ++k) {
    if (chips[k].address == address) {
      return &chips[k];
    }
  }
  return nullptr;
}

bool pca9956b_bus::read_register(void* context, uint8_t address, uint8_t reg, uint8_t* value) {
  pca9956b_bus* b = bus(context);
  ++b->transactions;
  pca9956b_chip* c = b->chip(address);
  const bool ok = c != nullptr && b->transactions != b->nack_at && c->read(reg, value);
  // A failed read leaves `*value` untouched and logs 0 in its place.
  b->log.read(address, reg, ok ? *value : 0u, ok);
  return ok;
}

}  // namespace model
