#include "drill_driver/drill_smo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "drill_diag/include/motor_synthetic.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kPi = 3.14159265358979323846f;

template <typename T>
bool all_zero(const T& v) {
  const auto* p = reinterpret_cast<const unsigned char*>(&v);
  for (size_t k = 0; k < sizeof v; ++k) {
    if (p[k] != 0u) {
      return false;
    }
  }
  return true;
}

bool positive_zero(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b == 0u;
}

// Every field zero (the padding byte is not part of the record's value).
bool zero_output(const drill_smo_output& o) {
  return positive_zero(o.electrical_angle_rad) && positive_zero(o.electrical_speed_rad_s) &&
         positive_zero(o.mechanical_speed_rpm) && positive_zero(o.bemf_alpha_v) && positive_zero(o.bemf_beta_v) &&
         positive_zero(o.phase_error_rad) && positive_zero(o.sine) && positive_zero(o.cosine) && !o.angle_valid &&
         !o.observer_locked && !o.valid;
}

template <typename T>
void fill_garbage(T* v) {
  std::memset(v, 0x5A, sizeof *v);
}

// ---- CORDIC sine and cosine -------------------------------------------------

TEST(DrillSmoSinCos, CardinalAngles) {
  struct Case {
    float angle;
    float sine;
    float cosine;
  };
  const Case cases[] = {{kPi / 2.0f, 1.0f, 0.0f},
                        {-kPi / 2.0f, -1.0f, 0.0f},
                        {kPi, 0.0f, -1.0f},
                        {-kPi, 0.0f, -1.0f},
                        {2.0f * kPi, 0.0f, 1.0f},
                        {-7.0f * kPi / 2.0f, 1.0f, 0.0f},
                        {1000.0f, std::sin(1000.0f), std::cos(1000.0f)}};
  for (const Case& c : cases) {
    float sn = 0.0f;
    float cs = 0.0f;
    drill_smo_sincos(c.angle, &sn, &cs);
    EXPECT_NEAR(sn, c.sine, 2e-5f) << c.angle;
    EXPECT_NEAR(cs, c.cosine, 2e-5f) << c.angle;
  }
  // Zero rotates the positive way.
  float sn = 0.0f;
  float cs = 0.0f;
  drill_smo_sincos(0.0f, &sn, &cs);
  EXPECT_GT(sn, 0.0f);
  EXPECT_LT(sn, 1e-5f);
  EXPECT_NEAR(cs, 1.0f, 1e-6f);
}

TEST(DrillSmoSinCos, AccuracyOverSeveralTurns) {
  for (int k = -4000; k <= 4000; ++k) {
    const float a = static_cast<float>(k) * 0.005f;
    float sn = 0.0f;
    float cs = 0.0f;
    drill_smo_sincos(a, &sn, &cs);
    // Beyond one turn the single-precision reduction adds its own rounding.
    const float tolerance = 1e-5f + std::fabs(a) * 2e-7f;
    EXPECT_NEAR(sn, std::sin(static_cast<double>(a)), tolerance) << a;
    EXPECT_NEAR(cs, std::cos(static_cast<double>(a)), tolerance) << a;
  }
}

TEST(DrillSmoSinCos, AngleLimitsAndNonFiniteGiveZero) {
  const float over = std::nextafter(1000000.0f, kInf);
  const float under = std::nextafter(-1000000.0f, -kInf);
  for (float a : {over, under, kNaN, kInf, -kInf}) {
    float sn = 7.0f;
    float cs = 7.0f;
    drill_smo_sincos(a, &sn, &cs);
    EXPECT_EQ(sn, 0.0f) << a;
    EXPECT_EQ(cs, 0.0f) << a;
  }
  for (float a : {1000000.0f, -1000000.0f}) {
    float sn = 0.0f;
    float cs = 0.0f;
    drill_smo_sincos(a, &sn, &cs);
    EXPECT_NEAR(sn * sn + cs * cs, 1.0f, 1e-4f) << a;
  }
}

