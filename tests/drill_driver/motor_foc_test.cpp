/*
 * Tests the field-oriented current controller: mfoc_init checks a configuration and arms a
 * controller, and each mfoc_step checks its input, runs PI control of the d and q currents, limits
 * the voltage and turns it into three centred duties. A refused step returns an output whose every
 * field is positive zero and clears both integrators while the controller stays armed with its
 * configuration. Inputs and configurations come from the synthetic motor header (kProbeConfig,
 * kProbeBaseInput, probe_case), and wound_up gives tests a controller with nonzero integrators so
 * that clearing them is observable.
 */
#include "drill_driver/motor_foc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "drill_diag/include/motor_synthetic.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Compares the bit pattern, so -0.0f fails here even though it compares equal to 0.0f.
bool positive_zero(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b == 0u;
}

// Every field zero (padding is not part of the record's value).
bool all_zero(const mfoc_output& o) {
  return !o.valid && positive_zero(o.d_current_a) && positive_zero(o.q_current_a) && positive_zero(o.d_voltage_v) &&
         positive_zero(o.q_voltage_v) && positive_zero(o.alpha_voltage_v) && positive_zero(o.beta_voltage_v) &&
         positive_zero(o.duty_a) && positive_zero(o.duty_b) && positive_zero(o.duty_c);
}

// The probe's configuration with an integrator, so that refusals visibly
// clear it.
constexpr mfoc_config kIntegratingConfig = {9.0f, 12.6f, 2.0f, 0.2f, 0.25f, 100.0f, 0.001f, 0.9f};

// A controller whose integrators are not zero.
mfoc_controller wound_up() {
  mfoc_controller c;
  EXPECT_TRUE(mfoc_init(&c, &kIntegratingConfig));
  mfoc_input in = kProbeBaseInput;
  // Opposite-signed references give both axes an error, so both integrals move on this one step.
  in.d_current_ref_a = 0.5f;
  in.q_current_ref_a = -0.5f;
  EXPECT_TRUE(mfoc_step(&c, &in).valid);
  EXPECT_NE(c.d_integral_v, 0.0f);
  EXPECT_NE(c.q_integral_v, 0.0f);
  return c;
}

TEST(MotorFoc, ProbeCasesOnOneController) {
  mfoc_controller c;
  ASSERT_TRUE(mfoc_init(&c, &kProbeConfig));

  // The base input yields zero voltage on both axes, so every duty sits at the 0.5 centre.
  mfoc_output o = mfoc_step(&c, &kProbeBaseInput);
  ASSERT_TRUE(o.valid);
  EXPECT_EQ(o.d_voltage_v, 0.0f);
  EXPECT_EQ(o.q_voltage_v, 0.0f);
  EXPECT_EQ(o.duty_a, 0.5f);
  EXPECT_EQ(o.duty_b, 0.5f);
  EXPECT_EQ(o.duty_c, 0.5f);

  mfoc_input in = probe_case(1);
  o = mfoc_step(&c, &in);
  ASSERT_TRUE(o.valid);
  EXPECT_EQ(o.q_voltage_v, 0.125f);
  EXPECT_EQ(o.d_voltage_v, 0.0f);
  EXPECT_EQ(o.alpha_voltage_v, 0.0f);
  // The whole q voltage appears as beta, so at this probe's angle the rotation puts q onto beta.
  EXPECT_EQ(o.beta_voltage_v, 0.125f);
  EXPECT_EQ(o.duty_a, 0.5f);
  // Worked: va = alpha = 0, vb = 0.866 × 0.125 ≈ 0.108 V, vc ≈ −0.108 V; the max and min cancel,
  // so each duty is 0.5 plus its phase voltage over the 11.1 V bus.
  EXPECT_NEAR(o.duty_b, 0.5f + 0.125f * 0.8660254f / 11.1f, 1e-7f);
  EXPECT_NEAR(o.duty_c, 0.5f - 0.125f * 0.8660254f / 11.1f, 1e-7f);

  in = probe_case(2);
  o = mfoc_step(&c, &in);
  // Probe case 2 is refused and gives the all-zero output.
  EXPECT_TRUE(all_zero(o));

  in = probe_case(3);
  o = mfoc_step(&c, &in);
  ASSERT_TRUE(o.valid);
  // This step follows a refused one on the same controller, so it also shows that stepping carries
  // on validly after a refusal.
  EXPECT_EQ(o.q_voltage_v, 0.0f);
  EXPECT_EQ(o.duty_a, 0.5f);
  EXPECT_EQ(o.duty_b, 0.5f);
  EXPECT_EQ(o.duty_c, 0.5f);
}

