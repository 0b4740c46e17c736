/*
 * Models DMA1's six channels and DMAMUX1's request routing. DMAMUX1's request() finds the first of
 * channels 0..5 whose CxCR selects the request line and calls stm32g4_dma::request on channel x+1.
 * That call copies one word from CPAR to RAM at CMAR plus four times the words moved this round,
 * counts CNDTR down and raises flags in isr_. Each channel's start count is captured when firmware
 * sets EN. A circular reload happens inside the last request, or, with a reload delay, is
 * scheduled through next_event and run_until, and CNDTR reads 0 until it lands.
 */
#include "tools/sim/stm32g4_dma.h"

namespace sim {

namespace {

constexpr uint32_t kIsr = 0x00;
constexpr uint32_t kIfcr = 0x04;
constexpr uint32_t kCcr = 0x0;
constexpr uint32_t kCndtr = 0x4;
constexpr uint32_t kCpar = 0x8;
constexpr uint32_t kCmar = 0xC;

constexpr uint32_t kEn = 1u << 0;
constexpr uint32_t kDir = 1u << 4;
constexpr uint32_t kCirc = 1u << 5;
constexpr uint32_t kPinc = 1u << 6;
constexpr uint32_t kMinc = 1u << 7;
constexpr uint32_t kSizes = 0xFu << 8;
constexpr uint32_t kWords = 0xAu << 8;  // PSIZE and MSIZE 32 bits
constexpr uint32_t kMem2mem = 1u << 14;

constexpr uint32_t kGif = 1u, kTcif = 2u, kHtif = 4u, kTeif = 8u;

std::vector<register_file::reg_def> dma_registers() {
  // ISR and IFCR take no writes through the register file; read and write below handle them, with
  // the flags kept in isr_.
  std::vector<register_file::reg_def> r = {{kIsr, "ISR", 0, 0}, {kIfcr, "IFCR", 0, 0}};
  static const char* const kNames[6][4] = {{"CCR1", "CNDTR1", "CPAR1", "CMAR1"}, {"CCR2", "CNDTR2", "CPAR2", "CMAR2"},
                                           {"CCR3", "CNDTR3", "CPAR3", "CMAR3"}, {"CCR4", "CNDTR4", "CPAR4", "CMAR4"},
                                           {"CCR5", "CNDTR5", "CPAR5", "CMAR5"}, {"CCR6", "CNDTR6", "CPAR6", "CMAR6"}};
  for (unsigned n = 1; n <= 6u; ++n) {
    // Channel n's four registers sit 0x14 apart from 0x08, so channel 6's CMAR is at 0x78 and the
    // first offset past the channels is 0x80.
    const uint32_t b = 0x08u + 0x14u * (n - 1u);
    r.push_back({b + kCcr, kNames[n - 1][0], 0, 0x7FFFu});
    r.push_back({b + kCndtr, kNames[n - 1][1], 0, 0xFFFFu});
    r.push_back({b + kCpar, kNames[n - 1][2], 0, 0xFFFFFFFFu});
    r.push_back({b + kCmar, kNames[n - 1][3], 0, 0xFFFFFFFFu});
  }
  return r;
}

std::vector<register_file::reg_def> dmamux_registers() {
  std::vector<register_file::reg_def> r;
  static const char* const kNames[16] = {"C0CR", "C1CR", "C2CR",  "C3CR",  "C4CR",  "C5CR",  "C6CR",  "C7CR",
                                         "C8CR", "C9CR", "C10CR", "C11CR", "C12CR", "C13CR", "C14CR", "C15CR"};
  for (uint32_t x = 0; x < 16u; ++x) {
    // Sixteen CxCR exist, but request() searches only the first six.
    r.push_back({4u * x, kNames[x], 0, 0x1FFE037Fu});
  }
  r.push_back({0x80, "CSR", 0, 0});
  r.push_back({0x84, "CFR", 0, 0});
  return r;
}

}  // namespace

stm32g4_dma::stm32g4_dma(machine& m, std::string name) : register_file(m, std::move(name), dma_registers()) {
  stm32g4_dma::reset();
}

void stm32g4_dma::reset() {
  register_file::reset();
  isr_ = 0;
  for (channel& c : ch_) {
    c = channel{};
  }
}

uint32_t stm32g4_dma::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  if (offset == kIsr) {
    return isr_;
  }
  if (offset == kIfcr) {
    fault("IFCR is write-only");
  }
  // The remainder picks out CNDTR: offset 0x20 is channel 2's, since 0x20 − 0x08 = 0x18 and 0x18 %
  // 0x14 = 4.
  if (offset >= 0x08u && offset < base(kChannels + 1u) && (offset - 0x08u) % 0x14u == kCndtr) {
    const channel& c = ch_[(offset - 0x08u) / 0x14u];
    if (c.reload_at != kNever) {
      return 0u;  // the round's last word moved, the reload not yet visible
    }
  }
  return register_file::read(offset, width);
}

