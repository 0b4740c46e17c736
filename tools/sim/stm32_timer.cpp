#include "tools/sim/stm32_timer.h"

namespace sim {

namespace {
constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kSmcr = 0x08, kDier = 0x0C, kSr = 0x10, kEgr = 0x14;
constexpr uint32_t kCcmr1 = 0x18, kCcmr2 = 0x1C, kCcer = 0x20, kCnt = 0x24, kPsc = 0x28, kArr = 0x2C;
constexpr uint32_t kRcr = 0x30, kCcr1 = 0x34, kCcr4 = 0x40, kBdtr = 0x44;
constexpr uint32_t kArpe = 1u << 7;
constexpr uint32_t kOc1pe = 1u << 3;
constexpr uint32_t kMoe = 1u << 15;
const char* const kNames[] = {"CR1", "CR2", "SMCR", "DIER", "SR",   "EGR",  "CCMR1", "CCMR2", "CCER",
                              "CNT", "PSC", "ARR",  "RCR",  "CCR1", "CCR2", "CCR3",  "CCR4",  "BDTR"};
}  // namespace

stm32_timer::stm32_timer(machine& m, std::string name, bool advanced)
    : device(m, std::move(name)), advanced_(advanced) {}

void stm32_timer::reset() {
  sync();
  cr1_ = cr2_ = smcr_ = dier_ = sr_ = ccmr1_ = ccmr2_ = ccer_ = cnt_ = psc_ = rcr_ = bdtr_ = 0;
  ccr_[0] = ccr_[1] = ccr_[2] = ccr_[3] = 0;
  arr_ = arr_active_ = 0xFFFF;
  psc_active_ = ccr1_active_ = 0;
}

bool stm32_timer::has(uint32_t offset) const {
  if (offset > kBdtr || offset % 4u != 0u) {
    return false;
  }
  if (advanced_) {
    return true;
  }
  return offset != kCr2 && offset != kSmcr && offset != kCcmr2 && offset != kRcr && offset <= kCcr1;
}

std::string stm32_timer::register_name(uint32_t offset) const { return has(offset) ? kNames[offset / 4u] : ""; }

// Brings the counter up to the current time, running the update events of
// every reload on the way.
void stm32_timer::sync() {
  const cycles now = m_.now();
  if (!counting()) {
    base_time_ = now;
    return;
  }
  const cycles div = psc_active_ + 1u;
  cycles ticks = (now - base_time_) / div;
  base_time_ += ticks * div;
  const cycles room = arr_active_ - (cnt_ > arr_active_ ? arr_active_ : cnt_) + 1u;
  if (ticks < room) {
    cnt_ += static_cast<uint32_t>(ticks);
    return;
  }
  ticks -= room;
  cnt_ = 0;
  update_event();
  cnt_ = static_cast<uint32_t>(ticks % (arr_active_ + 1u));
}

void stm32_timer::update_event() {
  psc_active_ = psc_;
  arr_active_ = arr_;
  ccr1_active_ = ccr_[0];
  sr_ |= 1u;
}

uint32_t stm32_timer::count() {
  sync();
  return cnt_;
}

void stm32_timer::set_count(uint32_t value) {
  sync();
  cnt_ = value & 0xFFFFu;
}

void stm32_timer::freeze(bool on) {
  sync();
  frozen_ = on;
  base_time_ = m_.now();
}

double stm32_timer::channel1_high_fraction() {
  sync();
  const bool pwm1 = ((ccmr1_ >> 4) & 7u) == 6u && (ccmr1_ & (1u << 16)) == 0u && (ccmr1_ & 3u) == 0u;
  const bool out = (ccer_ & 1u) != 0u && (!advanced_ || (bdtr_ & kMoe) != 0u);
  if (!pwm1 || !out || (cr1_ & 1u) == 0u) {
    return 0.0;
  }
  const uint32_t period = arr_active_ + 1u;
  return ccr1_active_ >= period ? 1.0 : static_cast<double>(ccr1_active_) / period;
}

uint32_t stm32_timer::reg(uint32_t offset) const {
  switch (offset) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSmcr: return smcr_;
    case kDier: return dier_;
    case kSr: return sr_;
    case kCcmr1: return ccmr1_;
    case kCcmr2: return ccmr2_;
    case kCcer: return ccer_;
    case kCnt: return cnt_;
    case kPsc: return psc_;
    case kArr: return arr_;
    case kRcr: return rcr_;
    case kBdtr: return bdtr_;
    default: return offset >= kCcr1 && offset <= kCcr4 ? ccr_[(offset - kCcr1) / 4u] : 0u;
  }
}

uint32_t stm32_timer::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  if (!has(offset)) {
    fault("read of an unmodelled register at +" + hex32(offset));
  }
  sync();
  return offset == kEgr ? 0u : reg(offset);
}

void stm32_timer::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  if (!has(offset)) {
    fault("write to an unmodelled register at +" + hex32(offset));
  }
  sync();
  switch (offset) {
    case kCr1:
      if ((value & 0x7Eu & ~kArpe) != 0u) {
        fault("only the up-counter with auto-reload preload is modelled");
      }
      cr1_ = value & 0x3FFu;
      base_time_ = m_.now();
      return;
    case kCr2: cr2_ = value; return;
    case kSmcr:
      if ((value & 0x10007u) != 0u) {
        fault("slave modes are not modelled");
      }
      smcr_ = value;
      return;
    case kDier:
      if (value != 0u) {
        fault("timer interrupts and DMA are not modelled");
      }
      dier_ = value;
      return;
    case kSr: sr_ &= value; return;  // written 0 clears
    case kEgr:
      if ((value & 1u) != 0u) {
        cnt_ = 0;
        update_event();
        base_time_ = m_.now();
      }
      return;
    case kCcmr1: ccmr1_ = value; return;
    case kCcmr2: ccmr2_ = value; return;
    case kCcer: ccer_ = value; return;
    case kCnt:
      cnt_ = value & 0xFFFFu;
      base_time_ = m_.now();
      return;
    case kPsc: psc_ = value & 0xFFFFu; return;
    case kArr:
      arr_ = value & 0xFFFFu;
      if ((cr1_ & kArpe) == 0u) {
        arr_active_ = arr_;
      }
      return;
    case kRcr: rcr_ = value; return;
    case kBdtr: bdtr_ = value; return;
    default: {
      const uint32_t ch = (offset - kCcr1) / 4u;
      ccr_[ch] = value & 0xFFFFu;
      if (ch == 0u && (ccmr1_ & kOc1pe) == 0u) {
        ccr1_active_ = ccr_[0];
      }
      return;
    }
  }
}

}  // namespace sim