TEST(DrillSmoSinCos, NullDestinationWritesNothing) {
  float v = 7.0f;
  drill_smo_sincos(1.0f, &v, nullptr);
  EXPECT_EQ(v, 7.0f);
  drill_smo_sincos(1.0f, nullptr, &v);
  EXPECT_EQ(v, 7.0f);
}

// ---- Configuration ----------------------------------------------------------

using FloatField = float drill_smo_config::*;
constexpr FloatField kFloatFields[] = {&drill_smo_config::phase_resistance_ohm, &drill_smo_config::phase_inductance_h,
                                       &drill_smo_config::sliding_gain_v,       &drill_smo_config::current_error_sat_a,
                                       &drill_smo_config::bemf_filter_tau_s,    &drill_smo_config::pll_kp_per_s,
                                       &drill_smo_config::pll_ki_per_s2,        &drill_smo_config::min_bemf_v,
                                       &drill_smo_config::max_phase_voltage_v,  &drill_smo_config::max_phase_current_a,
                                       &drill_smo_config::max_mechanical_rpm,   &drill_smo_config::max_dt_s,
                                       &drill_smo_config::lock_phase_error_rad};

bool init_with(drill_smo_config c) {
  drill_smo_state s;
  fill_garbage(&s);
  const bool ok = drill_smo_init(&s, &c);
  EXPECT_EQ(ok, s.initialized);
  if (!ok) {
    EXPECT_TRUE(all_zero(s)) << "a refused configuration leaves the state reset";
  }
  return ok;
}

TEST(DrillSmoConfig, EveryFloatFieldRefusesNonFiniteZeroAndNegative) {
  ASSERT_TRUE(init_with(kSynthObserverConfig));
  for (const FloatField& f : kFloatFields) {
    for (float bad : {kNaN, kInf, -kInf, 0.0f, -1.0f}) {
      drill_smo_config c = kSynthObserverConfig;
      c.*f = bad;
      EXPECT_FALSE(init_with(c)) << "field " << (&f - kFloatFields) << " value " << bad;
    }
  }
}

