/*
 * Runs the SPI master on a register_file, with a one-word buffer in front of a shift register
 * whose end time is done_at_. A DR write either starts the word through start() or parks it in
 * waiting_. run_until() finishes each due word by asking the peer for its reply, sets RXNE or OVR,
 * and then starts any waiting word. SR reads add the injected_ bits, and clearing SPE drops both
 * the shifting word and the waiting one.
 */
#include "tools/sim/stm32_spi.h"

namespace sim {

namespace {

constexpr uint32_t kCr1 = 0x00;
constexpr uint32_t kCr2 = 0x04;
constexpr uint32_t kSr = 0x08;
constexpr uint32_t kDr = 0x0C;

constexpr uint32_t kMstr = 1u << 2;
constexpr uint32_t kSpe = 1u << 6;
constexpr uint32_t kRxne = 1u << 0;
constexpr uint32_t kTxe = 1u << 1;
constexpr uint32_t kOvr = 1u << 6;
constexpr uint32_t kBsy = 1u << 7;

}  // namespace

stm32_spi::stm32_spi(machine& m, std::string name)
    : register_file(m, std::move(name),
                    {
                        {kCr1, "CR1", 0, 0xFFFFu},
                        {kCr2, "CR2", 0x0700u, 0x7FFFu},
                        {kSr, "SR", kTxe, 0},
                        {kDr, "DR", 0, 0},
                        {0x10, "CRCPR", 7u, 0xFFFFu},
                        {0x14, "RXCRCR", 0, 0},
                        {0x18, "TXCRCR", 0, 0},
                        {0x1C, "I2SCFGR", 0, 0},
                        {0x20, "I2SPR", 2u, 0},
                    }) {
  // Puts the model's own state beside the register defaults; the qualified name calls this class's
  // reset rather than dispatching virtually.
  stm32_spi::reset();
}

void stm32_spi::reset() {
  register_file::reset();
  has_waiting_ = false;
  ovr_armed_ = false;
  rx_ = 0;
  done_at_ = kNever;
}

cycles stm32_spi::word_cycles() const {
  const uint32_t br = (at(kCr1) >> 3) & 7u;
  const uint32_t bits = ((at(kCr2) >> 8) & 0xFu) + 1u;
  // Example: BR = 0 and an 8-bit data size give 8 << 1 = 16 cycles a word.
  return cycles{bits} << (br + 1u);
}

void stm32_spi::start(uint16_t word) {
  shifting_ = word;
  done_at_ = m_.now() + word_cycles();
  at(kSr) |= kBsy;
  if (peer_ != nullptr) {
    peer_->word_started();
  }
}

void stm32_spi::run_until(cycles t) {
  while (done_at_ <= t) {
    ++words_;
    // With no peer attached, the reply is 0.
    const uint16_t reply = peer_ != nullptr ? peer_->exchange(shifting_, at(kCr1), at(kCr2)) : 0u;
    if ((at(kSr) & kRxne) != 0u) {
      at(kSr) |= kOvr;  // the reply is lost
    } else {
      rx_ = reply;
      at(kSr) |= kRxne;
    }
    done_at_ = kNever;
    at(kSr) &= ~kBsy;
    if (has_waiting_) {
      has_waiting_ = false;
      at(kSr) |= kTxe;
      // The waiting word starts at once; start() times it from m_.now(), and TXE is set again
      // because the buffer is now empty.
      start(waiting_);
    }
  }
}

uint32_t stm32_spi::read(uint32_t offset, unsigned width) {
  if (offset == kDr) {
    require_width(offset, width, 2u);
    at(kSr) &= ~kRxne;
    // A DR read while OVR is set arms the clear, and the next SR read completes it.
    ovr_armed_ = (at(kSr) & kOvr) != 0u;
    return rx_;
  }
  const uint32_t v = register_file::read(offset, width);
  if (offset == kSr) {
    if (ovr_armed_) {
      at(kSr) &= ~kOvr;
      ovr_armed_ = false;
    }
    return v | injected_;
  }
  return v;
}

void stm32_spi::write(uint32_t offset, unsigned width, uint32_t value) {
  if (offset != kDr) {
    register_file::write(offset, width, value);
    if (offset == kCr1 && (at(kCr1) & kSpe) == 0u) {
      done_at_ = kNever;  // disabled: the word in flight is dropped
      has_waiting_ = false;
      at(kSr) = (at(kSr) & ~kBsy) | kTxe;
    }
    return;
  }
  require_width(offset, width, 2u);
  if ((at(kCr1) & (kSpe | kMstr)) != (kSpe | kMstr)) {
    fault("DR written while SPI is not an enabled master");
  }
  if (!busy()) {
    start(static_cast<uint16_t>(value));
  } else if (!has_waiting_) {
    waiting_ = static_cast<uint16_t>(value);
    has_waiting_ = true;
    at(kSr) &= ~kTxe;
  } else {
    fault("DR written while TXE is clear");
  }
}

}  // namespace sim