TEST(MotorFoc, RefusedStepsClearOnlyTheIntegrators) {
  struct Case {
    const char* what;
    void (*change)(mfoc_input*);
  };
  // Each case moves one quantity of the base input just outside its bound; nextafter gives the
  // nearest float beyond the limit, so the bound is tested to its last bit.
  const Case cases[] = {
      {"bus below min", [](mfoc_input* i) { i->bus_voltage_v = std::nextafter(9.0f, 0.0f); }},
      {"bus above max", [](mfoc_input* i) { i->bus_voltage_v = std::nextafter(12.6f, 20.0f); }},
      {"dt 0", [](mfoc_input* i) { i->dt_s = 0.0f; }},
      {"dt above max", [](mfoc_input* i) { i->dt_s = std::nextafter(0.001f, 1.0f); }},
      {"phase b above max", [](mfoc_input* i) { i->phase_b_current_a = 2.01f; }},
      {"q reference below -max", [](mfoc_input* i) { i->q_current_ref_a = -2.01f; }},
      {"reference magnitude",
       [](mfoc_input* i) {
         i->d_current_ref_a = 1.5f;
         // The vector (1.5, 1.5) is about 2.12 A long, beyond the 2 A circle, though each
         // component is within it.
         i->q_current_ref_a = 1.5f;
       }},
      {"phase sum", [](mfoc_input* i) { i->phase_a_current_a = 0.3f; }},
      {"angle norm 0.81", [](mfoc_input* i) { i->cos_electrical_angle = 0.9f; }},
      {"angle norm just below 0.9025", [](mfoc_input* i) { i->cos_electrical_angle = std::nextafter(0.95f, 0.0f); }},
      {"angle norm just above 1.1025",
       [](mfoc_input* i) {
         i->sin_electrical_angle = 0.5f;
         // The accepted band for sin² + cos² is 0.95² = 0.9025 to 1.05² = 1.1025; 0.25 +
         // 0.923309267² sits on 1.1025, and the next float up lands just outside.
         i->cos_electrical_angle = std::nextafter(0.923309267f, 1.0f);
       }},
      // Each phase within 2 A, sum 0, but the vector is 2.31 A long.
      {"measured magnitude",
       [](mfoc_input* i) {
         i->phase_a_current_a = 2.0f;
         // Worked: with phase c at 0, alpha = 2 A and beta = (2 − 4)/√3 ≈ −1.155 A, so the
         // magnitude √(4 + 1.333) ≈ 2.31 A exceeds the 2 A maximum.
         i->phase_b_current_a = -2.0f;
       }},
  };
  for (const Case& k : cases) {
    mfoc_controller c = wound_up();
    mfoc_input in = kProbeBaseInput;
    k.change(&in);
    // After a refusal only the integrals change: the controller stays armed, its configuration is
    // byte-identical, and the base input is accepted again.
    EXPECT_TRUE(all_zero(mfoc_step(&c, &in))) << k.what;
    EXPECT_EQ(c.d_integral_v, 0.0f) << k.what;
    EXPECT_EQ(c.q_integral_v, 0.0f) << k.what;
    EXPECT_TRUE(c.initialized) << k.what;
    EXPECT_EQ(std::memcmp(&c.cfg, &kIntegratingConfig, sizeof c.cfg), 0) << k.what;
    EXPECT_TRUE(mfoc_step(&c, &kProbeBaseInput).valid) << k.what;
  }
  using Field = float mfoc_input::*;
  const Field fields[] = {
      &mfoc_input::phase_a_current_a,    &mfoc_input::phase_b_current_a,    &mfoc_input::phase_c_current_a,
      &mfoc_input::sin_electrical_angle, &mfoc_input::cos_electrical_angle, &mfoc_input::bus_voltage_v,
      &mfoc_input::d_current_ref_a,      &mfoc_input::q_current_ref_a,      &mfoc_input::dt_s};
  // Every float input is also fed NaN and both infinities; the index printed on failure is the
  // field's position in fields.
  for (const Field& f : fields) {
    for (float bad : {kNaN, kInf, -kInf}) {
      mfoc_controller c = wound_up();
      mfoc_input in = kProbeBaseInput;
      in.*f = bad;
      EXPECT_TRUE(all_zero(mfoc_step(&c, &in))) << (&f - fields);
      EXPECT_EQ(c.q_integral_v, 0.0f);
    }
  }
}

