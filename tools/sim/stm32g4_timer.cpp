/*
 * Models a timer's counter from a start point rather than by ticking it. cnt_, down_ and base_
 * record the count and direction at cycle base_, and counter() and counting_down() derive the live
 * values from the ticks elapsed since. Every register write first calls rebase to fold elapsed
 * ticks into that point, then schedule_trgo2 recomputes the cycle of the next TRGO2 pulse, which
 * run_until emits through on_trgo2 one period apart. psc_ and arr_ are the shadow values the count
 * uses; UG, and an ARR write with ARPE clear, load them.
 */
#include "tools/sim/stm32g4_timer.h"

namespace sim {

namespace {

constexpr uint32_t kCr1 = 0x00;
constexpr uint32_t kCr2 = 0x04;
constexpr uint32_t kSr = 0x10;
constexpr uint32_t kEgr = 0x14;
constexpr uint32_t kCcmr2 = 0x1C;
constexpr uint32_t kCnt = 0x24;
constexpr uint32_t kPsc = 0x28;
constexpr uint32_t kArr = 0x2C;
constexpr uint32_t kCcr4 = 0x40;

constexpr uint32_t kCen = 1u << 0;
constexpr uint32_t kDir = 1u << 4;
constexpr uint32_t kCms = 3u << 5;
constexpr uint32_t kArpe = 1u << 7;
constexpr uint32_t kUg = 1u << 0;
constexpr uint32_t kUif = 1u << 0;
constexpr uint32_t kMms2 = 0xFu << 20;
constexpr uint32_t kMms2Oc4ref = 7u << 20;
// OC4M is split over bits 12..14 and bit 24; PWM mode 2 needs bit 24 clear.
constexpr uint32_t kOc4m = (7u << 12) | (1u << 24);
constexpr uint32_t kOc4mPwm2 = 7u << 12;

std::vector<register_file::reg_def> registers(stm32g4_timer::kind k) {
  const bool adv = k == stm32g4_timer::kind::advanced16;
  const uint32_t wide = adv ? 0xFFFFu : 0xFFFFFFFFu;
  // DIR is masked out of CR1: read() reports it from the live direction, and write() keeps a
  // written DIR in down_.
  std::vector<register_file::reg_def> r = {
      {0x00, "CR1", 0, 0x0BFFu & ~kDir},
      {0x04, "CR2", 0, adv ? 0x02F3FFFDu : 0x020000F8u},
      {0x08, "SMCR", 0, 0xFFFFFFFFu},
      {0x0C, "DIER", 0, 0xFFFFFFFFu},
      {kSr, "SR", 0, 0},
      {kEgr, "EGR", 0, 0},
      {0x18, "CCMR1", 0, 0xFFFFFFFFu},
      {kCcmr2, "CCMR2", 0, 0xFFFFFFFFu},
      {0x20, "CCER", 0, 0xFFFFFFFFu},
      {kCnt, "CNT", 0, 0},
      {kPsc, "PSC", 0, 0xFFFFu},
      {kArr, "ARR", wide, adv ? 0xFFFFFu : wide},
      {0x34, "CCR1", 0, adv ? 0xFFFFFu : wide},
      {0x38, "CCR2", 0, adv ? 0xFFFFFu : wide},
      {0x3C, "CCR3", 0, adv ? 0xFFFFFu : wide},
      {kCcr4, "CCR4", 0, adv ? 0xFFFFFu : wide},
      {0x58, "ECR", 0, 0xFFFFFFFFu},
      {0x5C, "TISEL", 0, 0xFFFFFFFFu},
      {0x60, "AF1", adv ? 1u : 0u, 0xFFFFFFFFu},
      {0x64, "AF2", adv ? 1u : 0u, 0xFFFFFFFFu},
      {0x3DC, "DCR", 0, 0xFFFFFFFFu},
      {0x3E0, "DMAR", 0, 0xFFFFFFFFu},
  };
  // Only the advanced kind has RCR, BDTR, CCR5, CCR6, CCMR3 and DTR2.
  if (adv) {
    r.push_back({0x30, "RCR", 0, 0xFFFFu});
    r.push_back({0x44, "BDTR", 0, 0xFFFFFFFFu});
    r.push_back({0x48, "CCR5", 0, 0xE00FFFFFu});
    r.push_back({0x4C, "CCR6", 0, 0xFFFFFu});
    r.push_back({0x50, "CCMR3", 0, 0xFFFFFFFFu});
    r.push_back({0x54, "DTR2", 0, 0xFFFFFFFFu});
  }
  return r;
}

}  // namespace

stm32g4_timer::stm32g4_timer(machine& m, std::string name, kind k)
    : register_file(m, std::move(name), registers(k)), kind_(k) {
  stm32g4_timer::reset();
}

void stm32g4_timer::reset() {
  register_file::reset();
  psc_ = 0;
  // The shadow ARR starts at ARR's reset value, the counter's full width.
  arr_ = at(kArr);
  cnt_ = 0;
  down_ = false;
  base_ = m_.now();
  next_trgo2_ = kNever;
}

bool stm32g4_timer::running() const { return (at(kCr1) & kCen) != 0u; }
bool stm32g4_timer::centre() const { return (at(kCr1) & kCms) != 0u; }

uint64_t stm32g4_timer::period_ticks() const {
  if (centre()) {
    // A centre-aligned count goes 0 up to ARR and back down, so ARR 99 gives 198 ticks against 100
    // edge-aligned; ARR 0 is held to one tick so the period is never zero.
    return arr_ == 0u ? 1u : 2u * uint64_t{arr_};
  }
  return uint64_t{arr_} + 1u;
}

uint64_t stm32g4_timer::phase() const {
  // Down-counting maps into the second half of the period: with ARR 100, a count of 30 on the way
  // down is phase 170.
  const uint64_t p = centre() && down_ ? 2u * uint64_t{arr_} - cnt_ : cnt_;
  return p % period_ticks();
}

// A counter written above ARR would count on to the top of its width; the
// model folds it into the cycle instead (nothing here writes such a value).
uint32_t stm32g4_timer::counter() const { return running() ? value_at(position(elapsed_ticks())) : cnt_; }

bool stm32g4_timer::counting_down() const { return running() && centre() ? down_at(position(elapsed_ticks())) : down_; }

void stm32g4_timer::rebase() {
  if (running()) {
    // Ticks, count and direction all come from the old state before cnt_ and base_ change; base_
    // moves by whole ticks only, so a partly elapsed tick still counts later.
    const uint64_t ticks = elapsed_ticks();
    const uint32_t c = counter();
    down_ = counting_down();
    cnt_ = c;
    base_ += ticks * tick_cycles();
  } else {
    base_ = m_.now();
  }
}

bool stm32g4_timer::trgo2_enabled() const {
  const uint32_t ccr4 = at(kCcr4);
  // Pulses only when OC4REF drives TRGO2 in PWM mode 2 with CCR4 inside 1..ARR, so the compare is
  // crossed once each period.
  return kind_ == kind::advanced16 && running() && (at(kCr2) & kMms2) == kMms2Oc4ref &&
         (at(kCcmr2) & kOc4m) == kOc4mPwm2 && ccr4 > 0u && ccr4 <= arr_;
}

void stm32g4_timer::skip(cycles dt) {
  if (!running()) {
    return;
  }
  rebase();
  // dt is cut to whole ticks; pulses passed over are not emitted, and the next one is scheduled
  // from the new position.
  const uint64_t p = position(dt / tick_cycles());
  down_ = down_at(p);
  cnt_ = value_at(p);
  schedule_trgo2();
}

cycles stm32g4_timer::next_event() const { return next_trgo2_; }

void stm32g4_timer::run_until(cycles t) {
  // One call may span several periods; each pulse is spaced a full period from the last, and a
  // changed period shows only after the next reschedule.
  while (next_trgo2_ <= t) {
    const cycles at_edge = next_trgo2_;
    ++trgo2_pulses_;
    next_trgo2_ = at_edge + period_ticks() * tick_cycles();
    // With on_trgo2 empty the pulses are only counted.
    if (on_trgo2) {
      on_trgo2();
    }
  }
}

uint32_t stm32g4_timer::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  switch (offset) {
    case kCr1: {
      const uint32_t v = at(kCr1);
      return v | (counting_down() ? kDir : 0u);
    }
    case kCnt: return counter();
    case kEgr: return 0u;
    default: return register_file::read(offset, width);
  }
}

