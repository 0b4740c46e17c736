/*
 * Runs the I2C master as a phase machine on the simulator's event clock. Register writes arm a
 * phase and an event time, and run_until() calls byte_done() each time event_at_ comes due, moving
 * through the address, byte and stop phases by way of next_byte() and begin_stop(). The phases
 * that wait on software (tx_wait, rx_hold, tc_wait) set event_at_ to kNever, so only a TXDR write,
 * an RXDR read or a CR2 write moves them on. The addressed target is kept in target_ until
 * finish_transfer() calls its end() and clears it.
 */
#include "tools/sim/stm32_i2c.h"

namespace sim {

namespace {
constexpr uint32_t kCr1 = 0x00;
constexpr uint32_t kCr2 = 0x04;
constexpr uint32_t kOar1 = 0x08;
constexpr uint32_t kOar2 = 0x0C;
constexpr uint32_t kTimingr = 0x10;
constexpr uint32_t kTimeoutr = 0x14;
constexpr uint32_t kIsr = 0x18;
constexpr uint32_t kIcr = 0x1C;
constexpr uint32_t kPecr = 0x20;
constexpr uint32_t kRxdr = 0x24;
constexpr uint32_t kTxdr = 0x28;

constexpr uint32_t kPe = 1u << 0;
constexpr uint32_t kCr1Modelled = kPe | (0xFu << 8) | (1u << 12);  // PE, DNF, ANFOFF
constexpr uint32_t kRdWrn = 1u << 10;
constexpr uint32_t kAdd10 = 1u << 11;
constexpr uint32_t kStart = 1u << 13;
constexpr uint32_t kStop = 1u << 14;
constexpr uint32_t kReload = 1u << 24;
constexpr uint32_t kAutoend = 1u << 25;
constexpr uint32_t kPecbyte = 1u << 26;
// Only these ICR bits clear ISR flags, so writing ICR can never clear TXE, TXIS, RXNE, TC or BUSY.
constexpr uint32_t kIcrMask = 0x3F38u;  // ADDRCF, NACKCF, STOPCF, BERRCF, ARLOCF, OVRCF, PECCF, TIMOUTCF, ALERTCF

const char* const kNames[] = {"CR1", "CR2", "OAR1", "OAR2", "TIMINGR", "TIMEOUTR",
                              "ISR", "ICR", "PECR", "RXDR", "TXDR"};
}  // namespace

stm32_i2c::stm32_i2c(machine& m, std::string name, af_pin scl, af_pin sda)
    : device(m, std::move(name)), scl_(scl), sda_(sda) {}

std::string stm32_i2c::register_name(uint32_t offset) const {
  // Aligned offsets 0x00 to 0x28 index kNames directly (0x18 / 4 = 6 gives ISR); any other offset
  // gets an empty name.
  return offset <= kTxdr && offset % 4u == 0u ? kNames[offset / 4u] : "";
}

void stm32_i2c::reset() {
  // Runs first so that a target still addressed gets its end() before the registers are cleared.
  finish_transfer();
  cr1_ = cr2_ = oar1_ = oar2_ = timingr_ = timeoutr_ = 0;
  isr_ = kTxe;
  rxdr_ = txdr_ = held_ = 0;
}

cycles stm32_i2c::bit_cycles() const {
  // Example: TIMINGR = 0x30000F13 gives PRESC 3, SCLL 19 and SCLH 15, so a bit takes 4 x (20 + 16)
  // = 144 cycles; TIMINGR = 0 still gives 2 cycles.
  const uint32_t presc = timingr_ >> 28;
  const uint32_t scll = timingr_ & 0xFFu;
  const uint32_t sclh = (timingr_ >> 8) & 0xFFu;
  return static_cast<cycles>(presc + 1u) * (scll + 1u + sclh + 1u);
}

bool stm32_i2c::lines_routed() const {
  // If either pin lacks the alternate function or open-drain output, the address phase finds no
  // target and the transfer ends in NACKF.
  return scl_.routed() && scl_.port->open_drain(scl_.number) && sda_.routed() && sda_.port->open_drain(sda_.number);
}

void stm32_i2c::check_supported() const {
  if ((cr1_ & ~kCr1Modelled) != 0u) {
    fault("CR1 " + hex32(cr1_) + ": interrupts, DMA, slave, SMBus and PEC are not modelled");
  }
  if ((cr2_ & (kAdd10 | kReload | kPecbyte)) != 0u) {
    fault("CR2 " + hex32(cr2_) + ": 10-bit addressing, RELOAD and PEC are not modelled");
  }
}

// Abandons whatever is on the wire: no further event, the target released.
void stm32_i2c::finish_transfer() {
  if (target_ != nullptr) {
    target_->end();
  }
  target_ = nullptr;
  phase_ = phase::idle;
  event_at_ = kNever;
}

void stm32_i2c::start(cycles t) {
  isr_ |= kBusy;
  isr_ &= ~kTc;
  // The direction is latched at START, so changing RD_WRN afterwards does not affect this
  // transfer.
  reading_ = (cr2_ & kRdWrn) != 0u;
  phase_ = phase::address;
  event_at_ = t + 10u * bit_cycles();  // START and the address byte with its acknowledge
}

void stm32_i2c::begin_stop(cycles t) {
  phase_ = phase::stopping;
  // STOP takes one bit time; STOPF and the BUSY clear come when this event runs in byte_done.
  event_at_ = t + bit_cycles();
}

// After the address or a byte: the next byte, or the end of the transfer
// (STOP with AUTOEND, else TC with SCL held low).
void stm32_i2c::next_byte(cycles t) {
  // A STOP already in CR2 wins over the remaining bytes, so STOP written mid-transfer ends the
  // transfer after the current byte.
  if ((cr2_ & kStop) != 0u) {
    begin_stop(t);
  } else if (remaining_ != 0u) {
    if (reading_) {
      phase_ = phase::rx_byte;
      // Nine bit times: eight data bits and the acknowledge.
      event_at_ = t + 9u * bit_cycles();
    } else {
      phase_ = phase::tx_wait;
      event_at_ = kNever;
      isr_ |= kTxis;
    }
  } else if ((cr2_ & kAutoend) != 0u) {
    begin_stop(t);
  } else {
    // Without AUTOEND the bus stays held until software writes START (a repeated START) or STOP,
    // which write() accepts in tc_wait.
    phase_ = phase::tc_wait;
    event_at_ = kNever;
    isr_ |= kTc;
  }
}

void stm32_i2c::byte_done(cycles t) {
  switch (phase_) {
    case phase::address: {
      // START clears itself once the address is out, so a later CR2 write with START set counts as
      // a new 0-to-1 change in write().
      cr2_ &= ~kStart;
      // Example: CR2 = 0x000200A0 gives address (0xA0 >> 1) & 0x7F = 0x50 and NBYTES = 2.
      const uint8_t address = static_cast<uint8_t>((cr2_ >> 1) & 0x7Fu);
      i2c_target* found = lines_routed() ? addressed_target(targets_, address) : nullptr;
      // On a repeated START to another address, the previous target is ended first; the same
      // target is not ended and just gets a new begin().
      if (found != target_ && target_ != nullptr) {
        target_->end();
      }
      target_ = found;
      if (found == nullptr) {
        isr_ |= kNackf;
        begin_stop(t);
        return;
      }
      found->begin(reading_);
      remaining_ = (cr2_ >> 16) & 0xFFu;
      next_byte(t);
      return;
    }
    case phase::tx_byte: {
      isr_ |= kTxe;
      --remaining_;
      // A false return is the target's NACK; STOP then follows whether or not AUTOEND is set.
      if (!target_->receive(txdr_)) {
        isr_ |= kNackf;
        begin_stop(t);
        return;
      }
      next_byte(t);
      return;
    }
    case phase::rx_byte: {
      const uint8_t byte = target_->transmit();
      if ((isr_ & kRxne) != 0u) {
        held_ = byte;  // SCL stretched until RXDR is read
        phase_ = phase::rx_hold;
        event_at_ = kNever;
        return;
      }
      rxdr_ = byte;
      isr_ |= kRxne;
      --remaining_;
      next_byte(t);
      return;
    }
    case phase::stopping:
      isr_ |= kStopf;
      isr_ &= ~kBusy;
      // Clearing START and STOP lets the next CR2 write with START count as new.
      cr2_ &= ~(kStart | kStop);
      finish_transfer();
      return;
    default: return;
  }
}

cycles stm32_i2c::next_event() const { return event_at_; }

void stm32_i2c::run_until(cycles t) {
  while (event_at_ <= t) {
    // Passing the event's own time rather than t keeps each following byte timed from the real end
    // of the one before.
    byte_done(event_at_);
  }
}

void stm32_i2c::inject(uint32_t flags) {
  isr_ |= flags;
  // BERR or ARLO abort the transfer with no STOP and leave BUSY as it is.
  if ((flags & (kBerr | kArlo)) != 0u) {
    cr2_ &= ~(kStart | kStop);
    finish_transfer();
  }
}

uint32_t stm32_i2c::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  switch (offset) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kOar1: return oar1_;
    case kOar2: return oar2_;
    case kTimingr: return timingr_;
    case kTimeoutr: return timeoutr_;
    case kIsr: return isr_;
    case kIcr:
    case kPecr: return 0u;
    case kRxdr: {
      const uint8_t v = rxdr_;
      isr_ &= ~kRxne;
      // Reading RXDR releases a stretched byte: held_ moves into RXDR, RXNE stays set, and the
      // transfer continues from the current time.
      if (phase_ == phase::rx_hold) {
        rxdr_ = held_;
        isr_ |= kRxne;
        --remaining_;
        next_byte(m_.now());
      }
      return v;
    }
    case kTxdr: return txdr_;
    default: fault("read of reserved offset " + hex32(offset));
  }
}

