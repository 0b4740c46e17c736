/*
 * Models the USART as a transmit pipe, a receive queue and an interrupt line. A TDR write goes
 * straight to the shift register when it is idle, and otherwise waits in tdr_ with TXE clear.
 * run_until() completes each frame at shift_done_, records it in sent_ when TX is routed, and
 * starts the waiting byte back to back. Bytes from inject() sit in rx_line_ with their arrival
 * times and are handled in time order together with the transmit frames. Each register write and
 * each frame or arrival handled in run_until() calls update_irq() so the core's line follows the
 * flags.
 */
#include "tools/sim/stm32_usart.h"

namespace sim {

namespace {
constexpr uint32_t kCr1 = 0x00;
constexpr uint32_t kCr2 = 0x04;
constexpr uint32_t kCr3 = 0x08;
constexpr uint32_t kBrr = 0x0C;
constexpr uint32_t kGtpr = 0x10;
constexpr uint32_t kRtor = 0x14;
constexpr uint32_t kRqr = 0x18;
constexpr uint32_t kIsr = 0x1C;
constexpr uint32_t kIcr = 0x20;
constexpr uint32_t kRdr = 0x24;
constexpr uint32_t kTdr = 0x28;
constexpr uint32_t kPresc = 0x2C;

constexpr uint32_t kUe = 1u << 0;
constexpr uint32_t kRe = 1u << 2;
constexpr uint32_t kTe = 1u << 3;
constexpr uint32_t kRxneie = 1u << 5;
constexpr uint32_t kTcie = 1u << 6;
constexpr uint32_t kTxeie = 1u << 7;
constexpr uint32_t kPeie = 1u << 8;
constexpr uint32_t kEie = 1u << 0;

const char* const kNames[] = {"CR1", "CR2", "CR3", "BRR", "GTPR", "RTOR", "RQR", "ISR", "ICR", "RDR", "TDR", "PRESC"};
// PRESC codes 0 to 11 select these dividers; larger codes are clamped to 256 by bit_cycles.
const uint32_t kPrescDiv[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// 16x oversampling: a bit lasts BRR prescaled kernel clocks.
cycles bit_cycles(uint32_t brr, uint32_t presc) { return cycles{brr} * kPrescDiv[presc < 12u ? presc : 11u]; }
}  // namespace

stm32_usart::stm32_usart(machine& m, std::string name, cortex_m_core& core, unsigned irq, af_pin tx, af_pin rx)
    : device(m, std::move(name)), core_(core), irq_(irq), tx_(tx), rx_(rx) {}

std::string stm32_usart::register_name(uint32_t offset) const {
  return offset <= kPresc && offset % 4u == 0u ? kNames[offset / 4u] : "";
}

void stm32_usart::reset() {
  cr1_ = cr2_ = cr3_ = brr_ = gtpr_ = rtor_ = presc_ = 0;
  rdr_ = tdr_ = 0;
  // With UE now clear, update_irq() drives the line low.
  stop();
  update_irq();
}

// What clearing UE does: everything stops and the status flags reset.
void stm32_usart::stop() {
  pe_ = fe_ = ne_ = ore_ = rxne_ = false;
  tc_ = txe_ = true;
  tdr_full_ = shifting_ = shifting_idle_ = false;
  shift_done_ = kNever;
}

cycles stm32_usart::frame_cycles() const {
  // M1 is CR1 bit 28 and M0 is bit 12; M = 01 gives 9 data bits, 10 gives 7, and 00 or 11 give 8.
  const uint32_t m1m0 = ((cr1_ >> 27) & 2u) | ((cr1_ >> 12) & 1u);
  const cycles data = m1m0 == 1u ? 9u : m1m0 == 2u ? 7u : 8u;
  const uint32_t stop = (cr2_ >> 12) & 3u;
  // STOP codes 00, 01, 10 and 11 give 1, 0.5, 2 and 1.5 stop bits, counted here in half bits.
  const cycles stop_halves = stop == 0u ? 2u : stop == 1u ? 1u : stop == 2u ? 4u : 3u;
  const cycles halves = 2u * (1u + data) + stop_halves;
  // Example: 8 data bits and 1 stop bit give 2 x 9 + 2 = 20 halves, so BRR 139 with PRESC 0 gives
  // 20 x 139 / 2 = 1390 cycles.
  return halves * bit_cycles(brr_, presc_) / 2u;
}

uint32_t stm32_usart::isr() const {
  uint32_t v = 0;
  v |= pe_ ? 1u << 0 : 0u;
  v |= fe_ ? 1u << 1 : 0u;
  v |= ne_ ? 1u << 2 : 0u;
  v |= ore_ ? 1u << 3 : 0u;
  v |= rxne_ ? 1u << 5 : 0u;
  v |= tc_ ? 1u << 6 : 0u;
  v |= txe_ ? 1u << 7 : 0u;
  // TEACK and REACK follow TE and RE with no delay while UE is set.
  if (enabled()) {
    v |= (cr1_ & kTe) != 0u ? 1u << 21 : 0u;  // TEACK
    v |= (cr1_ & kRe) != 0u ? 1u << 22 : 0u;  // REACK
  }
  return v;
}

void stm32_usart::update_irq() {
  // RXNEIE also covers ORE, and EIE covers FE, NE and ORE; with UE clear the line stays low
  // whatever the flags.
  const bool level = enabled() && (((cr1_ & kRxneie) != 0u && (rxne_ || ore_)) || ((cr1_ & kTxeie) != 0u && txe_) ||
                                   ((cr1_ & kTcie) != 0u && tc_) || ((cr1_ & kPeie) != 0u && pe_) ||
                                   ((cr3_ & kEie) != 0u && (fe_ || ne_ || ore_)));
  core_.set_irq_line(irq_, level);
}

void stm32_usart::check_supported() const {
  if ((cr1_ & ((1u << 29) | (1u << 15))) != 0u) {
    fault("FIFO mode and 8x oversampling are not modelled");
  }
  if ((cr2_ & ((1u << 14) | (1u << 11))) != 0u || (cr3_ & 0xEEu) != 0u) {
    fault("LIN, synchronous, IrDA, half-duplex, smartcard and DMA modes are not modelled");
  }
}

void stm32_usart::start_shift(cycles t) {
  shifting_ = true;
  shift_done_ = t + frame_cycles();
}

uint32_t stm32_usart::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  switch (offset) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kCr3: return cr3_;
    case kBrr: return brr_;
    case kGtpr: return gtpr_;
    case kRtor: return rtor_;
    case kRqr:
    case kIcr: return 0u;
    case kIsr: return isr();
    case kRdr:
      // Reading RDR clears RXNE but not ORE, which needs ICR.
      rxne_ = false;
      update_irq();
      return rdr_;
    case kTdr: return tdr_;
    case kPresc: return presc_;
    default: fault("read of reserved offset " + hex32(offset));
  }
}

