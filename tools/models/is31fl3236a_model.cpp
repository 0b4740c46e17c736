/*
 * Simulates IS31FL3236A LED drivers on a shared bus, together with the board lines around them
 * (SDB, supply, permit, LED rail), behind the driver's callback table. Every callback is logged in
 * the bus's event log and then runs check(), which compares the outputs lit now with those lit
 * after the previous call. An output that turns on while the permit is inactive, or while any
 * chip's last update did not follow writes to all its PWM and control registers, counts as a
 * violation. Tests call reset() with the chip addresses first.
 */
#include "tools/models/is31fl3236a_model.h"

namespace model {

namespace {

constexpr uint8_t kShutdown = 0x00;
constexpr uint8_t kPwmFirst = 0x01;
constexpr uint8_t kUpdate = 0x25;
constexpr uint8_t kControlFirst = 0x26;
constexpr uint8_t kGlobal = 0x4A;
constexpr uint8_t kFrequency = 0x4B;
constexpr uint8_t kReset = 0x4F;
// One bit per channel: the value both written masks must reach for an update to count as a whole
// frame.
constexpr uint64_t kAllOutputs = (uint64_t{1} << IS31FL3236A_CHANNELS) - 1u;

is31fl3236a_bus* bus(void* context) { return static_cast<is31fl3236a_bus*>(context); }

bool write_transaction(void* context, uint8_t address, const uint8_t* bytes, size_t length) {
  is31fl3236a_bus* b = bus(context);
  ++b->transactions;
  is31fl3236a_chip* chip = nullptr;
  // If two chips share an address, the last one listed takes the write.
  for (size_t k = 0; k < b->chip_count; ++k) {
    if (b->chips[k].address == address) {
      chip = &b->chips[k];
    }
  }
  // An unpowered chip, an absent address or an injected fault: no ACK.
  const bool ok = chip != nullptr && b->supply_valid && b->transactions != b->nack_at && length >= 1u;
  if (ok) {
    // bytes[0] is the starting register and each following byte goes to the next one, so {0x01, a,
    // b} sets PWM channels 0 and 1.
    for (size_t i = 1; i < length; ++i) {
      chip->write(static_cast<uint8_t>(bytes[0] + (i - 1u)), bytes[i]);
    }
  }
  b->log.write(address, bytes, length, ok);
  // Supply and permit switch right after the matching transaction and before check(), so this
  // call's lit outputs are already judged by the new lines.
  if (b->transactions == b->change_after) {
    b->supply_valid = b->supply_after;
    b->permit_active = b->permit_after;
  }
  b->check();
  return ok;
}

// Logs a pin call with its result, checks the invariant, passes the result on.
bool pin_call(is31fl3236a_bus* b, const char* name, int arg, bool result) {
  b->log.pin(name, arg, result);
  b->check();
  return result;
}

// Reports the line as a stuck fault makes it, not just the level driven.
bool sdb_is_low(void* context) { return pin_call(bus(context), "sdb_is_low", -1, bus(context)->sdb_line_low()); }
bool supply_is_valid(void* context) { return pin_call(bus(context), "supply", -1, bus(context)->supply_valid); }
bool permit_is_active(void* context) { return pin_call(bus(context), "permit", -1, bus(context)->permit_active); }

bool set_sdb_low(void* context, bool low) {
  is31fl3236a_bus* b = bus(context);
  // A failing call leaves the driven level unchanged but is still logged, with result false.
  const bool ok = !b->set_sdb_fails;
  if (ok) {
    b->sdb_driven_low = low;
  }
  return pin_call(b, "set_sdb_low", low ? 1 : 0, ok);
}

// The board's hardware off: SDB driven low and the LED rail released.
bool force_outputs_off(void* context, bool off) {
  is31fl3236a_bus* b = bus(context);
  const bool ok = !b->force_off_fails;
  // With `off` false nothing changes; the call only logs and reports.
  if (ok && off) {
    b->sdb_driven_low = true;
    b->power_requested = false;
  }
  return pin_call(b, "force_outputs_off", off ? 1 : 0, ok);
}

}  // namespace

void is31fl3236a_chip::reset() {
  // The address survives, so a software reset (0x4F written with 0) leaves the chip reachable on
  // the bus.
  const uint8_t keep = address;
  *this = is31fl3236a_chip{};
  address = keep;
}

void is31fl3236a_chip::write(uint8_t reg, uint8_t value) {
  if (reg == kShutdown) {
    shutdown = value;
  } else if (reg >= kPwmFirst && reg < kPwmFirst + IS31FL3236A_CHANNELS) {
    pwm[reg - kPwmFirst] = value;
    pwm_written |= uint64_t{1} << (reg - kPwmFirst);
  } else if (reg == kUpdate && value == 0u) {
    for (size_t i = 0; i < IS31FL3236A_CHANNELS; ++i) {
      active_pwm[i] = pwm[i];
      active_control[i] = control[i];
    }
    whole_frame = pwm_written == kAllOutputs && control_written == kAllOutputs;
    pwm_written = 0;
    control_written = 0;
    ++loads;
  } else if (reg >= kControlFirst && reg < kControlFirst + IS31FL3236A_CHANNELS) {
    control[reg - kControlFirst] = value;
    control_written |= uint64_t{1} << (reg - kControlFirst);
  } else if (reg == kGlobal) {
    global = value;
  } else if (reg == kFrequency) {
    frequency = value;
  } else if (reg == kReset && value == 0u) {
    reset();
  }
}

void is31fl3236a_bus::reset(const uint8_t* addresses, size_t count) {
  *this = is31fl3236a_bus{};
  // Addresses beyond kMaxChips are ignored.
  chip_count = count < kMaxChips ? count : kMaxChips;
  for (size_t k = 0; k < chip_count; ++k) {
    chips[k].address = addresses[k];
  }
  sdb_driven_low = true;
  supply_valid = true;
  permit_active = true;
  rail_ok = true;
}

is31fl3236a_io is31fl3236a_bus::io() {
  return is31fl3236a_io{this,        write_transaction, sdb_is_low, supply_is_valid, permit_is_active,
                        set_sdb_low, force_outputs_off};
}

bool is31fl3236a_bus::request_power(void* context, bool enabled) {
  is31fl3236a_bus* b = bus(context);
  const bool ok = !b->power_request_fails;
  if (ok) {
    b->power_requested = enabled;
  }
  return pin_call(b, "power_request", enabled ? 1 : 0, ok);
}

bool is31fl3236a_bus::power_good(void* context) {
  is31fl3236a_bus* b = bus(context);
  return pin_call(b, "power_good", -1, b->power_requested && b->rail_ok);
}

bool is31fl3236a_bus::sdb_line_low() const {
  // Any fault other than `none` and `stuck_low` makes the line read high, whatever is driven.
  return sdb == sdb_fault::stuck_low || (sdb == sdb_fault::none && sdb_driven_low);
}

bool is31fl3236a_bus::lit(size_t chip, size_t output) const {
  const is31fl3236a_chip& c = chips[chip];
  return supply_valid && !sdb_line_low() && power_requested && rail_ok && c.shutdown == 1u && c.global == 0u &&
         c.active_pwm[output] != 0u && (c.active_control[output] & 1u) != 0u;
}

size_t is31fl3236a_bus::lit_count() const {
  size_t n = 0;
  for (size_t k = 0; k < chip_count; ++k) {
    for (size_t i = 0; i < IS31FL3236A_CHANNELS; ++i) {
      n += lit(k, i) ? 1u : 0u;
    }
  }
  return n;
}

void is31fl3236a_bus::check() {
  bool whole = true;
  for (size_t k = 0; k < chip_count; ++k) {
    whole = whole && chips[k].whole_frame;
  }
  for (size_t k = 0; k < chip_count; ++k) {
    uint64_t now = 0;
    for (size_t i = 0; i < IS31FL3236A_CHANNELS; ++i) {
      now |= lit(k, i) ? uint64_t{1} << i : 0u;
    }
    // Only outputs newly lit since the last check count. Because `whole` covers all chips, one
    // chip's partial frame makes a turn-on on any chip a violation.
    if ((now & ~lit_mask[k]) != 0u && !(permit_active && whole)) {
      ++violations;
    }
    // Saved on every check, so each turn-on is counted once.
    lit_mask[k] = now;
  }
}

}  // namespace model