TEST(DrillSmoConfig, RangeBoundaries) {
  struct Case {
    const char* what;
    void (*change)(drill_smo_config*);
    bool accepted;
  };
  const Case cases[] = {
      {"R 100", [](drill_smo_config* c) { c->phase_resistance_ohm = 100.0f; }, true},
      {"R above 100", [](drill_smo_config* c) { c->phase_resistance_ohm = std::nextafter(100.0f, kInf); }, false},
      {"L 1", [](drill_smo_config* c) { c->phase_inductance_h = 1.0f; }, true},
      {"L above 1", [](drill_smo_config* c) { c->phase_inductance_h = 1.0001f; }, false},
      {"k above 1000", [](drill_smo_config* c) { c->sliding_gain_v = 1000.1f; }, false},
      {"sat equal to max current", [](drill_smo_config* c) { c->current_error_sat_a = 2.0f; }, true},
      {"sat above max current", [](drill_smo_config* c) { c->current_error_sat_a = 2.001f; }, false},
      {"tau 0.01", [](drill_smo_config* c) { c->bemf_filter_tau_s = 0.01f; }, true},
      {"tau above 0.01", [](drill_smo_config* c) { c->bemf_filter_tau_s = 0.0101f; }, false},
      {"kp above 50000", [](drill_smo_config* c) { c->pll_kp_per_s = 50001.0f; }, false},
      {"ki 1e9", [](drill_smo_config* c) { c->pll_ki_per_s2 = 1e9f; }, true},
      {"ki above 1e9", [](drill_smo_config* c) { c->pll_ki_per_s2 = 1.001e9f; }, false},
      {"min bemf equal to max voltage", [](drill_smo_config* c) { c->min_bemf_v = 7.3f; }, false},
      {"max voltage 100", [](drill_smo_config* c) { c->max_phase_voltage_v = 100.0f; }, true},
      {"max voltage above 100", [](drill_smo_config* c) { c->max_phase_voltage_v = 100.1f; }, false},
      {"max current 8", [](drill_smo_config* c) { c->max_phase_current_a = 8.0f; }, true},
      {"max current above 8", [](drill_smo_config* c) { c->max_phase_current_a = 8.01f; }, false},
      {"rpm above 200000", [](drill_smo_config* c) { c->max_mechanical_rpm = 200001.0f; }, false},
      {"max dt 0.0001", [](drill_smo_config* c) { c->max_dt_s = 0.0001f; }, true},
      {"max dt above 0.0001", [](drill_smo_config* c) { c->max_dt_s = 0.00011f; }, false},
      {"lock window just below pi/2", [](drill_smo_config* c) { c->lock_phase_error_rad = 1.5707963f; }, true},
      {"lock window pi/2", [](drill_smo_config* c) { c->lock_phase_error_rad = 1.5707964f; }, false},
      {"pole pairs 0", [](drill_smo_config* c) { c->pole_pairs = 0u; }, false},
      {"pole pairs 32",
       [](drill_smo_config* c) {
         c->pole_pairs = 32u;
         c->max_mechanical_rpm = 10000.0f;
       },
       true},
      {"pole pairs 33",
       [](drill_smo_config* c) {
         c->pole_pairs = 33u;
         c->max_mechanical_rpm = 10000.0f;
       },
       false},
      {"lock samples 3", [](drill_smo_config* c) { c->lock_samples = 3u; }, false},
      {"lock samples 4", [](drill_smo_config* c) { c->lock_samples = 4u; }, true},
      // 4 x 75000 x 0.0001 rounds to exactly 30: half a turn per step.
      {"half a turn per step",
       [](drill_smo_config* c) {
         c->max_mechanical_rpm = 75000.0f;
         c->max_dt_s = 0.0001f;
       },
       false},
      {"just under half a turn per step",
       [](drill_smo_config* c) {
         c->max_mechanical_rpm = 74999.0f;
         c->max_dt_s = 0.0001f;
       },
       true},
  };
  for (const Case& k : cases) {
    drill_smo_config c = kSynthObserverConfig;
    k.change(&c);
    EXPECT_EQ(init_with(c), k.accepted) << k.what;
  }
}

TEST(DrillSmoConfig, NullArgumentsAndRefusalAfterSuccess) {
  EXPECT_FALSE(drill_smo_init(nullptr, &kSynthObserverConfig));
  drill_smo_state s;
  ASSERT_TRUE(drill_smo_init(&s, &kSynthObserverConfig));
  EXPECT_FALSE(drill_smo_init(&s, nullptr));
  EXPECT_TRUE(all_zero(s));

  ASSERT_TRUE(drill_smo_init(&s, &kSynthObserverConfig));
  EXPECT_EQ(std::memcmp(&s.config, &kSynthObserverConfig, sizeof s.config), 0);
  drill_smo_reset(&s);
  EXPECT_TRUE(all_zero(s));
  drill_smo_reset(nullptr);
}

// ---- Steps ------------------------------------------------------------------

// An observer tracking the synthetic motor for `steps` steps.
struct Tracked {
  drill_smo_state s;
  synth_motor motor;
  drill_smo_output o;
};

Tracked run_synthetic(int8_t direction, uint32_t steps) {
  Tracked t;
  EXPECT_TRUE(drill_smo_init(&t.s, &kSynthObserverConfig));
  t.motor = synth_start(direction);
  for (uint32_t k = 0; k < steps; ++k) {
    const drill_smo_input in = synth_observer_input(t.motor);
    EXPECT_TRUE(drill_smo_step(&t.s, &in, &t.o)) << k;
    synth_advance(&t.motor);
  }
  return t;
}

