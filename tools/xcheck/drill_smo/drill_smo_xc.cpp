// Motor-control cross-check: the CORDIC sine and cosine, the duty conversion,
// the observer and the controller on the compute diagnostic's synthetic run
// in both directions, the FOC probe's cases, and seeded random inputs, every
// float printed as its bit pattern. The long runs print their first steps and
// fold every step into a checksum.
#include <string.h>

#include "drill_diag/include/motor_synthetic.h"
#include "drill_driver/drill_smo.h"
#include "drill_driver/motor_foc.h"
#include "tools/xcheck/xc.h"

namespace {

// Steps printed per long run; every step still goes into the digest.
constexpr uint32_t kPrintedSteps = 1000u;

// memcpy reads the bit pattern without breaking aliasing rules, so -0, NaN payloads and the last
// bit of every float are told apart.
uint32_t bits(float v) {
  uint32_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

float from_bits(uint32_t b) {
  float v;
  memcpy(&v, &b, sizeof v);
  return v;
}

// Every value goes into the digest whether printed or not, so unprinted steps are still compared.
void put(float v, xc_digest* d, bool print) {
  d->add(bits(v));
  if (print) {
    xc_field_hex(bits(v), 8);
  }
}

void put_flag(bool v, xc_digest* d, bool print) {
  d->add(v ? 1u : 0u);
  if (print) {
    xc_puts(v ? " 1" : " 0");
  }
}

// One record: the step's result, eight floats, then the angle-valid, locked and valid flags.
void observer_line(bool ok, const drill_smo_output& o, xc_digest* d, bool print) {
  if (print) {
    xc_puts(ok ? "smo ok" : "smo no");
  }
  put_flag(ok, d, print);
  const float fields[] = {o.electrical_angle_rad,
                          o.electrical_speed_rad_s,
                          o.mechanical_speed_rpm,
                          o.bemf_alpha_v,
                          o.bemf_beta_v,
                          o.phase_error_rad,
                          o.sine,
                          o.cosine};
  for (float v : fields) {
    put(v, d, print);
  }
  put_flag(o.angle_valid, d, print);
  put_flag(o.observer_locked, d, print);
  put_flag(o.valid, d, print);
  if (print) {
    xc_nl();
  }
}

// The integrators are included, so a change in integration shows even when the outputs match.
void controller_line(const mfoc_output& o, const mfoc_controller& c, xc_digest* d, bool print) {
  if (print) {
    xc_puts(o.valid ? "foc ok" : "foc no");
  }
  put_flag(o.valid, d, print);
  const float fields[] = {o.d_current_a,     o.q_current_a,    o.d_voltage_v, o.q_voltage_v,
                          o.alpha_voltage_v, o.beta_voltage_v, o.duty_a,      o.duty_b,
                          o.duty_c,          c.d_integral_v,   c.q_integral_v};
  for (float v : fields) {
    put(v, d, print);
  }
  if (print) {
    xc_nl();
  }
}

void print_digest(const char* what, const xc_digest& d) {
  xc_puts(what);
  xc_puts(" digest ");
  xc_hex(d.h, 8);
  xc_nl();
}

// A float in [lo, hi] from 24 random bits; the arithmetic is exact or
// single precision on every build.
float uniform(xc_rng* rng, float lo, float hi) {
  // The top 24 bits of a draw scaled by 2^-24 give unit in [0, 1) in steps of 2^-24, exact in a
  // float; with lo -1, hi 1 and unit 0.5 the result is 0.
  const float unit = static_cast<float>(xc_next(rng) >> 8) * (1.0f / 16777216.0f);
  return lo + (hi - lo) * unit;
}

void sincos_cases(xc_rng* rng) {
  // Fixed inputs given as bit patterns, so every build feeds exactly the same floats.
  static const uint32_t kSpecial[] = {0x00000000u, 0x80000000u, 0x3fc90fdbu, 0xbfc90fdbu, 0x40490fdbu, 0xc0490fdbu,
                                      0x40c90fdbu, 0x49742400u, 0xc9742400u, 0x49742401u, 0xc9742401u, 0x7fc00000u,
                                      0x7f800000u, 0xff800000u, 0x00000001u, 0x3f800000u, 0x7f7fffffu};
  xc_digest d;
  for (uint32_t b : kSpecial) {
    float sn = 0.0f;
    float cs = 0.0f;
    drill_smo_sincos(from_bits(b), &sn, &cs);
    xc_puts("sincos ");
    xc_hex(b, 8);
    put(sn, &d, true);
    put(cs, &d, true);
    xc_nl();
  }
  // Even steps draw within ±20 and odd ones within ±1e6; the angle itself also goes into the
  // digest.
  for (int k = 0; k < 4000; ++k) {
    const float limit = (k & 1) == 0 ? 20.0f : 1000000.0f;
    const float a = uniform(rng, -limit, limit);
    float sn = 0.0f;
    float cs = 0.0f;
    drill_smo_sincos(a, &sn, &cs);
    d.add(bits(a));
    put(sn, &d, false);
    put(cs, &d, false);
  }
  print_digest("sincos", d);
}

void svpwm_cases(xc_rng* rng) {
  xc_digest d;
  // Duties reach 0.05 beyond each end of 0 to 1, and the bus runs from -5 to 105, so zero and
  // negative buses are tried; only the first 200 are printed.
  for (int k = 0; k < 3000; ++k) {
    const float da = uniform(rng, -0.05f, 1.05f);
    const float db = uniform(rng, -0.05f, 1.05f);
    const float dc = uniform(rng, -0.05f, 1.05f);
    const float bus = uniform(rng, -5.0f, 105.0f);
    float va = 0.0f;
    float vb = 0.0f;
    const bool ok = drill_smo_svpwm_to_ab(da, db, dc, bus, &va, &vb);
    const bool print = k < 200;
    if (print) {
      xc_puts("svpwm");
    }
    put(da, &d, print);
    put(db, &d, print);
    put(dc, &d, print);
    put(bus, &d, print);
    put_flag(ok, &d, print);
    put(va, &d, print);
    put(vb, &d, print);
    if (print) {
      xc_nl();
    }
  }
  print_digest("svpwm", d);
}

// The compute diagnostic's run: the controller on every step the observer
// reports a valid, locked angle.
bool synthetic_run(int8_t direction) {
  drill_smo_state s;
  mfoc_controller c;
  // A failed init returns before anything is printed.
  if (!drill_smo_init(&s, &kSynthObserverConfig) || !mfoc_init(&c, &kSynthControllerConfig)) {
    return false;
  }
  synth_motor m = synth_start(direction);
  drill_smo_output o;
  xc_digest d_smo;
  xc_digest d_foc;
  // Stored as the step number plus one, so 0 means the observer never locked.
  uint32_t first_locked = 0u;
  uint32_t controller_steps = 0u;
  bool ok = true;
  // The run stops at the first failed observer or controller step.
  for (uint32_t k = 0; k < kSynthSteps && ok; ++k) {
    const drill_smo_input in = synth_observer_input(m);
    ok = drill_smo_step(&s, &in, &o);
    observer_line(ok, o, &d_smo, k < kPrintedSteps);
    // The controller runs only on a valid, locked angle; its first kPrintedSteps calls are
    // printed, counted apart from observer steps.
    if (ok && o.angle_valid && o.observer_locked) {
      if (first_locked == 0u) {
        first_locked = k + 1u;
      }
      const mfoc_input fin = synth_controller_input(o, direction);
      const mfoc_output out = mfoc_step(&c, &fin);
      controller_line(out, c, &d_foc, controller_steps < kPrintedSteps);
      ok = out.valid;
      ++controller_steps;
    }
    synth_advance(&m);
  }
  // The last observer output is always printed, and folded into the digest again.
  observer_line(ok, o, &d_smo, true);
  xc_puts(direction > 0 ? "forward" : "reverse");
  xc_puts(" locked at step ");
  xc_dec(first_locked);
  xc_puts(", controller steps ");
  xc_dec(controller_steps);
  xc_puts(", last angle error");
  // The final angle error, wrapped by synth_wrap, printed as its bit pattern.
  xc_field_hex(bits(synth_wrap(o.electrical_angle_rad - m.theta)), 8);
  xc_nl();
  print_digest("observer", d_smo);
  print_digest("controller", d_foc);
  // Success needs no failure and a lock on the last step.
  return ok && o.observer_locked;
}

void probe_cases() {
  mfoc_controller c;
  xc_puts(mfoc_init(&c, &kProbeConfig) ? "probe init ok\n" : "probe init no\n");
  xc_digest d;
  for (int k = 0; k < 4; ++k) {
    // Case 0 is the base input, and cases 1 to 3 come from probe_case.
    const mfoc_input in = k == 0 ? kProbeBaseInput : probe_case(k);
    controller_line(mfoc_step(&c, &in), c, &d, true);
  }
}

// Random observer inputs around and beyond the limits: refusals, low
// back-EMF and re-initialisation on the way.
void observer_random(xc_rng* rng) {
  drill_smo_config cfg = kSynthObserverConfig;
  // Only the back-EMF minimum differs from the synthetic run's observer configuration.
  cfg.min_bemf_v = 0.05f;
  drill_smo_state s;
  drill_smo_init(&s, &cfg);
  xc_digest d;
  float theta = 0.0f;
  for (int k = 0; k < 20000; ++k) {
    // The observer is set up again whenever it reports itself uninitialised, so the run goes on
    // after a reset.
    if (!s.initialized) {
      drill_smo_init(&s, &cfg);
    }
    // The angle moves by -0.2 to 1.2 rad per step, mostly forward with some backward steps.
    theta = synth_wrap(theta + uniform(rng, -0.2f, 1.2f));
    float sn = 0.0f;
    float cs = 0.0f;
    drill_smo_sincos(theta, &sn, &cs);
    const float amplitude = uniform(rng, 0.0f, 6.0f);
    drill_smo_input in{};
    // A voltage of amplitude 0 to 6 at a right angle ahead of theta, (-A sin, A cos), plus up to
    // ±0.5 noise on each axis.
    in.voltage_alpha_v = -amplitude * sn + uniform(rng, -0.5f, 0.5f);
    in.voltage_beta_v = amplitude * cs + uniform(rng, -0.5f, 0.5f);
    in.current_alpha_a = uniform(rng, -1.5f, 1.5f);
    in.current_beta_a = uniform(rng, -1.5f, 1.5f);
    // Step times run from 1 µs to 52 µs.
    in.dt_s = uniform(rng, 1e-6f, 5.2e-5f);
    // One step in 64 commands the reverse direction.
    in.commanded_direction = (xc_next(rng) & 63u) == 0u ? static_cast<int8_t>(-1) : static_cast<int8_t>(1);
    drill_smo_output o;
    const bool ok = drill_smo_step(&s, &in, &o);
    observer_line(ok, o, &d, k < 300);
  }
  print_digest("observer random", d);
}

// Random controller inputs with an integrator: saturation, conditional
// integration and refusals.
void controller_random(xc_rng* rng) {
  const mfoc_config cfg = {9.0f, 12.6f, 2.0f, 0.2f, 0.8f, 400.0f, 0.001f, 0.95f};
  mfoc_controller c;
  mfoc_init(&c, &cfg);
  xc_digest d;
  for (int k = 0; k < 20000; ++k) {
    float sn = 0.0f;
    float cs = 0.0f;
    drill_smo_sincos(uniform(rng, -4.0f, 4.0f), &sn, &cs);
    mfoc_input in{};
    in.phase_a_current_a = uniform(rng, -1.3f, 1.3f);
    in.phase_b_current_a = uniform(rng, -1.3f, 1.3f);
    // Phase C is the negative sum of A and B with up to ±0.25 imbalance, so the currents do not
    // quite add to zero.
    in.phase_c_current_a = -in.phase_a_current_a - in.phase_b_current_a + uniform(rng, -0.25f, 0.25f);
    // Scaling the sine by 0.94 to 1.06 lets sin² + cos² drift from one.
    in.sin_electrical_angle = sn * uniform(rng, 0.94f, 1.06f);
    in.cos_electrical_angle = cs;
    in.bus_voltage_v = uniform(rng, 8.8f, 12.8f);
    in.d_current_ref_a = uniform(rng, -1.5f, 1.5f);
    in.q_current_ref_a = uniform(rng, -1.5f, 1.5f);
    // Step times from 0, so a zero time step can be drawn.
    in.dt_s = uniform(rng, 0.0f, 0.00105f);
    controller_line(mfoc_step(&c, &in), c, &d, k < 300);
  }
  print_digest("controller random", d);
}

}  // namespace

int xc_main() {
  xc_rng rng{0x6D6F746Fu};
  sincos_cases(&rng);
  svpwm_cases(&rng);
  const bool forward = synthetic_run(1);
  const bool reverse = synthetic_run(-1);
  probe_cases();
  observer_random(&rng);
  controller_random(&rng);
  xc_puts("end\n");
  // A nonzero exit status when either synthetic run fails or ends unlocked.
  return forward && reverse ? 0 : 1;
}
