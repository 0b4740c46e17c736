// Observer and controller steps of the compute diagnostic's synthetic run in
// both directions, each step run once, for the cycle estimate: QEMU logs
// every block it translates and runs, and tools/bench/cycle_estimate.cpp
// weighs the steps' instructions by the Cortex-M4's timings. Only
// cycle_run calls the steps, which is how the estimate tells a step's code
// from the harness around it; nothing here enables an interrupt.
#include "drill_diag/include/motor_synthetic.h"
#include "drill_driver/drill_smo.h"
#include "drill_driver/motor_foc.h"
#include "tools/xcheck/xc.h"

extern "C" __attribute__((noinline)) bool cycle_run(int8_t direction) {
  drill_smo_state s;
  mfoc_controller c;
  if (!drill_smo_init(&s, &kSynthObserverConfig) || !mfoc_init(&c, &kSynthControllerConfig)) {
    return false;
  }
  synth_motor m = synth_start(direction);
  drill_smo_output o{};
  for (uint32_t step = 0; step < kSynthSteps; ++step) {
    const drill_smo_input in = synth_observer_input(m);
    if (!drill_smo_step(&s, &in, &o)) {
      return false;
    }
    if (o.angle_valid && o.observer_locked) {
      const mfoc_input control = synth_controller_input(o, direction);
      if (!mfoc_step(&c, &control).valid) {
        return false;
      }
    }
    synth_advance(&m);
  }
  return o.observer_locked;
}

int xc_main() {
  if (!cycle_run(1) || !cycle_run(-1)) {
    return 1;
  }
  xc_puts("synthetic runs traced\n");
  return 0;
}
