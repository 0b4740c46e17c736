// The compute diagnostic image: the drill board brought up safe at 128 MHz
// with the FPU open, then the observer and the current controller run on the
// synthetic motor for 40000 steps in each direction, every step timed by the
// DWT cycle counter against the 50 us budget, and the results published in
// `drill_compute_diagnostic`. It never drives the motor: the PWM pins stay
// GPIO outputs at their safe levels. It runs to completion and parks.
//
// main itself holds no floating-point instruction (a build check reads it
// back): all float work sits in run_synthetic, out of main's frame.
#include "drill_diag/include/drill_motor_diag_image.h"
#include "drill_diag/include/motor_synthetic.h"
#include "drill_driver/drill_smo.h"
#include "drill_driver/motor_foc.h"
#include "drill_target/include/drill_clock.h"
#include "drill_target/include/drill_safe_gpio.h"
#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/debug_record.h"
#include "stm32_shared/include/fw_runtime.h"

using cortex_m::CoreDebug;
using cortex_m::DWT;

volatile a100_record drill_compute_diagnostic;

namespace {

volatile a100_record& rec = drill_compute_diagnostic;

[[noreturn]] inline void wait_safe() {
  for (;;) {
    mmio::wfi();
  }
}

inline void maximum(volatile uint32_t& counter, uint32_t value) {
  if (value > counter) {
    counter = value;
  }
}

// The counter once every earlier access has completed, so a span includes
// the work it measures.
inline uint32_t cycles_now() {
  mmio::dsb();
  return mmio::read(DWT->CYCCNT);
}

// Starts the cycle counter and proves that it counts.
inline bool counter_init() {
  mmio::set_bits(CoreDebug->DEMCR, cortex_m::CoreDebug_DEMCR_TRCENA);
  if ((mmio::read(DWT->CTRL) & cortex_m::DWT_CTRL_NOCYCCNT) != 0u) {
    return false;
  }
  mmio::write(DWT->CYCCNT, 0u);
  mmio::set_bits(DWT->CTRL, cortex_m::DWT_CTRL_CYCCNTENA);
  mmio::dsb();
  mmio::isb();
  const uint32_t before = mmio::read(DWT->CYCCNT);
  for (volatile uint32_t i = 0; i < 16u; i = i + 1u) {
    mmio::nop();
  }
  return mmio::read(DWT->CYCCNT) != before && (mmio::read(DWT->CTRL) & cortex_m::DWT_CTRL_CYCCNTENA) != 0u;
}

// One synthetic run of kSynthSteps steps; true when it ends locked. The
// speed comes from the direction, so the caller passes no float.
__attribute__((noinline)) bool run_synthetic(int8_t direction) {
  drill_smo_state s;
  mfoc_controller c;
  if (!drill_smo_init(&s, &kSynthObserverConfig) || !mfoc_init(&c, &kSynthControllerConfig)) {
    return false;
  }
  drill_smo_output o{};
  synth_motor m = synth_start(direction);
  for (uint32_t step = 0; step < kSynthSteps; ++step) {
    const drill_smo_input in = synth_observer_input(m);
    debug_record_open(rec.epoch);
    const uint32_t begin = cycles_now();
    const bool observed = drill_smo_step(&s, &in, &o);
    const uint32_t after_observer = cycles_now();
    maximum(rec.observer_max_cycles, after_observer - begin);
    if (!observed) {
      debug_record_close(rec.epoch);
      return false;
    }
    uint32_t end = after_observer;
    if (o.angle_valid && o.observer_locked) {
      const mfoc_input control = synth_controller_input(o, direction);
      const uint32_t foc_begin = cycles_now();
      const mfoc_output out = mfoc_step(&c, &control);
      end = cycles_now();
      maximum(rec.foc_max_cycles, end - foc_begin);
      if (!out.valid) {
        debug_record_close(rec.epoch);
        return false;
      }
      rec.locked_steps = rec.locked_steps + 1u;
      rec.last_duty_a = out.duty_a;
      rec.last_duty_b = out.duty_b;
      rec.last_duty_c = out.duty_c;
    }
    const uint32_t cycles = end - begin;
    maximum(rec.combined_max_cycles, cycles);
    if (cycles > A100_CYCLES_50US) {
      rec.calculation_budget_exceeded = 1u;  // measured and reported, not enforced
    }
    rec.steps = rec.steps + 1u;
    rec.last_rpm = o.mechanical_speed_rpm;
    synth_advance(&m);
    rec.last_angle_error = synth_wrap(o.electrical_angle_rad - m.theta);
    debug_record_close(rec.epoch);
  }
  return o.observer_locked && o.angle_valid;
}

}  // namespace

// Never enabled; should it ever fire, the image stays parked.
extern "C" void SysTick_Handler(void) { wait_safe(); }

int main(void) {
  drill_safe_boot();
  rec.magic = A100_MAGIC;
  rec.abi = A100_ABI;
  rec.synthetic_source = 1u;
  rec.motor_run_permission = 0u;
  if (!drill_clock_init()) {
    rec.status = A100_STATUS_CLOCK_FAILED;
    wait_safe();
  }
  rec.core_hz = SystemCoreClock;
  const uint32_t cpacr = mmio::read(cortex_m::SCB->CPACR);
  rec.cpacr = cpacr;
  if ((cpacr & cortex_m::SCB_CPACR_CP10_CP11_FULL) != cortex_m::SCB_CPACR_CP10_CP11_FULL ||
      SystemCoreClock != A100_CORE_HZ) {
    rec.status = A100_STATUS_CORE_CHECK_FAILED;
    wait_safe();
  }
  mmio::dsb();
  mmio::isb();
  if (!counter_init()) {
    rec.status = A100_STATUS_CYCLE_COUNTER_FAILED;
    wait_safe();
  }
  rec.dwt_ctrl = mmio::read(DWT->CTRL);
  rec.status = A100_STATUS_RUNNING;
  if (!run_synthetic(1) || !run_synthetic(-1)) {
    rec.status = A100_STATUS_SYNTHETIC_FAILED;
    wait_safe();
  }
  debug_record_open(rec.epoch);
  rec.status = A100_STATUS_PASSED;
  debug_record_close(rec.epoch);
  wait_safe();
}
