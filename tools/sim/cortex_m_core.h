// Cortex-M core model: SysTick, the SCB registers that firmware touches, the
// NVIC (enable, pending, active, priorities) and exception entry with
// preemption by priority. Handlers are plain functions taken from a vector
// table and run nested at the access point where the exception is taken.
//
// ARMv6-M (Cortex-M0+) rules are enforced: the whole System Control Space is
// word-access only, and only the NVIC words that exist on the part respond.
// An ARMv7-M core (Cortex-M4) adds byte access to the priority registers,
// CPACR, the debug monitor control DEMCR and, as a device of its own, the
// DWT cycle counter.
#ifndef TOOLS_SIM_CORTEX_M_CORE_H
#define TOOLS_SIM_CORTEX_M_CORE_H

#include <stdint.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "tools/sim/sim.h"

namespace sim {

struct core_config {
  bool armv6m = true;       // Cortex-M0+; false: ARMv7-M (Cortex-M4)
  unsigned irq_count = 32;  // external interrupts
  unsigned prio_bits = 2;   // implemented priority bits
  uint32_t cpuid = 0x410CC601u;
};

class cortex_m_core : public device, public interrupt_controller {
 public:
  using handler = void (*)();
  static constexpr uint32_t kBase = 0xE000E000u;
  static constexpr uint32_t kSize = 0x1000u;
  static constexpr unsigned kSysTick = 15;
  static constexpr unsigned kPendSv = 14;
  static constexpr unsigned kFirstIrq = 16;

  cortex_m_core(machine& m, core_config cfg);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  std::string register_name(uint32_t offset) const override;
  cycles next_event() const override;
  void run_until(cycles t) override;
  void core_clock_changed(cycles before) override;

  // interrupt_controller
  void deliver() override;
  bool wakeup_pending() const override;
  void set_primask(bool masked) override { primask_ = masked; }
  void check_sleep() override;

  void set_vector(unsigned exception, handler h) { vectors_.at(exception) = h; }
  // A device's table, as its header's vector slots expand.
  struct vector_slot {
    unsigned exception;
    handler h;
  };
  void set_vectors(std::initializer_list<vector_slot> slots) {
    for (const vector_slot& v : slots) {
      set_vector(v.exception, v.h);
    }
  }
  // For a core that runs handlers itself (tools/timed): the exception it
  // must take now (pending, enabled, above the execution priority, PRIMASK
  // clear) or -1, and the entry and return that take() makes around a
  // handler's call.
  int next_exception() const { return primask_ ? -1 : highest_pending(current_priority()); }
  void enter(unsigned exception);
  void leave();
  uint32_t vtor() const { return vtor_; }

  // Level of a peripheral's interrupt line: a high line makes the interrupt
  // pending, and pending again after its handler while it stays high.
  void set_irq_line(unsigned irq, bool level);

  // Inspection for tests.
  bool irq_enabled(unsigned irq) const { return enabled_.at(irq); }
  uint8_t priority(unsigned exception) const;
  unsigned active_exception() const { return active_.empty() ? 0u : active_.back(); }
  uint32_t demcr() const { return demcr_; }
  uint32_t cpacr() const { return cpacr_; }
  uint32_t exceptions_taken(unsigned exception) const { return taken_.at(exception); }

 private:
  bool configurable(unsigned exception) const;
  int current_priority() const;
  int highest_pending(int below) const;
  void take(unsigned exception);
  uint8_t prio_mask() const { return static_cast<uint8_t>(0xFFu << (8u - cfg_.prio_bits)); }
  uint32_t words() const { return (cfg_.irq_count + 31u) / 32u; }
  uint32_t icsr() const;
  void write_icsr(uint32_t value);
  template <typename Flags>
  uint32_t bits_of(const Flags& v, uint32_t word, unsigned first) const;

  // SysTick
  uint32_t systick_val(cycles t) const;
  void systick_catch_up(cycles t) { systick_wraps_until(t, systick_div()); }
  void systick_wraps_until(cycles t, cycles div);
  // Machine cycles per tick: the processor clock, or the external reference
  // at an eighth of it.
  cycles systick_div() const { return ((st_ctrl_ & 4u) != 0u ? 1u : 8u) * m_.core_cycle(); }
  void systick_restart(uint32_t from_val);

  core_config cfg_;
  std::vector<handler> vectors_;
  std::vector<uint8_t> pending_;  // bytes: scanned at every access point
  std::vector<bool> enabled_;     // external interrupts
  std::vector<bool> line_;        // external interrupt lines
  std::vector<uint8_t> irq_prio_;
  std::vector<uint32_t> taken_;
  std::vector<unsigned> active_;
  bool primask_ = false;
  uint8_t svc_prio_ = 0;
  uint8_t pendsv_prio_ = 0;
  uint8_t systick_prio_ = 0;
  uint32_t vtor_ = 0;
  uint32_t scr_ = 0;
  uint32_t ccr_;
  uint32_t shcsr_ = 0;
  uint32_t cpacr_ = 0;
  uint32_t demcr_ = 0;

  uint32_t st_ctrl_ = 0;
  uint32_t st_load_ = 0;
  uint32_t st_frozen_val_ = 0;
  // What the count under way started from (RELOAD, taken on the tick after a
  // wrap, for which VAL reads 0): a RELOAD written since acts at the next.
  uint32_t st_count_from_ = 0;
  bool st_countflag_ = false;
  cycles st_next_wrap_ = kNever;
};

// The M4's DWT, of which the cycle counter is modelled: CYCCNT counts core
// cycles, at whatever clock the core runs, while DEMCR TRCENA and CTRL
// CYCCNTENA are both set. Tests may build a part without the counter
// (NOCYCCNT reads 1, CYCCNTENA stays 0) or stick the counter at its value.
class cortex_m_dwt : public device {
 public:
  static constexpr uint32_t kBase = 0xE0001000u;
  static constexpr uint32_t kSize = 0x1000u;

  cortex_m_dwt(machine& m, const cortex_m_core& core, bool has_cycle_counter = true);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  std::string register_name(uint32_t offset) const override;

  void set_stuck(bool stuck);
  bool counting() const;

 private:
  void latch();  // folds the cycles counted so far into the stored value

  const cortex_m_core& core_;
  bool has_cycle_counter_;
  bool stuck_ = false;
  bool enabled_ = false;
  uint32_t value_ = 0;  // CYCCNT at `since_`
  cycles since_ = 0;    // machine::core_now() at the last access
  bool was_counting_ = false;
};

}  // namespace sim

#endif