void stm32g4_timer::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  // Folding elapsed time in first means a change to CR1 or ARR affects only ticks from now on.
  rebase();
  // CNT is 16 bits on the advanced kind: writing 0x12345 keeps 0x2345.
  const uint32_t mask = kind_ == kind::advanced16 ? 0xFFFFu : 0xFFFFFFFFu;
  switch (offset) {
    case kCr1:
      register_file::write(offset, width, value);
      // A written DIR counts only in edge-aligned mode; in centre mode the direction follows the
      // count.
      if ((value & kCms) == 0u) {
        down_ = (value & kDir) != 0u;
        if (down_ && (value & kCen) != 0u) {
          fault("edge-aligned down-counting is not modelled");
        }
      }
      break;
    // SR bits clear by writing 0; a 1 leaves the bit as it is.
    case kSr: at(kSr) &= value; break;
    case kEgr:
      // UG loads both shadows, restarts the count upward from 0 at this cycle and sets UIF.
      if ((value & kUg) != 0u) {
        psc_ = at(kPsc);
        arr_ = at(kArr);
        cnt_ = 0;
        down_ = false;
        base_ = m_.now();
        at(kSr) |= kUif;
      }
      break;
    // CNT lives in cnt_ only; the register file's CNT takes no writes.
    case kCnt: cnt_ = value & mask; break;
    case kArr:
      register_file::write(offset, width, value);
      // With ARPE set the new ARR waits in the register until UG loads it.
      if ((at(kCr1) & kArpe) == 0u) {
        arr_ = at(kArr);
      }
      break;
    default: register_file::write(offset, width, value); break;
  }
  // Any write may change whether and when TRGO2 fires, so each one reschedules it.
  schedule_trgo2();
}

void stm32g4_timer::schedule_trgo2() {
  next_trgo2_ = kNever;
  if (trgo2_enabled()) {
    const uint64_t period = period_ticks();
    const uint64_t q = at(kCcr4);
    const uint64_t p = phase();
    // Ticks from the current phase forward to CCR4: edge-aligned ARR 99 (period 100), CCR4 30 and
    // phase 90 give (30 + 100 − 90) % 100 = 40; a distance of 0 means the compare is now, and the
    // pulse is taken a whole period later.
    const uint64_t d = (q + period - p % period) % period;
    next_trgo2_ = base_ + (d == 0u ? period : d) * tick_cycles();
  }
}

}  // namespace sim