TEST(DrillSmoStep, RefusedInputsResetTheState) {
  struct Case {
    const char* what;
    void (*change)(drill_smo_input*);
  };
  const Case cases[] = {
      {"NaN voltage alpha", [](drill_smo_input* i) { i->voltage_alpha_v = kNaN; }},
      {"infinite voltage beta", [](drill_smo_input* i) { i->voltage_beta_v = -kInf; }},
      {"NaN current alpha", [](drill_smo_input* i) { i->current_alpha_a = kNaN; }},
      {"infinite current beta", [](drill_smo_input* i) { i->current_beta_a = kInf; }},
      {"NaN dt", [](drill_smo_input* i) { i->dt_s = kNaN; }},
      {"dt 0", [](drill_smo_input* i) { i->dt_s = 0.0f; }},
      {"negative dt", [](drill_smo_input* i) { i->dt_s = -5e-5f; }},
      {"dt above max", [](drill_smo_input* i) { i->dt_s = std::nextafter(5e-5f, 1.0f); }},
      {"direction 0", [](drill_smo_input* i) { i->commanded_direction = 0; }},
      {"direction 2", [](drill_smo_input* i) { i->commanded_direction = 2; }},
      {"current alpha above max", [](drill_smo_input* i) { i->current_alpha_a = std::nextafter(2.0f, 3.0f); }},
      {"current beta below -max", [](drill_smo_input* i) { i->current_beta_a = std::nextafter(-2.0f, -3.0f); }},
      {"current magnitude above max",
       [](drill_smo_input* i) {
         i->current_alpha_a = 1.5f;
         i->current_beta_a = -1.5f;
       }},
      {"voltage alpha above max", [](drill_smo_input* i) { i->voltage_alpha_v = std::nextafter(7.3f, 8.0f); }},
      {"voltage beta below -max", [](drill_smo_input* i) { i->voltage_beta_v = -7.31f; }},
      {"voltage magnitude above max",
       [](drill_smo_input* i) {
         i->voltage_alpha_v = 6.0f;
         i->voltage_beta_v = 6.0f;
       }},
  };
  for (const Case& k : cases) {
    Tracked t = run_synthetic(1, 100);
    ASSERT_TRUE(t.o.observer_locked);
    drill_smo_input in = synth_observer_input(t.motor);
    k.change(&in);
    drill_smo_output o;
    fill_garbage(&o);
    EXPECT_FALSE(drill_smo_step(&t.s, &in, &o)) << k.what;
    EXPECT_TRUE(zero_output(o)) << k.what;
    EXPECT_TRUE(all_zero(t.s)) << k.what;
    // The reset state refuses every later step until initialised again.
    in = synth_observer_input(t.motor);
    EXPECT_FALSE(drill_smo_step(&t.s, &in, &o)) << k.what;
  }
}

TEST(DrillSmoStep, InputBoundsAreInclusive) {
  struct Case {
    const char* what;
    void (*change)(drill_smo_input*);
  };
  const Case cases[] = {
      {"dt equal to max", [](drill_smo_input* i) { i->dt_s = 5e-5f; }},
      {"current alpha at max",
       [](drill_smo_input* i) {
         i->current_alpha_a = -2.0f;
         i->current_beta_a = 0.0f;
       }},
      {"voltage beta at max",
       [](drill_smo_input* i) {
         i->voltage_alpha_v = 0.0f;
         i->voltage_beta_v = 7.3f;
       }},
      {"reverse", [](drill_smo_input* i) { i->commanded_direction = -1; }},
  };
  for (const Case& k : cases) {
    drill_smo_state s;
    ASSERT_TRUE(drill_smo_init(&s, &kSynthObserverConfig));
    drill_smo_input in = synth_observer_input(synth_start(1));
    k.change(&in);
    drill_smo_output o;
    EXPECT_TRUE(drill_smo_step(&s, &in, &o)) << k.what;
    EXPECT_TRUE(o.valid) << k.what;
  }
}

TEST(DrillSmoStep, NullOrUninitialisedStateIsLeftAlone) {
  const drill_smo_input in = synth_observer_input(synth_start(1));
  drill_smo_output o;
  fill_garbage(&o);
  EXPECT_FALSE(drill_smo_step(nullptr, &in, &o));
  EXPECT_TRUE(zero_output(o));

  drill_smo_state s;
  fill_garbage(&s);
  s.initialized = false;
  drill_smo_state before;
  std::memcpy(&before, &s, sizeof s);
  fill_garbage(&o);
  EXPECT_FALSE(drill_smo_step(&s, &in, &o));
  EXPECT_TRUE(zero_output(o));
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  EXPECT_FALSE(drill_smo_step(&s, nullptr, nullptr));
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
}