// Each case sits exactly on a bound and must be accepted, the counterpart of the just-outside
// cases above.
TEST(MotorFoc, InclusiveInputBounds) {
  struct Case {
    const char* what;
    void (*change)(mfoc_input*);
  };
  const Case cases[] = {
      {"bus at min", [](mfoc_input* i) { i->bus_voltage_v = 9.0f; }},
      {"bus at max", [](mfoc_input* i) { i->bus_voltage_v = 12.6f; }},
      {"dt at max", [](mfoc_input* i) { i->dt_s = 0.001f; }},
      {"angle norm 1.0816", [](mfoc_input* i) { i->cos_electrical_angle = 1.04f; }},
      {"angle norm exactly 0.9025", [](mfoc_input* i) { i->cos_electrical_angle = 0.95f; }},
      {"angle norm exactly 1.1025",
       [](mfoc_input* i) {
         i->sin_electrical_angle = 0.5f;
         i->cos_electrical_angle = 0.923309267f;
       }},
      {"phases at the limit",
       [](mfoc_input* i) {
         i->phase_a_current_a = 2.0f;
         i->phase_b_current_a = -1.0f;
         // The phases sum to zero, alpha is 2 A and beta is 0, so the measured vector lies exactly
         // on the 2 A limit.
         i->phase_c_current_a = -1.0f;
       }},
      {"sum at the tolerance", [](mfoc_input* i) { i->phase_a_current_a = 0.2f; }},
      {"reference on the circle", [](mfoc_input* i) { i->q_current_ref_a = -2.0f; }},
  };
  for (const Case& k : cases) {
    mfoc_controller c;
    ASSERT_TRUE(mfoc_init(&c, &kProbeConfig));
    mfoc_input in = kProbeBaseInput;
    k.change(&in);
    EXPECT_TRUE(mfoc_step(&c, &in).valid) << k.what;
  }
}

TEST(MotorFoc, NullOrUninitialisedControllerGivesTheZeroOutput) {
  EXPECT_TRUE(all_zero(mfoc_step(nullptr, &kProbeBaseInput)));
  mfoc_controller c = wound_up();
  // A null input is refused like a bad one: integrators cleared, controller still initialised.
  EXPECT_TRUE(all_zero(mfoc_step(&c, nullptr)));
  EXPECT_EQ(c.d_integral_v, 0.0f);
  EXPECT_TRUE(c.initialized);

  mfoc_controller blank;
  // An all-zero controller counts as uninitialised and steps to the zero output.
  std::memset(&blank, 0, sizeof blank);
  EXPECT_TRUE(all_zero(mfoc_step(&blank, &kProbeBaseInput)));
  // A null controller passed to reset must simply return.
  mfoc_reset(nullptr);
}

TEST(MotorFoc, ConfigurationChecks) {
  struct Case {
    const char* what;
    void (*change)(mfoc_config*);
    bool accepted;
  };
  // Accepted cases sit on the bounds the refused ones cross: max current at most 2 A, ceiling at
  // most 0.95, max dt at most 1 ms, ki not negative, tolerance not above max current, min bus
  // above 0 and below max bus, kp above 0.
  const Case cases[] = {
      {"probe configuration", [](mfoc_config*) {}, true},
      {"ki 0 and tolerance at max current",
       [](mfoc_config* c) {
         c->current_ki_v_per_a_s = 0.0f;
         c->phase_sum_tolerance_a = 2.0f;
       },
       true},
      {"limits at their bounds",
       [](mfoc_config* c) {
         c->max_dt_s = 0.001f;
         c->modulation_ceiling = 0.95f;
       },
       true},
      {"max current 2.01", [](mfoc_config* c) { c->max_phase_current_a = 2.01f; }, false},
      {"ceiling 0.96", [](mfoc_config* c) { c->modulation_ceiling = 0.96f; }, false},
      {"max dt 0.0011", [](mfoc_config* c) { c->max_dt_s = 0.0011f; }, false},
      {"ki -0.1", [](mfoc_config* c) { c->current_ki_v_per_a_s = -0.1f; }, false},
      {"min bus equal to max bus", [](mfoc_config* c) { c->min_bus_voltage_v = 12.6f; }, false},
      {"tolerance above max current", [](mfoc_config* c) { c->phase_sum_tolerance_a = 2.001f; }, false},
      {"kp 0", [](mfoc_config* c) { c->current_kp_v_per_a = 0.0f; }, false},
      {"min bus 0", [](mfoc_config* c) { c->min_bus_voltage_v = 0.0f; }, false},
  };
  for (const Case& k : cases) {
    mfoc_config cfg = kProbeConfig;
    k.change(&cfg);
    mfoc_controller c = wound_up();
    // Re-initialising a wound-up controller clears its integrators whether or not the
    // configuration is accepted, and initialized follows the result.
    EXPECT_EQ(mfoc_init(&c, &cfg), k.accepted) << k.what;
    EXPECT_EQ(c.initialized, k.accepted) << k.what;
    EXPECT_EQ(c.q_integral_v, 0.0f) << k.what;
  }
  using Field = float mfoc_config::*;
  const Field fields[] = {&mfoc_config::min_bus_voltage_v,
                          &mfoc_config::max_bus_voltage_v,
                          &mfoc_config::max_phase_current_a,
                          &mfoc_config::phase_sum_tolerance_a,
                          &mfoc_config::current_kp_v_per_a,
                          &mfoc_config::current_ki_v_per_a_s,
                          &mfoc_config::max_dt_s,
                          &mfoc_config::modulation_ceiling};
  for (const Field& f : fields) {
    for (float bad : {kNaN, kInf, -kInf}) {
      mfoc_config cfg = kProbeConfig;
      cfg.*f = bad;
      mfoc_controller c;
      EXPECT_FALSE(mfoc_init(&c, &cfg)) << (&f - fields);
      mfoc_controller zero;
      std::memset(&zero, 0, sizeof zero);
      // A refused configuration leaves every byte of the controller zero, padding included.
      EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0);
    }
  }
  EXPECT_FALSE(mfoc_init(nullptr, &kProbeConfig));
  mfoc_controller c = wound_up();
  // A null configuration is refused and disarms a controller that was armed.
  EXPECT_FALSE(mfoc_init(&c, nullptr));
  EXPECT_FALSE(c.initialized);
}

