#include "tools/models/pca9956b_model.h"

namespace model {

namespace {

constexpr uint8_t kMode1 = 0x00;
constexpr uint8_t kMode2 = 0x01;
constexpr uint8_t kPwm0 = 0x0A;
constexpr uint8_t kIref0 = 0x22;
constexpr uint8_t kPwmAll = 0x3F;
constexpr uint8_t kIrefAll = 0x40;
constexpr uint8_t kEflag0 = 0x41;
constexpr uint8_t kAutoIncrementFlag = 0x80;

pca9956b_bus* bus(void* context) { return static_cast<pca9956b_bus*>(context); }

// The next register of an auto-increment burst: MODE1 AI1:AI0 choose the
// range and its roll-over.
uint8_t next_register(uint8_t mode1, uint8_t reg) {
  switch ((mode1 >> 5) & 3u) {
    case 0:
      return reg >= 0x3Eu ? 0x00u : static_cast<uint8_t>(reg + 1u);
    case 1:
      return (reg >= 0x21u || reg < kPwm0) ? kPwm0 : static_cast<uint8_t>(reg + 1u);
    case 2:
      return reg >= 0x39u ? 0x00u : static_cast<uint8_t>(reg + 1u);
    default:
      return (reg >= 0x21u || reg < 0x08u) ? 0x08u : static_cast<uint8_t>(reg + 1u);
  }
}

bool write_transaction(void* context, uint8_t address, const uint8_t* bytes, size_t length) {
  pca9956b_bus* b = bus(context);
  ++b->transactions;
  pca9956b_chip* c = b->chip(address);
  const bool ok = c != nullptr && b->transactions != b->nack_at && length >= 1u;
  if (ok) {
    c->write(bytes, length);
  }
  b->log.write(address, bytes, length, ok);
  return ok;
}

bool oe_n_is_high(void* context) {
  pca9956b_bus* b = bus(context);
  b->log.pin("oe_n_is_high", -1, b->oe_n_high);
  return b->oe_n_high;
}

bool led_rail_is_disabled(void* context) {
  pca9956b_bus* b = bus(context);
  b->log.pin("rail_is_disabled", -1, b->rail_disabled);
  return b->rail_disabled;
}

bool force_outputs_off(void* context) {
  pca9956b_bus* b = bus(context);
  const bool ok = !b->force_off_fails;
  if (ok) {
    b->oe_n_high = !b->force_off_leaves_oe_low;
    b->rail_disabled = true;
  }
  b->log.pin("force_outputs_off", -1, ok);
  return ok;
}

}  // namespace

void pca9956b_chip::reset() {
  for (uint8_t& r : regs) {
    r = 0;
  }
  regs[kMode1] = 0x89;  // auto-increment flag read back, ALLCALL on
  regs[kMode2] = 0x05;
}

void pca9956b_chip::write(const uint8_t* bytes, size_t length) {
  const bool increment = (bytes[0] & kAutoIncrementFlag) != 0u;
  uint8_t reg = bytes[0] & 0x7Fu;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t v = bytes[i];
    if (reg == kPwmAll || reg == kIrefAll) {
      for (size_t n = 0; n < PCA9956B_CHANNELS_PER_CHIP; ++n) {
        regs[(reg == kPwmAll ? kPwm0 : kIref0) + n] = v;
      }
    } else if (reg < kEflag0 && reg != kMode1) {
      regs[reg] = v;
    } else if (reg == kMode1) {
      regs[kMode1] = static_cast<uint8_t>((v & 0x7Fu) | (increment ? kAutoIncrementFlag : 0u));
    }
    if (increment) {
      reg = next_register(regs[kMode1], reg);
    }
  }
}

uint8_t pca9956b_chip::read(uint8_t reg) const { return reg < kRegisters ? regs[reg] : 0u; }

void pca9956b_bus::reset(const uint8_t* addresses, size_t count) {
  *this = pca9956b_bus{};
  chip_count = count < kMaxChips ? count : kMaxChips;
  for (size_t k = 0; k < chip_count; ++k) {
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
  const pca9956b_chip* c = b->chip(address);
  const bool ok = c != nullptr && b->transactions != b->nack_at;
  if (ok) {
    *value = c->read(reg);
  }
  b->log.read(address, reg, ok ? *value : 0u, ok);
  return ok;
}

}  // namespace model
