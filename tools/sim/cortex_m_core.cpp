/*
 * Simulates the Cortex-M System Control Space (SysTick, the NVIC enable, pending, active and
 * priority banks, and the SCB registers) together with a DWT cycle counter. Exceptions are taken
 * by calling handler functions: `deliver` picks the highest pending one above the current
 * execution priority, and `take` runs it with its number pushed on `active_`, so nesting follows
 * the call stack. SysTick does not tick. Instead it keeps the machine time of its next wrap and
 * catches up when a register is accessed or the machine runs, and `next_event` exposes that wrap
 * only when TICKINT is set. Unimplemented registers or access widths fault.
 */
#include "tools/sim/cortex_m_core.h"

#include <string.h>

namespace sim {

namespace {

// Offsets within the System Control Space (0xE000_E000).
constexpr uint32_t kSysTickCtrl = 0x010;
constexpr uint32_t kSysTickLoad = 0x014;
constexpr uint32_t kSysTickVal = 0x018;
constexpr uint32_t kSysTickCalib = 0x01C;
constexpr uint32_t kIser = 0x100;
constexpr uint32_t kIcer = 0x180;
constexpr uint32_t kIspr = 0x200;
constexpr uint32_t kIcpr = 0x280;
constexpr uint32_t kIabr = 0x300;
constexpr uint32_t kIpr = 0x400;
constexpr uint32_t kCpuid = 0xD00;
constexpr uint32_t kIcsr = 0xD04;
constexpr uint32_t kVtor = 0xD08;
constexpr uint32_t kAircr = 0xD0C;
constexpr uint32_t kScr = 0xD10;
constexpr uint32_t kCcr = 0xD14;
constexpr uint32_t kShpr1 = 0xD18;
constexpr uint32_t kShpr2 = 0xD1C;
constexpr uint32_t kShpr3 = 0xD20;
constexpr uint32_t kShcsr = 0xD24;
constexpr uint32_t kCpacr = 0xD88;
constexpr uint32_t kDemcr = 0xDFC;

constexpr uint32_t kReload = 0x00FFFFFFu;
constexpr unsigned kExceptions = 16;

// Unsigned wrap-around makes one comparison suffice. Offset 0x104 against base 0x100 with 8 words
// gives 4 < 32; offset 0x0FC wraps to a huge value and fails.
bool in(uint32_t offset, uint32_t base, uint32_t words) { return offset - base < 4u * words; }

}  // namespace

// `vectors_`, `pending_` and `taken_` are indexed by exception number (16 system exceptions
// first); `enabled_`, `line_` and `irq_prio_` are indexed by IRQ number.
cortex_m_core::cortex_m_core(machine& m, core_config cfg)
    : device(m, "CORE"),
      cfg_(cfg),
      vectors_(kExceptions + cfg.irq_count, nullptr),
      pending_(kExceptions + cfg.irq_count, false),
      enabled_(cfg.irq_count, false),
      line_(cfg.irq_count, false),
      irq_prio_(cfg.irq_count, 0),
      taken_(kExceptions + cfg.irq_count, 0),
      ccr_(cfg.armv6m ? 0x00000208u : 0x00000200u) {}

std::string cortex_m_core::register_name(uint32_t offset) const {
  switch (offset) {
    case kSysTickCtrl: return "SYST_CSR";
    case kSysTickLoad: return "SYST_RVR";
    case kSysTickVal: return "SYST_CVR";
    case kSysTickCalib: return "SYST_CALIB";
    case kCpuid: return "CPUID";
    case kIcsr: return "ICSR";
    case kVtor: return "VTOR";
    case kAircr: return "AIRCR";
    case kScr: return "SCR";
    case kCcr: return "CCR";
    case kShpr1: return "SHPR1";
    case kShpr2: return "SHPR2";
    case kShpr3: return "SHPR3";
    case kShcsr: return "SHCSR";
    case kCpacr: return "CPACR";
    case kDemcr: return "DEMCR";
    default: break;
  }
  struct bank {
    const char* name;
    uint32_t base;
    uint32_t words;
  };
  static const bank kBanks[] = {{"ISER", kIser, 8}, {"ICER", kIcer, 8}, {"ISPR", kIspr, 8},
                                {"ICPR", kIcpr, 8}, {"IABR", kIabr, 8}, {"IPR", kIpr, 60}};
  for (const bank& b : kBanks) {
    if (in(offset, b.base, b.words)) {
      // Example: offset 0x408 lies in the IPR bank and names NVIC_IPR2.
      return std::string("NVIC_") + b.name + std::to_string((offset - b.base) / 4u);
    }
  }
  // Offsets with no name give an empty string.
  return {};
}

uint8_t cortex_m_core::priority(unsigned exception) const {
  switch (exception) {
    case 11: return svc_prio_;
    case kPendSv: return pendsv_prio_;
    case kSysTick: return systick_prio_;
    // Fixed-priority exceptions return 0 here; callers check `configurable` and give them -1
    // instead, above any programmable level.
    default: return exception >= kFirstIrq ? irq_prio_.at(exception - kFirstIrq) : 0u;
  }
}

bool cortex_m_core::configurable(unsigned exception) const {
  return exception == 11 || exception == kPendSv || exception == kSysTick || exception >= kFirstIrq;
}

// Thread mode runs below every exception (256); an active exception raises
// the execution priority to its own.
int cortex_m_core::current_priority() const {
  // Example: with only an IRQ of priority 0x40 active, the level is 64, and only exceptions
  // numbered below 64 can preempt it.
  int level = 256;
  for (unsigned e : active_) {
    const int p = configurable(e) ? priority(e) : -1;
    if (p < level) {
      level = p;
    }
  }
  return level;
}

// Pending and enabled exception of the highest priority (lowest number wins a
// tie) whose priority is strictly above `below`, or -1.
int cortex_m_core::highest_pending(int below) const {
  // Quick exit when no exception is pending at all.
  if (memchr(pending_.data(), 1, pending_.size()) == nullptr) {
    return -1;
  }
  int best = -1;
  int best_prio = below;
  // Scanning upward with a strict comparison makes the lowest exception number win a tie. Only
  // IRQs are checked against their enable bits.
  for (unsigned e = 0; e < pending_.size(); ++e) {
    if (!pending_[e] || (e >= kFirstIrq && !enabled_[e - kFirstIrq])) {
      continue;
    }
    const int p = configurable(e) ? priority(e) : -1;
    if (p < best_prio) {
      best = static_cast<int>(e);
      best_prio = p;
    }
  }
  return best;
}

// Unlike `deliver`, this does not consult `primask_`.
bool cortex_m_core::wakeup_pending() const { return highest_pending(current_priority()) >= 0; }

void cortex_m_core::deliver() {
  // The loop re-evaluates after each handler returns, since the handler, or `leave` re-pending a
  // high line, may have made another exception eligible.
  while (!primask_) {
    const int e = highest_pending(current_priority());
    if (e < 0) {
      return;
    }
    take(static_cast<unsigned>(e));
  }
}

void cortex_m_core::enter(unsigned exception) {
  pending_.at(exception) = false;
  active_.push_back(exception);
  ++taken_[exception];
}

void cortex_m_core::leave() {
  const unsigned exception = active_.back();
  active_.pop_back();
  // Level-sensitive lines: a line still high at exception return pends the IRQ again.
  if (exception >= kFirstIrq && line_[exception - kFirstIrq]) {
    pending_[exception] = true;
  }
}

void cortex_m_core::take(unsigned exception) {
  handler h = vectors_.at(exception);
  if (h == nullptr) {
    // A missing vector faults before anything is marked active.
    fault("exception " + std::to_string(exception) + " taken without a handler (the default handler hangs)");
  }
  enter(exception);
  // The handler may be left by an exception (a fault, or a runner stopping
  // the image); the core must not stay inside it.
  struct leave_on_throw {
    std::vector<unsigned>& active;
    bool returned = false;
    ~leave_on_throw() {
      if (!returned) {
        active.pop_back();
      }
    }
  } guard{active_};
  // If `h` exits by an exception, the guard pops the entry so `active_` is not left raised; the
  // re-pend in `leave` is skipped on that path.
  h();
  guard.returned = true;
  leave();
}

void cortex_m_core::set_irq_line(unsigned irq, bool level) {
  line_.at(irq) = level;
  if (level) {
    // Lowering the line does not clear a pending IRQ; only taking it or an ICPR write does.
    pending_[kFirstIrq + irq] = true;
  }
}

void cortex_m_core::check_sleep() {
  if ((scr_ & 0x6u) != 0u) {
    fault("SLEEPDEEP or SLEEPONEXIT set: stop mode and sleep-on-exit are not modelled");
  }
}

template <typename Flags>
uint32_t cortex_m_core::bits_of(const Flags& v, uint32_t word, unsigned first) const {
  uint32_t bits = 0;
  for (unsigned i = 0; i < 32u; ++i) {
    const unsigned n = first + 32u * word + i;
    if (n < v.size() && v[n]) {
      bits |= 1u << i;
    }
  }
  return bits;
}

uint32_t cortex_m_core::icsr() const {
  uint32_t v = active_exception() & 0x1FFu;
  // VECTPENDING ignores the current priority, but disabled IRQs are still skipped; ISRPENDING
  // counts any pending IRQ, enabled or not.
  const int p = highest_pending(256);
  if (p >= 0) {
    v |= static_cast<uint32_t>(p) << 12;
  }
  for (unsigned i = 0; i < cfg_.irq_count; ++i) {
    if (pending_[kFirstIrq + i]) {
      v |= 1u << 22;  // ISRPENDING
    }
  }
  if (pending_[kPendSv]) {
    v |= 1u << 28;
  }
  if (pending_[kSysTick]) {
    v |= 1u << 26;
  }
  return v;
}

void cortex_m_core::write_icsr(uint32_t value) {
  // When a set bit and its clear bit are written together, the set wins. Bit 31 pends exception 2.
  if ((value & (1u << 26)) != 0u) {
    pending_[kSysTick] = true;
  } else if ((value & (1u << 25)) != 0u) {
    pending_[kSysTick] = false;
  }
  if ((value & (1u << 28)) != 0u) {
    pending_[kPendSv] = true;
  } else if ((value & (1u << 27)) != 0u) {
    pending_[kPendSv] = false;
  }
  if ((value & (1u << 31)) != 0u) {
    pending_[2] = true;
  }
}

// ---- SysTick ---------------------------------------------------------------
// The counter loads RELOAD on the tick after it reads 0 and raises COUNTFLAG
// (and the exception with TICKINT) on the tick that takes it from 1 to 0; so
// from VAL = 0 the first wrap comes RELOAD + 1 ticks after enabling.

void cortex_m_core::systick_restart(uint32_t from_val) {
  if ((st_ctrl_ & 1u) == 0u || st_load_ == 0u) {
    st_next_wrap_ = kNever;
    return;
  }
  // `st_count_from_` is the value the countdown started from and bounds what `systick_val`
  // reports. Example: LOAD 999 from VAL 0 wraps after 1000 ticks; from VAL 5, after 5 ticks.
  st_count_from_ = from_val == 0u ? st_load_ : from_val;
  const cycles ticks = from_val == 0u ? cycles{st_load_} + 1u : from_val;
  // Ticks are scaled by `systick_div()` into machine time.
  st_next_wrap_ = m_.now() + ticks * systick_div();
}

void cortex_m_core::systick_wraps_until(cycles t, cycles div) {
  // Each wrap sets COUNTFLAG and, with TICKINT, pends SysTick. The next wrap is a whole LOAD + 1
  // ticks later.
  while (st_next_wrap_ <= t) {
    st_countflag_ = true;
    if ((st_ctrl_ & 2u) != 0u) {
      pending_[kSysTick] = true;
    }
    if (st_load_ == 0u) {
      // It reloads 0 and never counts from 1 to 0 again.
      st_frozen_val_ = 0;
      st_next_wrap_ = kNever;
      break;
    }
    st_count_from_ = st_load_;
    st_next_wrap_ += (cycles{st_load_} + 1u) * div;
  }
}

// The wraps due before the change come at the old rate; the ticks left to
// the next one take the new.
void cortex_m_core::core_clock_changed(cycles before) {
  const cycles now = m_.now();
  // Wraps already due are accounted at the old divider, derived from the new one by the ratio
  // `before` / `core_cycle()`.
  systick_wraps_until(now, systick_div() / m_.core_cycle() * before);
  if (st_next_wrap_ != kNever) {
    // The time left to the next wrap is rescaled by `core_cycle()` / `before`, rounding up.
    // Example: 100 left with `before` = 2 and a new `core_cycle()` of 1 gives 50.
    st_next_wrap_ = now + ((st_next_wrap_ - now) * m_.core_cycle() + before - 1u) / before;
  }
}

uint32_t cortex_m_core::systick_val(cycles t) const {
  if (st_next_wrap_ == kNever) {
    return st_frozen_val_;
  }
  const cycles div = systick_div();
  // Ticks left are rounded up, so a partly elapsed tick still counts.
  const cycles ticks_left = (st_next_wrap_ - t + div - 1u) / div;
  // Example: LOAD 999 restarted from 0 starts with 1000 ticks left, which exceeds `st_count_from_`
  // (999), so VAL reads 0 for the first tick and then 999 down to 1.
  return ticks_left > st_count_from_ ? 0u : static_cast<uint32_t>(ticks_left);
}

// Without TICKINT a wrap changes only COUNTFLAG, which is caught up when read, so the machine need
// not stop for it.
cycles cortex_m_core::next_event() const { return (st_ctrl_ & 2u) != 0u ? st_next_wrap_ : kNever; }

void cortex_m_core::run_until(cycles t) { systick_catch_up(t); }

// ---- registers -------------------------------------------------------------

uint32_t cortex_m_core::read(uint32_t offset, unsigned width) {
  // On ARMv7-M the priority bytes in IPR and SHPR1..SHPR3 also accept byte and half-word access;
  // everything else takes words only.
  const bool byte_ok = !cfg_.armv6m && (in(offset, kIpr, 60) || (offset >= kShpr1 && offset < kShcsr));
  require_width(offset, width, byte_ok ? 7u : 4u);
  if (width != 4u) {
    // Narrow reads extract from the aligned word. Example: a byte read at 0x403 returns bits 31:24
    // of the word at 0x400.
    const uint32_t word = read(offset & ~3u, 4u);
    return (word >> (8u * (offset & 3u))) & (width == 1u ? 0xFFu : 0xFFFFu);
  }
  const uint32_t n = words();
  switch (offset) {
    case kSysTickCtrl: {
      systick_catch_up(m_.now());
      const uint32_t v = st_ctrl_ | (st_countflag_ ? (1u << 16) : 0u);
      // Reading CSR reports COUNTFLAG in bit 16 and then clears it.
      st_countflag_ = false;
      return v;
    }
    case kSysTickLoad: return st_load_;
    case kSysTickVal: systick_catch_up(m_.now()); return systick_val(m_.now());
    case kSysTickCalib: return 0u;
    case kCpuid: return cfg_.cpuid;
    case kIcsr: return icsr();
    case kVtor: return vtor_;
    // AIRCR reads the fixed key-status value in its upper half and nothing else.
    case kAircr: return 0xFA050000u;
    case kScr: return scr_;
    case kCcr: return ccr_;
    case kShpr2: return static_cast<uint32_t>(svc_prio_) << 24;
    // PendSV's priority sits in byte 2 and SysTick's in byte 3.
    case kShpr3: return static_cast<uint32_t>(pendsv_prio_) << 16 | static_cast<uint32_t>(systick_prio_) << 24;
    case kShcsr: return shcsr_;
    case kCpacr:
    case kDemcr:
      if (!cfg_.armv6m) {
        return offset == kCpacr ? cpacr_ : demcr_;
      }
      // On ARMv6-M CPACR, DEMCR and SHPR1 fall through to the bank checks below and fault.
      break;
    case kShpr1:
      if (!cfg_.armv6m) {
        return 0u;
      }
      break;
    default: break;
  }
  if (in(offset, kIser, n) || in(offset, kIcer, n)) {
    // The banks lie 0x80 apart, so `offset & 0x7F` gives the same word index in ISER and ICER;
    // 0x184 is word 1. Both read the enable bits.
    return bits_of(enabled_, (offset & 0x7Fu) / 4u, 0);
  }
  if (in(offset, kIspr, n) || in(offset, kIcpr, n)) {
    return bits_of(pending_, (offset & 0x7Fu) / 4u, kFirstIrq);
  }
  if (!cfg_.armv6m && in(offset, kIabr, n)) {
    // The active flags are rebuilt from the `active_` stack, indexed by exception number like
    // `pending_`.
    std::vector<bool> active(pending_.size(), false);
    for (unsigned e : active_) {
      active[e] = true;
    }
    return bits_of(active, (offset - kIabr) / 4u, kFirstIrq);
  }
  if (in(offset, kIpr, (cfg_.irq_count + 3u) / 4u)) {
    uint32_t v = 0;
    for (unsigned i = 0; i < 4u; ++i) {
      // Each word holds four IRQs, so the word-aligned offset is the first IRQ's number: 0x408
      // covers IRQs 8..11.
      const unsigned irq = (offset - kIpr) + i;
      if (irq < cfg_.irq_count) {
        v |= static_cast<uint32_t>(irq_prio_[irq]) << (8u * i);
      }
    }
    return v;
  }
  fault("read of " + hex32(kBase + offset) + ", which this core does not implement");
}

void cortex_m_core::write(uint32_t offset, unsigned width, uint32_t value) {
  const bool byte_ok = !cfg_.armv6m && (in(offset, kIpr, 60) || (offset >= kShpr1 && offset < kShcsr));
  require_width(offset, width, byte_ok ? 7u : 4u);
  // A narrow write is a read-modify-write of the word. Example: a byte 0x80 at 0x405 gives shift 8
  // and mask 0xFF00, and only IRQ 5 changes.
  if (width != 4u) {
    // ARMv7-M byte or half-word write to priority bytes.
    const uint32_t shift = 8u * (offset & 3u);
    const uint32_t mask = (width == 1u ? 0xFFu : 0xFFFFu) << shift;
    const uint32_t word = read(offset & ~3u, 4u);
    write(offset & ~3u, 4u, (word & ~mask) | ((value << shift) & mask));
    return;
  }
  const uint32_t n = words();
  // Every priority written is ANDed with `prio_mask()`.
  const uint8_t pm = prio_mask();
  switch (offset) {
    case kSysTickCtrl: {
      systick_catch_up(m_.now());
      const uint32_t val = systick_val(m_.now());
      // The current count is frozen before the write. Enabling then resumes from it, and disabling
      // holds it for later reads.
      st_frozen_val_ = val;
      st_ctrl_ = value & 0x7u;
      systick_restart(val);
      return;
    }
    // The running countdown is not rescheduled; the new LOAD applies from the next reload.
    case kSysTickLoad: st_load_ = value & kReload; return;
    case kSysTickVal:
      // Any write clears the counter and COUNTFLAG.
      st_countflag_ = false;
      st_frozen_val_ = 0;
      systick_restart(0);
      return;
    case kIcsr: write_icsr(value); return;
    // VTOR keeps only its aligned bits, more of them on ARMv6-M.
    case kVtor: vtor_ = value & (cfg_.armv6m ? 0xFFFFFF00u : 0xFFFFFF80u); return;
    case kAircr:
      // Only the 0x05FA key with SYSRESETREQ (bit 2) acts; every other AIRCR write is ignored.
      if ((value >> 16) == 0x05FAu && (value & 0x4u) != 0u) {
        fault("SYSRESETREQ: the chip resets");
      }
      return;
    // SCR keeps SLEEPONEXIT, SLEEPDEEP and SEVONPEND (bits 1, 2 and 4).
    case kScr: scr_ = value & 0x16u; return;
    case kCcr:
      if (!cfg_.armv6m) {
        ccr_ = value;
      }
      return;
    case kShpr2: svc_prio_ = static_cast<uint8_t>(value >> 24) & pm; return;
    case kShpr3:
      pendsv_prio_ = static_cast<uint8_t>(value >> 16) & pm;
      systick_prio_ = static_cast<uint8_t>(value >> 24) & pm;
      return;
    case kShcsr: shcsr_ = value; return;
    case kCpacr:
      if (!cfg_.armv6m) {
        cpacr_ = value & 0x00F00000u;
        return;
      }
      break;
    case kDemcr:
      if (!cfg_.armv6m) {
        demcr_ = value & 0x010F07F1u;
        return;
      }
      break;
    case kShpr1:
      if (!cfg_.armv6m) {
        return;
      }
      break;
    default: break;
  }
  const bool enables = in(offset, kIser, n) || in(offset, kIcer, n);
  if (enables || in(offset, kIspr, n) || in(offset, kIcpr, n)) {
    // ISER and ISPR set their bits; ICER and ICPR clear them.
    const bool set = offset < kIcer || (offset >= kIspr && offset < kIcpr);
    const uint32_t word = (offset & 0x7Fu) / 4u;
    for (unsigned i = 0; i < 32u; ++i) {
      const unsigned irq = 32u * word + i;
      // Zero bits and bits beyond `irq_count` are ignored.
      if ((value & (1u << i)) == 0u || irq >= cfg_.irq_count) {
        continue;
      }
      if (enables) {
        enabled_[irq] = set;
      } else {
        // A line still high makes the interrupt pending again at once.
        pending_[kFirstIrq + irq] = set || line_[irq];
      }
    }
    return;
  }
  if (in(offset, kIpr, (cfg_.irq_count + 3u) / 4u)) {
    for (unsigned i = 0; i < 4u; ++i) {
      const unsigned irq = (offset - kIpr) + i;
      if (irq < cfg_.irq_count) {
        irq_prio_[irq] = static_cast<uint8_t>(value >> (8u * i)) & pm;
      }
    }
    return;
  }
  fault("write of " + hex32(value) + " to " + hex32(kBase + offset) + ", which this core does not implement");
}

// ---- DWT -------------------------------------------------------------------

namespace {
constexpr uint32_t kDwtCtrl = 0x000;
constexpr uint32_t kDwtCyccnt = 0x004;
constexpr uint32_t kCyccntena = 1u << 0;
constexpr uint32_t kNocyccnt = 1u << 25;
constexpr uint32_t kTrcena = 1u << 24;
}  // namespace

cortex_m_dwt::cortex_m_dwt(machine& m, const cortex_m_core& core, bool has_cycle_counter)
    : device(m, "DWT"), core_(core), has_cycle_counter_(has_cycle_counter) {}

std::string cortex_m_dwt::register_name(uint32_t offset) const {
  return offset == kDwtCtrl ? "CTRL" : offset == kDwtCyccnt ? "CYCCNT" : "";
}

// The counter runs only with CYCCNTENA set, not stuck, and TRCENA set in DEMCR.
bool cortex_m_dwt::counting() const { return enabled_ && !stuck_ && (core_.demcr() & kTrcena) != 0u; }

// DEMCR lives in the core model, so whether the counter ran since the last
// access is judged from the state seen at that access: a change of TRCENA
// takes effect at the next DWT access.
void cortex_m_dwt::latch() {
  if (was_counting_) {
    // The 32-bit cast wraps like the hardware counter: 0xFFFFFFF0 plus 0x20 cycles gives 0x10.
    value_ += static_cast<uint32_t>(m_.core_now() - since_);
  }
  since_ = m_.core_now();
  was_counting_ = counting();
}

void cortex_m_dwt::set_stuck(bool stuck) {
  // Latching first makes the cycles before sticking still count.
  latch();
  stuck_ = stuck;
  was_counting_ = counting();
}

uint32_t cortex_m_dwt::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  latch();
  switch (offset) {
    case kDwtCtrl: return (enabled_ ? kCyccntena : 0u) | (has_cycle_counter_ ? 0u : kNocyccnt);
    case kDwtCyccnt: return value_;
    default: fault("read of DWT+" + hex32(offset) + ", which the model does not hold");
  }
}

void cortex_m_dwt::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  latch();
  switch (offset) {
    // CYCCNTENA stays clear on a part without a cycle counter, which CTRL also reports through
    // NOCYCCNT.
    case kDwtCtrl: enabled_ = has_cycle_counter_ && (value & kCyccntena) != 0u; break;
    case kDwtCyccnt: value_ = value; break;
    default: fault("write to DWT+" + hex32(offset) + ", which the model does not hold");
  }
  // Recomputed after the write so the interval up to the next access uses the new state.
  was_counting_ = counting();
}

}  // namespace sim