// A q reference the bus cannot reach: the integral grows until one more
// increment would drive the axis output past its limit, then holds, and moves
// again as soon as the error changes sign.
TEST(MotorFoc, ConditionalIntegration) {
  const mfoc_config cfg = {9.0f, 12.6f, 2.0f, 0.2f, 0.25f, 1000.0f, 0.001f, 0.9f};
  mfoc_controller c;
  ASSERT_TRUE(mfoc_init(&c, &cfg));
  // Per-axis limit: bus 11.1 V × 1/√3 × ceiling 0.9 × 1/√2 ≈ 4.08 V, so d and q at their limits
  // together stay within the vector's reach.
  const float axis_limit = 11.1f * 0.57735026f * 0.9f * 0.70710677f;
  const float kp_part = 0.25f * 2.0f;
  // The per-step integral increment: ki 1000 × error 2 A × the base input's step time, 0.2 V.
  const float increment = 1000.0f * 2.0f * 1e-4f;
  mfoc_input in = kProbeBaseInput;
  in.q_current_ref_a = 2.0f;
  float previous = 0.0f;
  int held_steps = 0;
  // Worked: the integral rises 0.2 V a step to about 3.4 V after 17 steps; then 0.5 + 3.4 + 0.2 ≈
  // 4.1 V would pass 4.08 V, so it holds for the remaining 23 steps.
  for (int k = 0; k < 40; ++k) {
    const mfoc_output o = mfoc_step(&c, &in);
    ASSERT_TRUE(o.valid);
    EXPECT_EQ(o.q_voltage_v, kp_part + c.q_integral_v);
    // A held step must be one where the increment would have crossed the limit, and once held the
    // integral must not move again while the error keeps its sign.
    if (c.q_integral_v == previous) {
      ++held_steps;
      EXPECT_GT(kp_part + previous + increment, axis_limit) << k;
    } else {
      EXPECT_EQ(held_steps, 0) << "the integral moved again at step " << k;
      EXPECT_NEAR(c.q_integral_v, previous + increment, 1e-6f) << k;
    }
    previous = c.q_integral_v;
  }
  EXPECT_GT(held_steps, 10);

  in.q_current_ref_a = -2.0f;
  const mfoc_output o = mfoc_step(&c, &in);
  ASSERT_TRUE(o.valid);
  // Reversing the error lets the integral fall by one increment at once instead of waiting to
  // unwind.
  EXPECT_NEAR(c.q_integral_v, previous - increment, 1e-6f);
  EXPECT_EQ(o.q_voltage_v, -kp_part + c.q_integral_v);
}