void stm32g4_dma::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  if (offset == kIsr) {
    return;  // read-only
  }
  if (offset == kIfcr) {
    // Each channel owns one nibble of IFCR in ISR's flag order; CGIF clears the whole nibble, so
    // 0x10 clears all four flags of channel 2 while 0x20 clears only its TCIF.
    for (unsigned n = 1; n <= kChannels; ++n) {
      uint32_t clear = (value >> (4u * (n - 1u))) & 0xFu;
      if ((clear & kGif) != 0u) {
        clear = 0xFu;
      }
      isr_ &= ~(clear << (4u * (n - 1u)));
    }
    return;
  }
  if (offset >= base(kChannels + 1u)) {
    register_file::write(offset, width, value);  // no channel there: refused
    return;
  }
  const unsigned n = (offset - 0x08u) / 0x14u + 1u;
  const uint32_t reg = (offset - 0x08u) % 0x14u;
  channel& c = ch_[n - 1u];
  const bool enabled = (at(base(n) + kCcr) & kEn) != 0u;
  // CNDTR, CPAR and CMAR writes are dropped without a fault while the channel is enabled.
  if (reg != kCcr) {
    if (!enabled) {
      register_file::write(offset, width, value);
    }
    return;
  }
  register_file::write(offset, width, value);
  // Only the disabled-to-enabled edge captures CNDTR as the round's start count; clearing EN drops
  // a pending reload, so a later enable starts from whatever CNDTR then holds.
  if (!enabled && (value & kEn) != 0u) {
    c.start = at(base(n) + kCndtr);
    c.moved = 0;
    c.reload_at = kNever;
  } else if ((value & kEn) == 0u) {
    c.reload_at = kNever;
  }
}

// Every flag raised also sets the channel's GIF.
void stm32g4_dma::raise(unsigned n, uint32_t flags) { isr_ |= (flags | kGif) << (4u * (n - 1u)); }

void stm32g4_dma::error(unsigned n) {
  raise(n, kTeif);
  // Clearing EN makes later requests on the channel do nothing until firmware enables it again.
  at(base(n) + kCcr) &= ~kEn;
  ch_[n - 1u].reload_at = kNever;
}

void stm32g4_dma::inject_transfer_error(unsigned n) { error(n); }

