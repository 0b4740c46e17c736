/*
 * Models a 16-bit up-counter lazily: it is not stepped tick by tick but brought up to date by
 * sync() from base_time_, the time of the last whole prescaler tick already counted. Every
 * register access and test hook calls sync() first, so each change takes effect from the current
 * time. The counter runs on the *_active_ shadow copies; update_event() loads them from PSC, ARR
 * and CCR1, and writes to ARR or CCR1 load them at once when their preload bit is clear.
 */
#include "tools/sim/stm32_timer.h"

namespace sim {

namespace {
constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kSmcr = 0x08, kDier = 0x0C, kSr = 0x10, kEgr = 0x14;
constexpr uint32_t kCcmr1 = 0x18, kCcmr2 = 0x1C, kCcer = 0x20, kCnt = 0x24, kPsc = 0x28, kArr = 0x2C;
constexpr uint32_t kRcr = 0x30, kCcr1 = 0x34, kBdtr = 0x44;
constexpr uint32_t kArpe = 1u << 7;
constexpr uint32_t kOc1pe = 1u << 3;
constexpr uint32_t kMoe = 1u << 15;

// TIM14 has the first ten; TIM1 has them all.
std::vector<register_file::reg_def> registers(bool advanced) {
  std::vector<register_file::reg_def> r = {
      {kCr1, "CR1", 0, 0x3FFu},    {kDier, "DIER", 0, ~0u},   {kSr, "SR", 0, 0},
      {kEgr, "EGR", 0, 0},         {kCcmr1, "CCMR1", 0, ~0u}, {kCcer, "CCER", 0, ~0u},
      {kCnt, "CNT", 0, 0xFFFFu},   {kPsc, "PSC", 0, 0xFFFFu}, {kArr, "ARR", 0xFFFFu, 0xFFFFu},
      {kCcr1, "CCR1", 0, 0xFFFFu},
  };
  // has() refuses any offset not named here, so TIM14 faults on CR2, SMCR, CCMR2, RCR, CCR2 to
  // CCR4 and BDTR.
  if (advanced) {
    r.insert(r.end(), {{kCr2, "CR2", 0, ~0u},
                       {kSmcr, "SMCR", 0, ~0u},
                       {kCcmr2, "CCMR2", 0, ~0u},
                       {kRcr, "RCR", 0, ~0u},
                       {0x38, "CCR2", 0, 0xFFFFu},
                       {0x3C, "CCR3", 0, 0xFFFFu},
                       {0x40, "CCR4", 0, 0xFFFFu},
                       {kBdtr, "BDTR", 0, ~0u}});
  }
  return r;
}
}  // namespace

stm32_timer::stm32_timer(machine& m, std::string name, bool advanced)
    : register_file(m, std::move(name), registers(advanced)), advanced_(advanced) {}

void stm32_timer::reset() {
  // sync() runs first so that base_time_ is at the current time before the registers reset.
  sync();
  register_file::reset();
  arr_active_ = 0xFFFF;
  psc_active_ = ccr1_active_ = 0;
}

bool stm32_timer::counting() const { return (at(kCr1) & 1u) != 0u && !frozen_; }

// Brings the counter up to the current time, running the update events of
// every reload on the way.
void stm32_timer::sync() {
  const cycles now = m_.now();
  if (!counting()) {
    base_time_ = now;
    return;
  }
  uint32_t& cnt = at(kCnt);
  const cycles div = psc_active_ + 1u;
  // Example: an active PSC of 3 and 10 elapsed cycles give 2 ticks; base_time_ moves on by 8,
  // keeping the 2 leftover cycles toward the next tick.
  cycles ticks = (now - base_time_) / div;
  base_time_ += ticks * div;
  // The ticks left until the wrap, counting the step from ARR to 0, with a counter above ARR
  // treated as being at ARR: ARR 99 and CNT 95 give 5.
  const cycles room = arr_active_ - (cnt > arr_active_ ? arr_active_ : cnt) + 1u;
  if (ticks < room) {
    cnt += static_cast<uint32_t>(ticks);
    return;
  }
  ticks -= room;
  cnt = 0;
  update_event();
  // One update event, and one UIF, cover any number of wraps, and the remainder uses the newly
  // loaded ARR: 7 ticks against a room of 5 with ARR 99 leave CNT at 2.
  cnt = static_cast<uint32_t>(ticks % (arr_active_ + 1u));
}

void stm32_timer::update_event() {
  psc_active_ = at(kPsc);
  arr_active_ = at(kArr);
  ccr1_active_ = at(kCcr1);
  at(kSr) |= 1u;
}

uint32_t stm32_timer::count() {
  sync();
  return at(kCnt);
}

void stm32_timer::set_count(uint32_t value) {
  sync();
  at(kCnt) = value & 0xFFFFu;
}

void stm32_timer::freeze(bool on) {
  sync();
  frozen_ = on;
  // Restarting base_time_ here means the time spent frozen is never counted.
  base_time_ = m_.now();
}

double stm32_timer::channel1_high_fraction() {
  sync();
  const uint32_t ccmr1 = at(kCcmr1);
  // PWM mode 1 needs OC1M = 110 with CCMR1 bit 16 clear, and CC1S = 00 so the channel is an
  // output.
  const bool pwm1 = ((ccmr1 >> 4) & 7u) == 6u && (ccmr1 & (1u << 16)) == 0u && (ccmr1 & 3u) == 0u;
  // The advanced timer also needs MOE in BDTR.
  const bool out = (at(kCcer) & 1u) != 0u && (!advanced_ || (at(kBdtr) & kMoe) != 0u);
  if (!pwm1 || !out || (at(kCr1) & 1u) == 0u) {
    return 0.0;
  }
  const uint32_t period = arr_active_ + 1u;
  // A CCR1 at or above ARR + 1 keeps the output always high; ARR 999 with CCR1 250 gives 0.25.
  return ccr1_active_ >= period ? 1.0 : static_cast<double>(ccr1_active_) / period;
}

uint32_t stm32_timer::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  if (!has(offset)) {
    fault("read of an unmodelled register at +" + hex32(offset));
  }
  sync();
  return at(offset);
}

void stm32_timer::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  if (!has(offset)) {
    fault("write to an unmodelled register at +" + hex32(offset));
  }
  sync();
  switch (offset) {
    case kCr1:
      // Any set bit among CR1 bits 1 to 6 faults.
      if ((value & 0x7Eu & ~kArpe) != 0u) {
        fault("only the up-counter with auto-reload preload is modelled");
      }
      // Starting or stopping the counter counts ticks from this moment.
      base_time_ = m_.now();
      break;
    case kSmcr:
      if ((value & 0x10007u) != 0u) {
        fault("slave modes are not modelled");
      }
      break;
    case kDier:
      if (value != 0u) {
        fault("timer interrupts and DMA are not modelled");
      }
      break;
    case kSr: at(kSr) &= value; return;  // written 0 clears
    case kEgr:
      if ((value & 1u) != 0u) {
        // UG clears the counter and loads the shadow copies at once.
        at(kCnt) = 0;
        update_event();
        base_time_ = m_.now();
      }
      return;
    case kCnt: base_time_ = m_.now(); break;
    default: break;
  }
  register_file::write(offset, width, value);
  // Without ARPE a new ARR applies at once; with ARPE it waits for the next update event.
  if (offset == kArr && (at(kCr1) & kArpe) == 0u) {
    arr_active_ = at(kArr);
  } else if (offset == kCcr1 && (at(kCcmr1) & kOc1pe) == 0u) {
    ccr1_active_ = at(kCcr1);
  }
}

}  // namespace sim