TEST(DrillSmoStep, NullRecordsResetAnInitialisedState) {
  const drill_smo_input in = synth_observer_input(synth_start(1));
  drill_smo_state s;
  ASSERT_TRUE(drill_smo_init(&s, &kSynthObserverConfig));
  EXPECT_FALSE(drill_smo_step(&s, &in, nullptr));
  EXPECT_TRUE(all_zero(s));

  ASSERT_TRUE(drill_smo_init(&s, &kSynthObserverConfig));
  drill_smo_output o;
  fill_garbage(&o);
  EXPECT_FALSE(drill_smo_step(&s, nullptr, &o));
  EXPECT_TRUE(zero_output(o));
  EXPECT_TRUE(all_zero(s));
}

// A subnormal step length passes the input checks but makes the measured
// speed infinite; the observer must refuse the step rather than carry an
// infinite speed (and NaN angles after it) with `valid` set.
TEST(DrillSmoStep, SubnormalStepLengthFailsInsteadOfPoisoningTheState) {
  Tracked t = run_synthetic(1, 5);
  ASSERT_TRUE(t.o.angle_valid);
  ASSERT_GT(t.s.acquisition_samples, 0u);
  drill_smo_input in = synth_observer_input(t.motor);
  in.dt_s = 1e-40f;
  in.commanded_direction = -1;  // the raw angle jumps by about pi
  drill_smo_output o;
  EXPECT_FALSE(drill_smo_step(&t.s, &in, &o));
  EXPECT_TRUE(zero_output(o));
  EXPECT_TRUE(all_zero(t.s));
}

TEST(DrillSmoStep, LowBackEmfKeepsAngleAndSpeedButDropsLock) {
  Tracked t = run_synthetic(1, 200);
  ASSERT_TRUE(t.o.observer_locked);
  // A motor at rest: the back-EMF estimate decays below 0.25 V within a few steps.
  drill_smo_input in{};
  in.dt_s = kSynthDtS;
  in.commanded_direction = 1;
  drill_smo_output o;
  drill_smo_state before;
  int steps = 0;
  do {
    std::memcpy(&before, &t.s, sizeof before);
    ASSERT_TRUE(drill_smo_step(&t.s, &in, &o));
    ASSERT_LT(++steps, 50);
  } while (o.angle_valid);
  EXPECT_TRUE(o.valid);
  EXPECT_FALSE(o.observer_locked);
  EXPECT_EQ(o.bemf_alpha_v, t.s.estimated_bemf_alpha_v);
  EXPECT_EQ(o.bemf_beta_v, t.s.estimated_bemf_beta_v);
  EXPECT_LT(o.bemf_alpha_v * o.bemf_alpha_v + o.bemf_beta_v * o.bemf_beta_v, 0.25f * 0.25f);
  for (float v : {o.electrical_angle_rad, o.electrical_speed_rad_s, o.mechanical_speed_rpm, o.phase_error_rad, o.sine,
                  o.cosine}) {
    EXPECT_EQ(v, 0.0f);
  }
  EXPECT_FALSE(t.s.angle_valid);
  EXPECT_FALSE(t.s.observer_locked);
  EXPECT_EQ(t.s.acquisition_samples, 0u);
  EXPECT_EQ(t.s.lock_count, 0u);
  EXPECT_EQ(t.s.unlock_count, 0u);
  EXPECT_EQ(t.s.acquisition_speed_rad_s, 0.0f);
  EXPECT_NE(before.electrical_speed_rad_s, 0.0f);
  EXPECT_EQ(t.s.electrical_angle_rad, before.electrical_angle_rad);
  EXPECT_EQ(t.s.electrical_speed_rad_s, before.electrical_speed_rad_s);
  EXPECT_EQ(t.s.previous_raw_angle_rad, before.previous_raw_angle_rad);
}