// A proportional part beyond the limit saturates the output; the integral
// still takes an increment that pulls back toward the range.
TEST(MotorFoc, SaturatedOutputIsClampedToTheAxisLimit) {
  const mfoc_config cfg = {9.0f, 12.6f, 2.0f, 0.2f, 10.0f, 1000.0f, 0.001f, 0.9f};
  mfoc_controller c;
  ASSERT_TRUE(mfoc_init(&c, &cfg));
  const float axis_limit = 11.1f * 0.57735026f * 0.9f * 0.70710677f;
  mfoc_input in = kProbeBaseInput;
  in.q_current_ref_a = 1.9f;
  in.d_current_ref_a = -0.5f;
  mfoc_output o = mfoc_step(&c, &in);
  ASSERT_TRUE(o.valid);
  // kp 10 × 1.9 A = 19 V far exceeds the 4.08 V axis limit, so q clamps to it and d (−5 V) clamps
  // to its negative.
  EXPECT_EQ(o.q_voltage_v, axis_limit);
  EXPECT_EQ(o.d_voltage_v, -axis_limit);
  EXPECT_EQ(c.q_integral_v, 0.0f);  // the increment would push further
  EXPECT_EQ(c.d_integral_v, 0.0f);
  in.q_current_ref_a = -0.1f;
  o = mfoc_step(&c, &in);
  // kp 10 × −0.1 A gives −1 V, and this increment is taken because it pulls the integral toward
  // the range.
  EXPECT_EQ(o.q_voltage_v, -1.0f + c.q_integral_v);
  EXPECT_LT(c.q_integral_v, 0.0f);
}

// Random valid inputs: the voltage vector stays within the bus's reach and
// the duties realise it with min-max centring.
TEST(MotorFoc, DutiesRealiseTheVoltageVector) {
  // A fixed seed keeps the 2000 random steps reproducible.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const mfoc_config cfg = {9.0f, 12.6f, 2.0f, 0.2f, 2.0f, 5000.0f, 0.001f, 0.95f};
  mfoc_controller c;
  ASSERT_TRUE(mfoc_init(&c, &cfg));
  int valid_steps = 0;
  for (int k = 0; k < 2000; ++k) {
    mfoc_input in{};
    const float angle = 3.14159265f * unit(rng);
    in.sin_electrical_angle = std::sin(angle);
    in.cos_electrical_angle = std::cos(angle);
    in.phase_a_current_a = 1.1f * unit(rng);
    in.phase_b_current_a = 1.1f * unit(rng);
    // Phase c cancels a and b up to 0.1 A, within the 0.2 A tolerance; some draws still break the
    // current or magnitude limits and are refused.
    in.phase_c_current_a = -in.phase_a_current_a - in.phase_b_current_a + 0.1f * unit(rng);
    in.bus_voltage_v = 10.8f + 1.8f * unit(rng);
    in.d_current_ref_a = 1.4f * unit(rng);
    in.q_current_ref_a = 1.4f * unit(rng);
    in.dt_s = 0.0005f + 0.0005f * unit(rng);
    const mfoc_output o = mfoc_step(&c, &in);
    if (!o.valid) {
      continue;  // an input the checks refuse (phase c or the magnitudes)
    }
    ++valid_steps;
    // The reach of the voltage vector is bus/√3 scaled by the 0.95 ceiling; the small relative
    // slack absorbs float rounding.
    const float limit = in.bus_voltage_v * 0.57735026f * 0.95f;
    EXPECT_LE(std::hypot(o.alpha_voltage_v, o.beta_voltage_v), limit * 1.00001f);
    EXPECT_NEAR(std::hypot(o.d_voltage_v, o.q_voltage_v), std::hypot(o.alpha_voltage_v, o.beta_voltage_v), 1e-4f);
    const float hi = std::fmax(o.duty_a, std::fmax(o.duty_b, o.duty_c));
    const float lo = std::fmin(o.duty_a, std::fmin(o.duty_b, o.duty_c));
    // Min-max centring places the highest and lowest duty symmetrically about 0.5, so they sum to
    // 1.
    EXPECT_NEAR(hi + lo, 1.0f, 1e-5f);
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f);
    // Line-to-line voltages of the duties give back alpha and beta.
    const float vab = (o.duty_a - o.duty_b) * in.bus_voltage_v;
    const float vbc = (o.duty_b - o.duty_c) * in.bus_voltage_v;
    // Duty differences times the bus give line voltages, from which the common centring offset
    // cancels: va − vb = alpha − (−alpha/2 + 0.866·beta) = 1.5·alpha − 0.866·beta, and vb − vc =
    // √3·beta.
    EXPECT_NEAR(vab, 1.5f * o.alpha_voltage_v - 0.8660254f * o.beta_voltage_v, 1e-4f);
    EXPECT_NEAR(vbc, 1.7320508f * o.beta_voltage_v, 1e-4f);
  }
  // Ensures the checks above ran on most draws rather than being skipped by refusals.
  EXPECT_GT(valid_steps, 1000);
}

}  // namespace