void stm32_usart::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  const bool locked = enabled();  // BRR, PRESC and CR2 take writes only while UE is clear
  switch (offset) {
    case kCr1: {
      const uint32_t old = cr1_;
      cr1_ = value;
      // Only a 1-to-0 change of UE resets the flags and drops the frames in flight.
      if ((old & kUe) != 0u && (value & kUe) == 0u) {
        stop();
      }
      if ((value & kUe) != 0u) {
        check_supported();
        // TE counts as rising when it is newly set, or when UE goes from clear to set with TE; the
        // idle frame is skipped if a frame is already shifting.
        const bool te_rose = (value & kTe) != 0u && ((old & kTe) == 0u || (old & kUe) == 0u);
        if (te_rose && !shifting_) {
          shifting_idle_ = true;  // an idle frame goes out first
          start_shift(m_.now());
        }
      }
      break;
    }
    case kCr2:
      if (!locked) {
        cr2_ = value;
      }
      break;
    case kCr3: cr3_ = value; break;
    case kBrr:
      if (!locked) {
        brr_ = value & 0xFFFFu;
      }
      break;
    case kGtpr: gtpr_ = value & 0xFFFFu; break;
    case kRtor: rtor_ = value; break;
    case kRqr:
      if ((value & (1u << 3)) != 0u) {
        rxne_ = false;  // RXFRQ
      }
      break;
    case kIsr:
    case kRdr: break;  // read-only
    case kIcr:
      // Each flag clears only where its ICR bit is 1; writing 0x48 clears ORE and TC.
      pe_ = pe_ && (value & 1u) == 0u;
      fe_ = fe_ && (value & 2u) == 0u;
      ne_ = ne_ && (value & 4u) == 0u;
      ore_ = ore_ && (value & 8u) == 0u;
      tc_ = tc_ && (value & 0x40u) == 0u;
      break;
    case kTdr:
      if (!enabled() || (cr1_ & kTe) == 0u) {
        break;  // nothing is sent while the transmitter is off
      }
      tdr_ = static_cast<uint8_t>(value);
      tc_ = false;
      // The byte waits in tdr_ until the current frame ends.
      if (shifting_) {
        tdr_full_ = true;
        txe_ = false;
      } else {
        shift_value_ = tdr_;
        shifting_idle_ = false;
        start_shift(m_.now());
      }
      break;
    case kPresc:
      if (!locked) {
        presc_ = value & 0xFu;
      }
      break;
    default: fault("write to reserved offset " + hex32(offset));
  }
  update_irq();
}