// One step from rest with the beta current model driven into saturation:
// alpha stays 0 and the beta back-EMF is exactly k times the filter factor,
// here with k = 1 V.
struct BemfBoundary {
  drill_smo_config config;
  drill_smo_input input;
  float bemf_beta;
};

BemfBoundary bemf_boundary() {
  BemfBoundary b{};
  b.config = kSynthObserverConfig;
  b.config.sliding_gain_v = 1.0f;
  b.config.bemf_filter_tau_s = 1e-4f;
  b.input.voltage_beta_v = 7.3f;
  b.input.dt_s = kSynthDtS;
  b.input.commanded_direction = 1;
  b.bemf_beta = 1.0f * (kSynthDtS / (kSynthDtS + 1e-4f));
  return b;
}

TEST(DrillSmoStep, BackEmfExactlyAtTheMinimumTracks) {
  for (bool at_minimum : {true, false}) {
    BemfBoundary b = bemf_boundary();
    b.config.min_bemf_v = at_minimum ? b.bemf_beta : std::nextafter(b.bemf_beta, 1.0f);
    drill_smo_state s;
    ASSERT_TRUE(drill_smo_init(&s, &b.config));
    drill_smo_output o;
    ASSERT_TRUE(drill_smo_step(&s, &b.input, &o));
    EXPECT_EQ(o.bemf_alpha_v, 0.0f);
    EXPECT_EQ(o.bemf_beta_v, b.bemf_beta);
    EXPECT_EQ(o.angle_valid, at_minimum);
  }
}

TEST(DrillSmoStep, FirstTrackingStepTakesTheMeasuredAngle) {
  // Back-EMF along -alpha: the angle of (-sin t, cos t) is pi/2 forward and
  // -pi/2 in reverse, which the first tracking step takes as it is.
  for (int8_t direction : {int8_t{1}, int8_t{-1}}) {
    BemfBoundary b = bemf_boundary();
    b.input.voltage_alpha_v = -7.3f;
    b.input.voltage_beta_v = 0.0f;
    b.input.commanded_direction = direction;
    drill_smo_state s;
    ASSERT_TRUE(drill_smo_init(&s, &b.config));
    drill_smo_output o;
    ASSERT_TRUE(drill_smo_step(&s, &b.input, &o));
    ASSERT_TRUE(o.angle_valid);
    EXPECT_NEAR(o.electrical_angle_rad, static_cast<float>(direction) * kPi / 2.0f, 1e-3f);
    EXPECT_EQ(o.phase_error_rad, 0.0f);
    EXPECT_EQ(o.electrical_speed_rad_s, 0.0f);
    EXPECT_FALSE(o.observer_locked);
    EXPECT_EQ(s.acquisition_samples, 1u);
  }
}

TEST(DrillSmoStep, SyntheticMotorLocksWithinFiftyStepsAndStaysLocked) {
  for (int8_t direction : {int8_t{1}, int8_t{-1}}) {
    drill_smo_state s;
    ASSERT_TRUE(drill_smo_init(&s, &kSynthObserverConfig));
    synth_motor m = synth_start(direction);
    drill_smo_output o{};
    uint32_t first_locked = 0;
    float worst_error_locked = 0.0f;
    for (uint32_t k = 1; k <= kSynthSteps; ++k) {
      const drill_smo_input in = synth_observer_input(m);
      ASSERT_TRUE(drill_smo_step(&s, &in, &o)) << k;
      synth_advance(&m);
      if (o.observer_locked && first_locked == 0u) {
        first_locked = k;
      }
      ASSERT_EQ(o.observer_locked, first_locked != 0u) << "lost lock at step " << k;
      if (first_locked != 0u) {
        ASSERT_TRUE(o.angle_valid);
        worst_error_locked = std::fmax(worst_error_locked, std::fabs(synth_wrap(o.electrical_angle_rad - m.theta)));
      }
    }
    // 16 acquisition samples, then 16 steps in the window: step 31 at the
    // earliest (the first tracking step takes no speed sample).
    EXPECT_GE(first_locked, 31u);
    EXPECT_LE(first_locked, 50u);
    EXPECT_LE(worst_error_locked, 0.6f);
    EXPECT_NEAR(o.mechanical_speed_rpm, direction * 49998.0f, 50.0f);
    EXPECT_NEAR(synth_wrap(o.electrical_angle_rad - m.theta), 0.0f, 0.05f);
    float sn = 0.0f;
    float cs = 0.0f;
    drill_smo_sincos(o.electrical_angle_rad, &sn, &cs);
    EXPECT_EQ(o.sine, sn);
    EXPECT_EQ(o.cosine, cs);
  }
}