void stm32g4_dma::request(unsigned n) {
  const uint32_t ccr = at(base(n) + kCcr);
  channel& c = ch_[n - 1u];
  // A request while the DMA's clock is off or the channel is disabled is dropped without a flag.
  if (!m_.clocked(*this) || (ccr & kEn) == 0u) {
    return;
  }
  // Anything but peripheral-to-memory word moves with memory increment faults here.
  if ((ccr & (kDir | kPinc | kMem2mem)) != 0u || (ccr & kMinc) == 0u || (ccr & kSizes) != kWords) {
    fault(name() + " channel " + std::to_string(n) + " in a mode that is not modelled (CCR " + hex32(ccr) + ")");
  }
  uint32_t& cndtr = at(base(n) + kCndtr);
  if (c.reload_at != kNever) {  // the reload is due now at the latest
    c.reload_at = kNever;
    cndtr = c.start;
    c.moved = 0;
  }
  // A finished non-circular round leaves CNDTR at 0, so further requests move nothing and raise no
  // flag.
  if (cndtr == 0u) {
    return;
  }
  uint32_t word = 0;
  // The destination advances four bytes per word: with CMAR at A the third transfer writes A + 8.
  // A failed peripheral read or a destination outside RAM ends as a transfer error, with nothing
  // stored or counted.
  volatile uint8_t* to = m_.ram(at(base(n) + kCmar) + 4u * c.moved, 4u);
  if (!m_.master_read(at(base(n) + kCpar), 4u, &word) || to == nullptr) {
    error(n);
    return;
  }
  *reinterpret_cast<volatile uint32_t*>(to) = word;
  ++c.transfers;
  ++c.moved;
  --cndtr;
  uint32_t flags = 0;
  // Half transfer compares against start / 2 in integer division: start 8 gives HTIF after the
  // fourth word, start 5 after the third (CNDTR 2), and start 1 raises HTIF and TCIF together.
  if (cndtr == c.start / 2u) {
    flags |= kHtif;
  }
  if (cndtr == 0u) {
    flags |= kTcif;
    if ((ccr & kCirc) != 0u) {
      // Without a delay the reload is visible in this same request; with one, CNDTR stays 0 until
      // run_until or the next request applies it.
      if (reload_delay_ == 0u) {
        cndtr = c.start;
        c.moved = 0;
      } else {
        c.reload_at = m_.now() + reload_delay_;
      }
    }
  }
  if (flags != 0u) {
    raise(n, flags);
  }
}

// Only pending circular reloads are timed events.
cycles stm32g4_dma::next_event() const {
  cycles next = kNever;
  for (const channel& c : ch_) {
    next = std::min(next, c.reload_at);
  }
  return next;
}

void stm32g4_dma::run_until(cycles t) {
  for (unsigned n = 1; n <= kChannels; ++n) {
    channel& c = ch_[n - 1u];
    // Each reload due by t restores CNDTR and restarts the memory offset at CMAR.
    if (c.reload_at <= t) {
      c.reload_at = kNever;
      at(base(n) + kCndtr) = c.start;
      c.moved = 0;
    }
  }
}

stm32g4_dmamux::stm32g4_dmamux(machine& m, std::string name, stm32g4_dma& dma)
    : register_file(m, std::move(name), dmamux_registers()), dma_(dma) {
  stm32g4_dmamux::reset();
}

void stm32g4_dmamux::reset() {
  register_file::reset();
  csr_ = 0;
}

uint32_t stm32g4_dmamux::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  // CSR holds only what inject_overrun sets; a write to it goes to the register file, whose mask
  // for it is 0.
  if (offset == 0x80u) {
    return csr_;
  }
  if (offset == 0x84u) {
    fault("CFR is write-only");
  }
  return register_file::read(offset, width);
}

void stm32g4_dmamux::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  if (offset == 0x84u) {
    // A 1 in CFR clears the matching CSR flag; 0 bits leave it.
    csr_ &= ~value;
    return;
  }
  register_file::write(offset, width, value);
}

void stm32g4_dmamux::request(uint32_t id) {
  if (m_.clocked(*this)) {
    // The first match wins, so a second channel selecting the same line never sees that request.
    for (unsigned x = 0; x < stm32g4_dma::kChannels; ++x) {
      const uint32_t cr = at(4u * x);
      if ((cr & 0x7Fu) == id) {
        // Bits above DMAREQ_ID select synchronisation or event generation, which fault.
        if ((cr & ~0x7Fu) != 0u) {
          fault(name() + " synchronisation or event generation is not modelled (C" + std::to_string(x) + "CR " +
                hex32(cr) + ")");
        }
        dma_.request(x + 1u);
        return;
      }
    }
  }
  // Reached when the mux's clock is off or no searched channel selects id.
  ++lost_;
}

}  // namespace sim