void stm32_i2c::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  switch (offset) {
    case kCr1: {
      const bool was_enabled = enabled();
      cr1_ = value;
      check_supported();
      // Clearing PE aborts any transfer and leaves TXE as the only ISR flag set, so error flags
      // are dropped too.
      if (was_enabled && !enabled()) {
        // Lines released, state machine and status back to reset.
        finish_transfer();
        isr_ = kTxe;
        cr2_ &= ~(kStart | kStop);
      }
      return;
    }
    case kCr2: {
      const uint32_t old = cr2_;
      cr2_ = value;
      check_supported();
      // While PE is clear, START and STOP are dropped, so setting PE later does not begin a
      // transfer.
      if (!enabled()) {
        cr2_ &= ~(kStart | kStop);
        return;
      }
      // Only a 0-to-1 change of START starts a transfer; rewriting CR2 with START still set does
      // not restart one.
      const bool start_written = (value & kStart) != 0u && (old & kStart) == 0u;
      if (start_written && (phase_ == phase::idle || phase_ == phase::tc_wait)) {
        start(m_.now());
      } else if ((value & kStop) != 0u && phase_ == phase::tc_wait) {
        isr_ &= ~kTc;
        begin_stop(m_.now());
      } else if ((value & kStop) != 0u && phase_ == phase::idle) {
        // A STOP with nothing on the bus is dropped at once.
        cr2_ &= ~kStop;
      }
      return;
    }
    case kOar1: oar1_ = value; return;
    case kOar2: oar2_ = value; return;
    case kTimingr:
      if (!enabled()) {
        timingr_ = value;  // fixed while PE is set
      }
      return;
    case kTimeoutr: timeoutr_ = value; return;
    case kIsr:
      if ((value & kTxe) != 0u) {
        isr_ |= kTxe;  // flushes TXDR
      }
      return;
    // Example: writing 0x20 clears STOPF only.
    case kIcr: isr_ &= ~(value & kIcrMask); return;
    case kTxdr:
      txdr_ = static_cast<uint8_t>(value);
      isr_ &= ~(kTxe | kTxis);
      // In tx_wait the byte goes out nine bit times from now; in any other phase the write only
      // fills TXDR.
      if (phase_ == phase::tx_wait) {
        phase_ = phase::tx_byte;
        event_at_ = m_.now() + 9u * bit_cycles();
      }
      return;
    case kPecr:
    case kRxdr: return;  // read-only
    default: fault("write to reserved offset " + hex32(offset));
  }
}

}  // namespace sim