// Dropped out of lock on the synthetic motor with 14 acquisition samples kept:
// the next step takes the 15th, the one after it the 16th, and only from
// there on do steps count toward lock, so the lock comes on the 17th step.
TEST(DrillSmoStep, RelocksAfterLockSamplesStepsOnceAcquisitionHasSixteenSamples) {
  Tracked t = run_synthetic(1, 200);
  ASSERT_TRUE(t.o.observer_locked);
  t.s.observer_locked = false;
  t.s.lock_count = 0u;
  t.s.acquisition_samples = 14u;
  for (unsigned k = 1; k <= 17u; ++k) {
    const drill_smo_input in = synth_observer_input(t.motor);
    ASSERT_TRUE(drill_smo_step(&t.s, &in, &t.o));
    synth_advance(&t.motor);
    ASSERT_LE(std::fabs(t.o.phase_error_rad), kSynthObserverConfig.lock_phase_error_rad) << k;
    EXPECT_EQ(t.s.lock_count, k < 2u ? 0u : k - 1u) << k;
    EXPECT_EQ(t.o.observer_locked, k == 17u) << k;
  }
}

// Locked on a motor at a standstill angle, then told its angle is pi away:
// with a slow PLL the error stays beyond twice the lock window for more than
// lock_samples steps.
struct Standstill {
  drill_smo_config config;
  drill_smo_input input;
  drill_smo_state s;
  float settled_angle;
};

Standstill locked_pi_away() {
  Standstill t{};
  t.config = kSynthObserverConfig;
  t.config.pll_kp_per_s = 100.0f;
  t.config.pll_ki_per_s2 = 1.0f;
  t.input.voltage_beta_v = 3.0f;
  t.input.dt_s = kSynthDtS;
  t.input.commanded_direction = 1;
  EXPECT_TRUE(drill_smo_init(&t.s, &t.config));
  drill_smo_output o;
  for (int k = 0; k < 200; ++k) {
    EXPECT_TRUE(drill_smo_step(&t.s, &t.input, &o));
  }
  EXPECT_TRUE(o.angle_valid);
  t.settled_angle = t.s.electrical_angle_rad;
  t.s.observer_locked = true;
  t.s.lock_count = t.config.lock_samples;
  t.s.unlock_count = 0u;
  t.s.electrical_speed_rad_s = 0.0f;
  t.s.electrical_angle_rad = t.settled_angle + kPi;
  return t;
}

TEST(DrillSmoStep, UnlocksOnTheLockSamplesthStepBeyondTwiceTheWindow) {
  Standstill t = locked_pi_away();
  drill_smo_output o;
  for (unsigned k = 1; k <= t.config.lock_samples; ++k) {
    ASSERT_TRUE(drill_smo_step(&t.s, &t.input, &o));
    ASSERT_GT(std::fabs(o.phase_error_rad), 2.0f * t.config.lock_phase_error_rad) << k;
    const bool last = k == t.config.lock_samples;
    EXPECT_EQ(o.observer_locked, !last) << k;
    EXPECT_EQ(t.s.unlock_count, last ? 0u : k) << k;
  }
  EXPECT_EQ(t.s.lock_count, 0u);
  EXPECT_TRUE(o.angle_valid);
}

