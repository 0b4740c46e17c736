// Observer and controller steps on the Cortex-M4 with hardware floating
// point, over the compute diagnostic's synthetic run in both directions: mean
// and worst instructions per step, beside the board's budget of 6400 cycles
// per 50 us step (instructions are not cycles).
//
// SysTick resolves 40 instructions, more than the spread between steps, so
// each step is measured as kRepeats runs from the same saved state, less the
// cost of the same loop with only the state copy.
#include "drill_diag/include/motor_synthetic.h"
#include "drill_driver/drill_smo.h"
#include "drill_driver/motor_foc.h"
#include "tools/bench/bench.h"
#include "tools/xcheck/xc.h"

namespace {

constexpr uint32_t kRepeats = 8u;
constexpr uint32_t kBudgetCycles = 6400u;

// Keeps the copies and steps of each repetition in the measured loop.
inline void clobber(const void* p) { __asm__ volatile("" : : "r"(p) : "memory"); }

// Tenths of an instruction per repetition.
uint32_t per_repeat_x10(uint64_t ticks) {
  return static_cast<uint32_t>(ticks * kBenchInstructionsPerTick * 10u / kRepeats);
}

template <typename T>
uint32_t copy_only_x10(const T& saved) {
  T work;
  uint64_t total = 0u;
  constexpr uint32_t kRounds = 256u;
  for (uint32_t r = 0; r < kRounds; ++r) {
    const uint64_t t0 = bench_ticks();
    for (uint32_t k = 0; k < kRepeats; ++k) {
      work = saved;
      clobber(&work);
    }
    total += bench_ticks() - t0;
  }
  return static_cast<uint32_t>(total * kBenchInstructionsPerTick * 10u / (kRepeats * kRounds));
}

struct figures {
  uint64_t sum_x10 = 0u;
  uint32_t worst_x10 = 0u;
  uint32_t steps = 0u;
  void add(uint32_t x10) {
    sum_x10 += x10;
    worst_x10 = x10 > worst_x10 ? x10 : worst_x10;
    ++steps;
  }
};

uint32_t net(uint32_t measured_x10, uint32_t overhead_x10) {
  return measured_x10 > overhead_x10 ? measured_x10 - overhead_x10 : 0u;
}

void put_tenths(uint32_t x10) {
  xc_dec(x10 / 10u);
  xc_puts(".");
  xc_dec(x10 % 10u);
}

void report(const char* what, const figures& f) {
  xc_puts(what);
  xc_puts(": mean ");
  put_tenths(f.steps == 0u ? 0u : static_cast<uint32_t>(f.sum_x10 / f.steps));
  xc_puts(", worst ");
  put_tenths(f.worst_x10);
  xc_puts(" instructions per step (");
  xc_dec(f.steps);
  xc_puts(" steps)\n");
}

bool run(int8_t direction, uint32_t smo_overhead_x10, uint32_t foc_overhead_x10, figures* smo, figures* foc,
         figures* whole) {
  drill_smo_state s;
  mfoc_controller c;
  if (!drill_smo_init(&s, &kSynthObserverConfig) || !mfoc_init(&c, &kSynthControllerConfig)) {
    return false;
  }
  synth_motor m = synth_start(direction);
  drill_smo_output o;
  for (uint32_t step = 0; step < kSynthSteps; ++step) {
    const drill_smo_input in = synth_observer_input(m);
    const drill_smo_state saved = s;
    bool ok = true;
    uint64_t t0 = bench_ticks();
    for (uint32_t k = 0; k < kRepeats; ++k) {
      s = saved;
      clobber(&s);
      ok = drill_smo_step(&s, &in, &o) && ok;
    }
    const uint32_t smo_x10 = net(per_repeat_x10(bench_ticks() - t0), smo_overhead_x10);
    if (!ok) {
      return false;
    }
    smo->add(smo_x10);
    uint32_t step_x10 = smo_x10;
    if (o.angle_valid && o.observer_locked) {
      const mfoc_input fin = synth_controller_input(o, direction);
      const mfoc_controller saved_c = c;
      bool valid = true;
      t0 = bench_ticks();
      for (uint32_t k = 0; k < kRepeats; ++k) {
        c = saved_c;
        clobber(&c);
        const mfoc_output out = mfoc_step(&c, &fin);
        valid = out.valid && valid;
      }
      const uint32_t foc_x10 = net(per_repeat_x10(bench_ticks() - t0), foc_overhead_x10);
      if (!valid) {
        return false;
      }
      foc->add(foc_x10);
      step_x10 += foc_x10;
    }
    whole->add(step_x10);
    synth_advance(&m);
  }
  return o.observer_locked;
}

}  // namespace

int xc_main() {
  bench_clock_start();
  drill_smo_state s;
  mfoc_controller c;
  if (!drill_smo_init(&s, &kSynthObserverConfig) || !mfoc_init(&c, &kSynthControllerConfig)) {
    return 1;
  }
  const uint32_t smo_overhead_x10 = copy_only_x10(s);
  const uint32_t foc_overhead_x10 = copy_only_x10(c);
  figures smo;
  figures foc;
  figures whole;
  if (!run(1, smo_overhead_x10, foc_overhead_x10, &smo, &foc, &whole) ||
      !run(-1, smo_overhead_x10, foc_overhead_x10, &smo, &foc, &whole)) {
    return 1;
  }
  report("drill_smo_step, synthetic run, m4 hard-float", smo);
  report("mfoc_step, on the locked steps", foc);
  report("observer and controller together", whole);
  xc_puts("board budget: ");
  xc_dec(kBudgetCycles);
  xc_puts(" cycles per 50 us step at 128 MHz (instructions are not cycles)\n");
  return 0;
}
