/*
 * Keeps a port's configuration and output registers and computes each pin's input level on demand
 * from them, from the board connection set by set_board and from any forced fault level. So IDR
 * always reflects the current state rather than a stored value. Writes to configuration registers
 * pass through write_config, which preserves the fields of pins locked by LCKR. Every register
 * write is followed by calls to the listeners. The LCKR lock needs a write, write, write, read
 * sequence, tracked in lock_step_ across read and write.
 */
#include "tools/sim/stm32_gpio_port.h"

namespace sim {

namespace {
constexpr uint32_t kModer = 0x00;
constexpr uint32_t kOtyper = 0x04;
constexpr uint32_t kOspeedr = 0x08;
constexpr uint32_t kPupdr = 0x0C;
constexpr uint32_t kIdr = 0x10;
constexpr uint32_t kOdr = 0x14;
constexpr uint32_t kBsrr = 0x18;
constexpr uint32_t kLckr = 0x1C;
constexpr uint32_t kAfrl = 0x20;
constexpr uint32_t kAfrh = 0x24;
constexpr uint32_t kBrr = 0x28;
constexpr uint32_t kLckk = 1u << 16;

// The names are indexed by offset / 4, in register order.
const char* const kNames[] = {"MODER", "OTYPER", "OSPEEDR", "PUPDR", "IDR", "ODR",
                              "BSRR",  "LCKR",   "AFRL",    "AFRH",  "BRR"};
}  // namespace

stm32_gpio::stm32_gpio(machine& m, std::string name, reset_values values) : device(m, std::move(name)), reset_(values) {
  reset();
}

// Board connections, forced levels and listeners sit outside the registers and survive a reset.
void stm32_gpio::reset() {
  moder_ = reset_.moder;
  otyper_ = 0;
  ospeedr_ = reset_.ospeedr;
  pupdr_ = reset_.pupdr;
  odr_ = 0;
  lckr_ = 0;
  afr_ = {};
  lock_step_ = 0;
}

std::string stm32_gpio::register_name(uint32_t offset) const {
  return offset <= kBrr && offset % 4u == 0u ? kNames[offset / 4u] : "";
}

void stm32_gpio::force(unsigned pin, bool level) {
  forced_mask_ |= 1u << pin;
  forced_level_ = (forced_level_ & ~(1u << pin)) | (level ? 1u << pin : 0u);
}

void stm32_gpio::release(unsigned pin) { forced_mask_ &= ~(1u << pin); }

void stm32_gpio::lock(uint32_t pins) { lckr_ = kLckk | (pins & 0xFFFFu); }

bool stm32_gpio::level(unsigned pin) const {
  const uint32_t bit = 1u << pin;
  if ((forced_mask_ & bit) != 0u) {
    return (forced_level_ & bit) != 0u;
  }
  const unsigned m = mode(pin);
  if (m == 3u) {
    return false;
  }
  // An output drives its ODR bit unless it is open-drain with the bit at 1, which releases the pin
  // so the board and the pulls decide. Input and alternate-function modes also fall through.
  if (m == 1u && (!open_drain(pin) || !output_level(pin))) {
    return output_level(pin);
  }
  switch (board_[pin]) {
    case board::drive_low: return false;
    case board::drive_high: return true;
    default: break;
  }
  // Pull 1 is pull-up and 2 is pull-down; they lose to a board that drives but beat the board's
  // weak pull.
  if (pull(pin) == 1u) {
    return true;
  }
  if (pull(pin) == 2u) {
    return false;
  }
  return board_[pin] == board::pull_high;
}

uint32_t stm32_gpio::idr() const {
  uint32_t v = 0;
  for (unsigned pin = 0; pin < 16u; ++pin) {
    if (level(pin)) {
      v |= 1u << pin;
    }
  }
  return v;
}

uint32_t stm32_gpio::reg(uint32_t offset) const {
  switch (offset) {
    case kModer: return moder_;
    case kOtyper: return otyper_;
    case kOspeedr: return ospeedr_;
    case kPupdr: return pupdr_;
    case kIdr: return idr();
    case kOdr: return odr_;
    case kLckr: return lckr_;
    case kAfrl: return afr_[0];
    case kAfrh: return afr_[1];
    default: return 0u;  // BSRR and BRR read as 0
  }
}

uint32_t stm32_gpio::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  if (offset > kBrr) {
    fault("read of reserved offset " + hex32(offset));
  }
  // Only a read right after the third key write locks; any further LCKR write before it restarts
  // the sequence.
  if (offset == kLckr && lock_step_ == 3u) {
    // The read that completes the key sequence.
    lock_step_ = 0;
    lckr_ |= kLckk;
  }
  return reg(offset);
}

// Fields of locked pins keep their value; the register holds the fields of
// the pins from `first_pin` on.
void stm32_gpio::write_config(uint32_t& reg_value, uint32_t value, unsigned bits_per_pin, unsigned first_pin) {
  uint32_t keep = 0;
  if ((lckr_ & kLckk) != 0u) {
    for (unsigned i = 0; i < 32u / bits_per_pin && first_pin + i < 16u; ++i) {
      if ((lckr_ & (1u << (first_pin + i))) != 0u) {
        // For example, AFRH with pin 9 locked, where first_pin is 8 and i is 1, keeps the mask 0xF
        // << 4, bits 4..7.
        keep |= ((1u << bits_per_pin) - 1u) << (bits_per_pin * i);
      }
    }
  }
  reg_value = (reg_value & keep) | (value & ~keep);
}

void stm32_gpio::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  write_register(offset, value);
  // Listeners run after every write, including writes that change nothing.
  for (const auto& l : listeners_) {
    l();
  }
}

void stm32_gpio::write_register(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kModer: write_config(moder_, value, 2); return;
    case kOtyper: write_config(otyper_, value & 0xFFFFu, 1); return;
    case kOspeedr: write_config(ospeedr_, value, 2); return;
    case kPupdr: write_config(pupdr_, value, 2); return;
    case kIdr: return;  // read-only
    case kOdr: odr_ = value & 0xFFFFu; return;
    case kBsrr:
      // Set wins over reset for the same pin.
      odr_ = (odr_ & ~(value >> 16)) | (value & 0xFFFFu);
      return;
    case kBrr: odr_ &= ~(value & 0xFFFFu); return;
    case kAfrl: write_config(afr_[0], value, 4, 0); return;
    case kAfrh: write_config(afr_[1], value, 4, 8); return;
    case kLckr: {
      if ((lckr_ & kLckk) != 0u) {
        return;  // frozen until reset
      }
      // Key sequence: LCKK=1, LCKK=0, LCKK=1 with the same pin bits, then a
      // read; anything else starts it over.
      const bool key = (value & kLckk) != 0u;
      const uint32_t pins = value & 0xFFFFu;
      const bool same = pins == (lckr_ & 0xFFFFu);
      // Steps 2 and 3 also require the pin bits of the first write. A mismatching write with LCKK
      // set restarts at step 1 with its own pins.
      if (lock_step_ == 0u && key) {
        lckr_ = pins;
        lock_step_ = 1;
      } else if (lock_step_ == 1u && !key && same) {
        lock_step_ = 2;
      } else if (lock_step_ == 2u && key && same) {
        lock_step_ = 3;
      } else {
        lock_step_ = key ? 1u : 0u;
        lckr_ = pins;
      }
      return;
    }
    default: fault("write to reserved offset " + hex32(offset));
  }
}

}  // namespace sim