TEST(DrillSmoStep, OneStepInsideTwiceTheWindowRestartsTheUnlockCount) {
  Standstill t = locked_pi_away();
  drill_smo_output o;
  for (unsigned k = 1; k < t.config.lock_samples; ++k) {
    ASSERT_TRUE(drill_smo_step(&t.s, &t.input, &o));
  }
  ASSERT_EQ(t.s.unlock_count, t.config.lock_samples - 1u);
  t.s.electrical_angle_rad = t.settled_angle;
  ASSERT_TRUE(drill_smo_step(&t.s, &t.input, &o));
  EXPECT_LE(std::fabs(o.phase_error_rad), 2.0f * t.config.lock_phase_error_rad);
  EXPECT_EQ(t.s.unlock_count, 0u);
  EXPECT_TRUE(o.observer_locked);
}

// ---- Phase duties to alpha/beta ---------------------------------------------

TEST(DrillSmoSvpwmToAb, CentredDutiesGiveZero) {
  for (float bus : {1e-3f, 11.1f, 100.0f}) {
    float a = 7.0f;
    float b = 7.0f;
    EXPECT_TRUE(drill_smo_svpwm_to_ab(0.5f, 0.5f, 0.5f, bus, &a, &b));
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0f);
    EXPECT_TRUE(drill_smo_svpwm_to_ab(0.3f, 0.3f, 0.3f, bus, &a, &b));
    EXPECT_NEAR(a, 0.0f, 1e-6f * bus);
    EXPECT_NEAR(b, 0.0f, 1e-6f * bus);
  }
}

TEST(DrillSmoSvpwmToAb, AmplitudeInvariantClarke) {
  struct Case {
    float duty[3];
    float bus;
    float alpha;
    float beta;
  };
  const Case cases[] = {
      {{1.0f, 0.0f, 0.0f}, 12.0f, 8.0f, 0.0f},
      {{0.0f, 1.0f, 1.0f}, 12.0f, -8.0f, 0.0f},
      {{0.0f, 1.0f, 0.0f}, 12.0f, -4.0f, 6.92820323f},
      {{0.75f, 0.25f, 0.5f}, 10.0f, 2.5f, -1.44337567f},
  };
  for (const Case& c : cases) {
    float a = 0.0f;
    float b = 0.0f;
    ASSERT_TRUE(drill_smo_svpwm_to_ab(c.duty[0], c.duty[1], c.duty[2], c.bus, &a, &b));
    EXPECT_NEAR(a, c.alpha, 4e-6f * c.bus);
    EXPECT_NEAR(b, c.beta, 4e-6f * c.bus);
  }
}

TEST(DrillSmoSvpwmToAb, RefusalsLeaveZeros) {
  struct Case {
    float duty[3];
    float bus;
  };
  const Case cases[] = {
      {{-0.0001f, 0.5f, 0.5f}, 12.0f}, {{0.5f, 1.0001f, 0.5f}, 12.0f}, {{0.5f, 0.5f, -0.0001f}, 12.0f},
      {{0.5f, 0.5f, 0.5f}, 0.0f},      {{0.5f, 0.5f, 0.5f}, 100.1f},   {{0.5f, 0.5f, 0.5f}, -12.0f},
      {{kNaN, 0.5f, 0.5f}, 12.0f},     {{0.5f, kNaN, 0.5f}, 12.0f},    {{0.5f, 0.5f, kInf}, 12.0f},
      {{0.5f, 0.5f, 0.5f}, kNaN},
  };
  for (const Case& c : cases) {
    float a = 7.0f;
    float b = 7.0f;
    EXPECT_FALSE(drill_smo_svpwm_to_ab(c.duty[0], c.duty[1], c.duty[2], c.bus, &a, &b));
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0f);
  }
  float v = 7.0f;
  EXPECT_FALSE(drill_smo_svpwm_to_ab(0.5f, 0.5f, 0.5f, 12.0f, &v, nullptr));
  EXPECT_EQ(v, 7.0f);
  EXPECT_FALSE(drill_smo_svpwm_to_ab(0.5f, 0.5f, 0.5f, 12.0f, nullptr, &v));
  EXPECT_EQ(v, 7.0f);
}

}  // namespace