void stm32_usart::inject(const std::vector<uint8_t>& bytes, uint32_t errors) {
  // Ten bit times (start, 8 data, stop), rounded to the nearest cycle: 64 MHz at 460800 baud gives
  // 640230400 / 460800 = 1389.
  const cycles frame = (10u * cycles{m_.core_hz()} + line_baud_ / 2u) / line_baud_;
  // New bytes follow the last queued one; with an empty queue, the first arrives one frame from
  // now.
  cycles start = rx_line_.empty() ? m_.now() : rx_line_.back().done;
  for (const uint8_t byte : bytes) {
    start += frame;
    rx_line_.push_back({byte, errors, start});
  }
}

std::vector<uint8_t> stm32_usart::take_sent() {
  std::vector<uint8_t> out;
  for (const sent_byte& b : sent_) {
    out.push_back(b.value);
  }
  sent_.clear();
  return out;
}

cycles stm32_usart::next_event() const {
  const cycles rx = rx_line_.empty() ? kNever : rx_line_.front().done;
  return rx < shift_done_ ? rx : shift_done_;
}

void stm32_usart::run_until(cycles t) {
  for (;;) {
    const cycles rx = rx_line_.empty() ? kNever : rx_line_.front().done;
    // On a tie, the received byte is handled before the transmit frame ends.
    if (rx <= t && rx <= shift_done_) {
      rx_frame f = rx_line_.front();
      rx_line_.pop_front();
      // A byte arriving while the receiver is off or RX is not routed is counted and dropped.
      if (!enabled() || (cr1_ & kRe) == 0u || !rx_.routed()) {
        ++lost_on_line_;
        continue;
      }
      // 16x oversampling tolerates a few per cent between the two bit times.
      const double sender_bit = static_cast<double>(m_.core_hz()) / line_baud_;
      const double own_bit = static_cast<double>(bit_cycles(brr_, presc_));
      // Example: 460800 baud at 64 MHz is 138.9 cycles a bit, so BRR 139 passes, while BRR 150 is
      // 8 % slow and the byte arrives inverted with FE.
      if (own_bit < sender_bit * 0.97 || own_bit > sender_bit * 1.03) {
        f.errors |= kFramingError;
        f.value = static_cast<uint8_t>(~f.value);
      }
      if (rxne_) {
        ore_ = true;  // RDR keeps its byte; this one is lost
      } else {
        rdr_ = f.value;
        rxne_ = true;
        // Error flags accumulate until they are cleared through ICR.
        pe_ = pe_ || (f.errors & kParityError) != 0u;
        fe_ = fe_ || (f.errors & kFramingError) != 0u;
        ne_ = ne_ || (f.errors & kNoise) != 0u;
      }
      update_irq();
      continue;
    }
    if (shift_done_ > t) {
      return;
    }
    const cycles done = shift_done_;
    shifting_ = false;
    shift_done_ = kNever;
    // The idle frame, and any frame sent while TX is not routed, take line time but record
    // nothing.
    if (!shifting_idle_ && tx_.routed()) {
      sent_.push_back({shift_value_, done});
    }
    shifting_idle_ = false;
    if (tdr_full_) {
      tdr_full_ = false;
      shift_value_ = tdr_;
      txe_ = true;
      // The waiting byte starts at the exact end of the last frame, so back-to-back frames leave
      // no gap.
      start_shift(done);
    } else {
      // TC is set only when no byte is waiting.
      tc_ = true;
    }
    update_irq();
  }
}

}  // namespace sim
