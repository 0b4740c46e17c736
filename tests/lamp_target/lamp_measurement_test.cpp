/*
 * Checks the conversion of a raw ADC frame into a measurement: the supply voltage from the VREFINT
 * code and its calibration value, then the LED voltage, LED current and NTC resistance scaled from
 * their codes, and the quality flags. Refused frames are checked for the status the check order
 * gives and for an output left untouched byte for byte. A 64-bit reference model then checks the
 * results exactly, over every calibration and VREFINT code and a large spread of LED codes.
 */
#include <gtest/gtest.h>

#include "lamp_target/include/lamp_measurement.h"

namespace {

// A fixed clock, and frame() stamps its samples 12 and 1 ms before it, well inside the 20 ms age
// limit that the staleness cases probe.
constexpr uint32_t kNow = 1000;

// A fresh frame: cal 1650 with vrefint 1500 puts VDDA at 3.3 V.
lamp_adc_frame frame(uint16_t ntc = 2048, uint16_t led_v = 2048, uint16_t led_i = 100, uint16_t vrefint = 1500) {
  // Fields in order are the NTC, LED voltage, LED current and VREFINT codes, then the first and
  // completed stamps and the sequence. A nonzero sequence keeps the frame from reading as stale.
  return lamp_adc_frame{ntc, led_v, led_i, vrefint, kNow - 12, kNow - 1, 7};
}

// Fails the test unless the frame converts, then returns the filled measurement.
lamp_measurement measure_ok(const lamp_adc_frame& f, uint16_t cal = 1650) {
  lamp_measurement m{};
  EXPECT_EQ(lamp_measurement_from_frame(&f, cal, kNow, &m), LAMP_MEAS_OK);
  return m;
}

TEST(LampMeasurement, ConvertsTheReferenceFrame) {
  // cal x 3000000 passes 2^32 for this calibration already.
  const lamp_measurement m = measure_ok(frame());
  // 1650 x 3000000 / 1500 is exactly 3300000 uV.
  EXPECT_EQ(m.estimated_vdda_uv, 3300000u);
  // 2048 x 1650 x 6000000 / (1500 x 4095) = 3300805.86, which rounds to 3300806.
  EXPECT_EQ(m.nominal_led_uv, 3300806u);
  // 100 x 1650 x 15000000 / (1500 x 4095) = 402930.4 uA.
  EXPECT_EQ(m.nominal_led_current_ua, 402930u);
  // The expected resistances here and below agree with 10000 x code / (4095 - code), rounded, so
  // 2048 gives 10004.9. They do not depend on the supply, as the cal 2000 case shows.
  EXPECT_EQ(m.nominal_ntc_ohm, 10005u);
  EXPECT_EQ(m.quality_flags, uint32_t{LAMP_MEAS_CURRENT_OUTSIDE_GAIN_WINDOW});  // 100 codes: 80 mV of sense
  EXPECT_EQ(m.first_sample_ms, kNow - 12);
  EXPECT_EQ(m.completed_ms, kNow - 1);
  EXPECT_EQ(m.sequence, 7u);

  // The largest calibration with the largest codes the checks let through.
  const lamp_measurement top = measure_ok(frame(4078, 4094, 4094, 1667), 2000);
  // 6000000000 / 1667 = 3599280.1 uV. VREFINT 1666 would put VDDA above 3.6 V, so 1667 is the
  // lowest code this calibration admits.
  EXPECT_EQ(top.estimated_vdda_uv, 3599280u);
  EXPECT_EQ(top.nominal_led_uv, 7196802u);           // 2 x 4094 / 4095 x VDDA
  EXPECT_EQ(top.nominal_led_current_ua, 17992006u);  // 5 x 4094 / 4095 x VDDA
  EXPECT_EQ(top.nominal_ntc_ohm, 2398824u);
}

TEST(LampMeasurement, GainWindowAndNtcLimitsAtTheirEdges) {
  struct edge {
    uint16_t ntc;
    uint16_t led_i;
    uint32_t flags;
    uint32_t ntc_ohm;
  };
  // Each limit gets a code just inside it and one just outside. At 3.3 V, 620 codes are 0.4996 V
  // and 621 codes are 0.5004 V, and 3474 and 3475 fall either side of 2.8 V. An NTC code of 16 or
  // less, or 4079 or more, reports 0 ohm with its flag.
  const edge edges[] = {
      {2048, 620, LAMP_MEAS_CURRENT_OUTSIDE_GAIN_WINDOW, 10005},  // below 0.5 V
      {2048, 621, 0, 10005},
      {2048, 3474, 0, 10005},
      {2048, 3475, LAMP_MEAS_CURRENT_OUTSIDE_GAIN_WINDOW, 10005},  // above VDDA - 0.5 V
      {16, 1000, LAMP_MEAS_NTC_NEAR_SHORT, 0},
      {17, 1000, 0, 42},
      {4078, 1000, 0, 2398824},
      {4079, 1000, LAMP_MEAS_NTC_NEAR_OPEN, 0},
      {4095, 1000, LAMP_MEAS_NTC_NEAR_OPEN, 0},  // a saturated NTC code is an open, not a refusal
      {0, 0, LAMP_MEAS_NTC_NEAR_SHORT | LAMP_MEAS_CURRENT_OUTSIDE_GAIN_WINDOW, 0},
  };
  for (const edge& e : edges) {
    SCOPED_TRACE(testing::Message() << "ntc " << e.ntc << " led_i " << e.led_i);
    const lamp_measurement m = measure_ok(frame(e.ntc, 2048, e.led_i));
    EXPECT_EQ(m.quality_flags, e.flags);
    EXPECT_EQ(m.nominal_ntc_ohm, e.ntc_ohm);
  }
}

TEST(LampMeasurement, RefusalsFollowTheCheckOrderAndLeaveTheOutputAlone) {
  struct refusal {
    const char* what;
    lamp_adc_frame f;
    uint16_t cal;
    uint32_t now;
    lamp_measurement_status status;
  };
  const lamp_adc_frame good = frame();
  lamp_adc_frame seq0 = good;
  seq0.sequence = 0;
  // Some cases trip two checks to show which comes first: calibration outside 1000 to 2000, then
  // raw codes (VREFINT 0 or 4095, LED 4095, NTC above 4095), then staleness, then supply. VREFINT
  // 3000 would give 1.65 V, but its 1000 ms old stamps are caught first.
  const refusal cases[] = {
      {"cal 999", good, 999, kNow, LAMP_MEAS_CALIBRATION},
      {"cal 2001", good, 2001, kNow, LAMP_MEAS_CALIBRATION},
      {"bad cal before a saturated channel", frame(2048, 4095), 900, kNow, LAMP_MEAS_CALIBRATION},
      {"vrefint 0 never divides", frame(2048, 2048, 100, 0), 1650, kNow, LAMP_MEAS_RAW_RANGE},
      {"vrefint 0 with a bad cal", frame(2048, 2048, 100, 0), 2001, kNow, LAMP_MEAS_CALIBRATION},
      {"vrefint 4095", frame(2048, 2048, 100, 4095), 1650, kNow, LAMP_MEAS_RAW_RANGE},
      {"led_v 4095", frame(2048, 4095), 1650, kNow, LAMP_MEAS_RAW_RANGE},
      {"led_i 4095", frame(2048, 2048, 4095), 1650, kNow, LAMP_MEAS_RAW_RANGE},
      {"ntc above 12 bits", frame(4096), 1650, kNow, LAMP_MEAS_RAW_RANGE},
      {"a saturated channel before staleness", lamp_adc_frame{2048, 4095, 100, 1500, 0, 0, 0}, 1650, kNow,
       LAMP_MEAS_RAW_RANGE},
      {"sequence 0", seq0, 1650, kNow, LAMP_MEAS_STALE},
      {"first sample 21 ms old", good, 1650, good.first_sample_ms + 21, LAMP_MEAS_STALE},
      {"completed 21 ms ago", lamp_adc_frame{2048, 2048, 100, 1500, kNow - 5, kNow - 21, 1}, 1650, kNow,
       LAMP_MEAS_STALE},
      {"spanning 21 ms", lamp_adc_frame{2048, 2048, 100, 1500, kNow - 21, kNow - 0, 1}, 1650, kNow + 0,
       LAMP_MEAS_STALE},
      {"stamped after now", good, 1650, good.first_sample_ms - 1, LAMP_MEAS_STALE},
      {"staleness before the supply", lamp_adc_frame{2048, 2048, 100, 3000, 0, 0, 1}, 1650, kNow, LAMP_MEAS_STALE},
      {"VDDA 2698650 uV", frame(2048, 2048, 100, 2001), 1800, kNow, LAMP_MEAS_SUPPLY_RANGE},
      {"VDDA 3603604 uV", frame(2048, 2048, 100, 999), 1200, kNow, LAMP_MEAS_SUPPLY_RANGE},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    lamp_measurement out;
    // The pattern makes any write by a refused conversion show up in the byte check below.
    memset(&out, 0xA5, sizeof out);
    EXPECT_EQ(lamp_measurement_from_frame(&c.f, c.cal, c.now, &out), c.status);
    for (size_t i = 0; i < sizeof out; ++i) {
      ASSERT_EQ(reinterpret_cast<const uint8_t*>(&out)[i], 0xA5u);
    }
  }
  lamp_measurement out{};
  EXPECT_EQ(lamp_measurement_from_frame(nullptr, 1650, kNow, &out), LAMP_MEAS_ARGUMENT);
  // Even with cal 0, a missing output gives an argument refusal, so the pointers are checked
  // before the calibration.
  EXPECT_EQ(lamp_measurement_from_frame(&good, 0, kNow, nullptr), LAMP_MEAS_ARGUMENT);
}

TEST(LampMeasurement, SupplyBoundsAreInclusiveAndFramesAtTheirAgeLimitsCount) {
  // 1800 x 3000000 / 2000 and 1200 x 3000000 / 1000 land exactly on 2.7 V and 3.6 V, and both are
  // accepted.
  EXPECT_EQ(measure_ok(frame(2048, 2048, 100, 2000), 1800).estimated_vdda_uv, 2700000u);
  EXPECT_EQ(measure_ok(frame(2048, 2048, 100, 1000), 1200).estimated_vdda_uv, 3600000u);
  // Stamps exactly 20 ms old, and a span of exactly 20 ms, still count as fresh.
  const lamp_adc_frame old{2048, 2048, 100, 1500, kNow - 20, kNow - 20, 1};
  const lamp_adc_frame span{2048, 2048, 100, 1500, kNow - 20, kNow, 1};
  lamp_measurement m;
  EXPECT_EQ(lamp_measurement_from_frame(&old, 1650, kNow, &m), LAMP_MEAS_OK);
  EXPECT_EQ(lamp_measurement_from_frame(&span, 1650, kNow, &m), LAMP_MEAS_OK);
  // Stamps across the wrap of the tick.
  const lamp_adc_frame wrapped{2048, 2048, 100, 1500, 0xFFFFFFF6u, 0xFFFFFFFEu, 1};
  // Now 5 is 15 ms after 0xFFFFFFF6 and 7 ms after 0xFFFFFFFE modulo 2^32, so the frame passes
  // only if ages are taken across the wrap.
  EXPECT_EQ(lamp_measurement_from_frame(&wrapped, 1650, 5, &m), LAMP_MEAS_OK);
}

// The conversion as 64-bit products and rounded divisions, against which
// the image's 32-bit arithmetic must agree bit for bit.
struct wide {
  lamp_measurement_status status;
  uint32_t vdda, led_uv, led_ua;
  bool outside;
};

wide wide_form(uint16_t cal, uint16_t vrefint, uint16_t led_v, uint16_t led_i) {
  // Rounds half up by adding half the divisor before dividing.
  const auto rounded = [](uint64_t n, uint64_t d) { return (n + d / 2u) / d; };
  const uint64_t ref = uint64_t{cal} * 3000000u;
  const uint64_t vdda = rounded(ref, vrefint);
  // The supply check uses the rounded VDDA, so both bounds are inclusive in whole microvolts.
  if (vdda < 2700000u || vdda > 3600000u) {
    return {LAMP_MEAS_SUPPLY_RANGE, 0, 0, 0, false};
  }
  // d is VREFINT x 4095, the common denominator, so a code's voltage is code x ref / d.
  const uint64_t d = uint64_t{vrefint} * 4095u;
  const uint64_t x = led_i * ref;
  const uint64_t lower = d * 500000u;
  // 12285000000 is 3000000 x 4095, so the upper bound is ref x 4095 - lower. Divided by d, the
  // flag means led_i x VDDA / 4095 is below 0.5 V or above VDDA - 0.5 V, using the unrounded VDDA.
  return {LAMP_MEAS_OK, static_cast<uint32_t>(vdda),
          static_cast<uint32_t>(rounded(uint64_t{led_v} * cal * 6000000u, d)),
          static_cast<uint32_t>(rounded(x * 5u, d)), x < lower || x > cal * uint64_t{12285000000u} - lower};
}

// Fresh stamps, a nonzero sequence and a mid-range NTC code leave the supply as the only possible
// refusal.
void expect_wide_form(uint16_t cal, uint16_t vrefint, uint16_t led_v, uint16_t led_i) {
  const lamp_adc_frame f{2048, led_v, led_i, vrefint, kNow - 12, kNow - 1, 7};
  lamp_measurement m{};
  const lamp_measurement_status got = lamp_measurement_from_frame(&f, cal, kNow, &m);
  const wide w = wide_form(cal, vrefint, led_v, led_i);
  ASSERT_EQ(got, w.status) << "cal " << cal << " vrefint " << vrefint;
  if (got == LAMP_MEAS_OK) {
    ASSERT_EQ(m.estimated_vdda_uv, w.vdda) << "cal " << cal << " vrefint " << vrefint;
    ASSERT_EQ(m.nominal_led_uv, w.led_uv) << "cal " << cal << " vrefint " << vrefint << " led_v " << led_v;
    ASSERT_EQ(m.nominal_led_current_ua, w.led_ua) << "cal " << cal << " vrefint " << vrefint << " led_i " << led_i;
    ASSERT_EQ((m.quality_flags & LAMP_MEAS_CURRENT_OUTSIDE_GAIN_WINDOW) != 0u, w.outside)
        << "cal " << cal << " vrefint " << vrefint << " led_i " << led_i;
  }
}

TEST(LampMeasurement, AgreesWithThe64BitProductsOverTheInputRange) {
  // Every calibration against every VREFINT code, with the largest codes.
  for (uint16_t cal = 1000; cal <= 2000; ++cal) {
    // VREFINT 0 and 4095 are refused on raw range, so 1 to 4094 covers every code that reaches the
    // arithmetic.
    for (uint16_t v = 1; v <= 4094; ++v) {
      expect_wide_form(cal, v, 4094, 4094);
    }
  }
  // Every LED code where cal x 3000000 fits 32 bits, where it just passes
  // them and at the top, against every VREFINT code the supply admits.
  for (const uint16_t cal : {1000, 1431, 1432, 2000}) {
    for (uint16_t v = 1; v <= 4094; ++v) {
      // Skips VREFINT codes whose VDDA the supply check refuses.
      if (wide_form(cal, v, 0, 0).status != LAMP_MEAS_OK) {
        continue;
      }
      // Takes every code for one VREFINT in 16 and every 61st code otherwise. The current code
      // runs down as the voltage code runs up, so both sweep their range together.
      for (uint16_t code = 0; code <= 4094; code = static_cast<uint16_t>(code + (v % 16u == 0u ? 1u : 61u))) {
        expect_wide_form(cal, v, code, static_cast<uint16_t>(4094u - code));
      }
    }
  }
  // And a spread of everything else.
  uint32_t seed = 0x2545F491u;
  const auto next = [&seed](uint32_t span) {
    // A linear congruential step. Shifting out the low 8 bits drops its shortest-period bits
    // before the modulo.
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % span;
  };
  // A million draws over cal 1000 to 2000, VREFINT 1 to 4094 and LED codes 0 to 4094. The seed is
  // fixed, so any failure repeats.
  for (int i = 0; i < 1000000; ++i) {
    const auto cal = static_cast<uint16_t>(1000u + next(1001));
    const auto v = static_cast<uint16_t>(1u + next(4094));
    expect_wide_form(cal, v, static_cast<uint16_t>(next(4095)), static_cast<uint16_t>(next(4095)));
  }
}

}  // namespace
