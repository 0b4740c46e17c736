// The current-sense zero and live current on the simulated board, fed with
// samples of the test's own making while the dual ADC streams.
#include "drill_target/include/drill_current.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drill_target/include/drill_dual_adc.h"
#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"

using namespace stm32g431;
using drill_fixture::now_us;

namespace {

constexpr cq_profile kProfile = {3300000, 3300000, 2000};

// A fresh board whose dual ADC streams (nobody services it here: its state
// is all the current module asks of it).
void streaming(const std::function<void(sim::stm32g431&)>& body) {
  sim::isolated([&] {
    sim::stm32g431 chip;
    drill_fixture::configure_driver(chip);
    ASSERT_TRUE(drill_dual_bench_begin(now_us(), true));
    for (int i = 0; i < 2000 && drill_dual_state != DU_READY; ++i) {
      chip.busy(chip.us(5));
      drill_dual_poll(now_us());
    }
    ASSERT_TRUE(drill_dual_stream_start(now_us()));
    body(chip);
  });
}

uint32_t sequence;

// One sample latched now, `gap_us` after the previous one.
void feed(sim::stm32g431& chip, uint16_t a, uint16_t b, uint32_t gap_us = 2) {
  chip.busy(chip.us(gap_us));
  const du_sample s = {a, b, 0, 0, now_us(), ++sequence, false};
  drill_current_feed(&s, now_us());
}

void begin(sim::stm32g431&, const cq_profile& p = kProfile) {
  sequence = 0;
  ASSERT_TRUE(drill_current_bench_begin(&p, now_us(), true));
}

// 256 zero samples at the given level.
void zero(sim::stm32g431& chip, uint16_t a = 2048, uint16_t b = 2048) {
  for (uint32_t i = 0; i < CQ_ZERO_SAMPLES; ++i) {
    feed(chip, a, b);
  }
}

void expect_failed_chain(sim::stm32g431& chip, cq_fault f, const std::string& what = "") {
  EXPECT_EQ(drill_debug_current.state, CQ_FAILED) << what;
  EXPECT_EQ(drill_debug_current.fault, f) << what;
  EXPECT_EQ(drill_debug_current.flags & CQ_FLAG_VALID, 0u) << what;
  EXPECT_EQ(drill_debug_current.epoch % 2u, 0u) << what;
  EXPECT_EQ(drill_dual_state, DU_FAILED) << what;
  EXPECT_EQ(drill_config.state, DC_FAILED) << what;
  EXPECT_TRUE(drill_spi_failed()) << what;
  EXPECT_FALSE(chip.gpiof.level(1)) << what;
  EXPECT_FALSE(drill_current_active()) << what;
}

TEST(DrillCurrent, TakesTheZeroFrom256SamplesThenConvertsEverySample) {
  streaming([](sim::stm32g431& chip) {
    begin(chip);
    EXPECT_EQ(drill_debug_current.magic, CQ_MAGIC);
    EXPECT_EQ(drill_debug_current.epoch, 2u);
    EXPECT_EQ(drill_debug_current.scale_ma_per_count_q16, 176043u);
    // 2049 and 2047 in turn, 127 of each, then 2048 twice: a zero of 2048.
    for (uint32_t i = 1; i < CQ_ZERO_SAMPLES; ++i) {
      const int step = i == CQ_ZERO_SAMPLES - 1u ? 0 : (i & 1u) != 0u ? 1 : -1;
      feed(chip, static_cast<uint16_t>(2048 + step), static_cast<uint16_t>(2048 - step));
    }
    EXPECT_EQ(drill_debug_current.state, CQ_ZEROING);
    EXPECT_EQ(drill_debug_current.count, 255u);
    feed(chip, 2048, 2048);  // the 256th: the zero is taken, nothing converted
    EXPECT_EQ(drill_debug_current.state, CQ_READY);
    EXPECT_EQ(drill_debug_current.zero_a_q8, 2048u * 256u);
    EXPECT_EQ(drill_debug_current.zero_b_q8, 2048u * 256u);
    EXPECT_EQ(drill_debug_current.flags, CQ_FLAG_ZERO);
    EXPECT_EQ(drill_debug_current.peak_a_counts, 2u);
    EXPECT_EQ(drill_debug_current.last_sequence, 256u);

    struct vector {
      uint16_t raw;
      int32_t ma;
    };
    const vector vectors[] = {{2049, 3}, {2100, 140}, {1996, -140}, {2048, 0}};
    for (const vector& v : vectors) {
      feed(chip, v.raw, 2048);
      EXPECT_EQ(drill_debug_current.sense_a_ma, v.ma) << v.raw;
      EXPECT_EQ(drill_debug_current.sense_b_ma, 0);
      EXPECT_EQ(drill_debug_current.reconstructed_c_ma, -v.ma) << v.raw;
      EXPECT_EQ(drill_debug_current.flags, 7u);
    }
    EXPECT_EQ(drill_debug_current.epoch % 2u, 0u);
    EXPECT_EQ(drill_debug_current.state, CQ_READY);
  });
}

// The scale across the whole range of the ADC reference, against the
// 64-bit formula.
TEST(DrillCurrent, TheScaleFollowsTheAdcReferenceToTheNearest) {
  for (const uint32_t a : {2800000u, 3141593u, 3600000u}) {
    streaming([&](sim::stm32g431& chip) {
      begin(chip, {a, 3300000, 2000});
      EXPECT_EQ(drill_debug_current.scale_ma_per_count_q16, (uint64_t{a} * 65536000u + 614250000u) / 1228500000u) << a;
    });
  }
}

// 1736 counts above the zero: 444416 x 176043 does not fit 32 bits.
TEST(DrillCurrent, AProductBeyond32BitsConvertsExactlyAndTheOverLimitValueStaysPublished) {
  streaming([](sim::stm32g431& chip) {
    begin(chip);
    zero(chip);
    feed(chip, 3784, 2048);
    EXPECT_EQ(drill_debug_current.sense_a_ma, 4663);
    EXPECT_EQ(drill_debug_current.reconstructed_c_ma, -4663);
    expect_failed_chain(chip, CQ_LIMIT);
  });
}

TEST(DrillCurrent, PhasesAtTheLimitPassAndAReconstructedPhaseBeyondItFails) {
  streaming([](sim::stm32g431& chip) {
    begin(chip, {3300000, 3300000, 140});
    zero(chip);
    feed(chip, 2100, 2048);  // +140, 0, -140
    feed(chip, 1996, 2048);  // -140, 0, +140
    ASSERT_EQ(drill_debug_current.state, CQ_READY);
    feed(chip, 2100, 2049);  // +140, +3: C is -143
    EXPECT_EQ(drill_debug_current.reconstructed_c_ma, -143);
    expect_failed_chain(chip, CQ_LIMIT);
  });
}

struct sample_case {
  const char* what;
  cq_profile profile;
  std::vector<uint16_t> phase_a;  // zero samples of phase A (phase B at mid-window)
  cq_fault fault;                 // CQ_NONE: all accepted
};

// The accepted range and the zero window follow both references, rounded
// inwards: ceil for the lower bounds, floor for the upper ones.
TEST(DrillCurrent, ZeroSamplesOutsideTheRangeTheWindowOrTheSpreadFail) {
  constexpr cq_profile equal = {3300000, 3300000, 2000};
  constexpr cq_profile unequal = {2800000, 3465000, 2000};  // range 366..4094, window 2476..2592
  const sample_case cases[] = {
      {"below the range", equal, {310}, CQ_RANGE},
      {"range floor, outside the window", equal, {311}, CQ_OFFSET},
      {"range top, outside the window", equal, {3784}, CQ_OFFSET},
      {"above the range", equal, {3785}, CQ_RANGE},
      {"window edges", equal, {1998, 1998 + 16}, CQ_NONE},
      {"below the window", equal, {1997}, CQ_OFFSET},
      {"above the window", equal, {2098}, CQ_OFFSET},
      {"spread of 16", equal, {2040, 2056, 2048}, CQ_NONE},
      {"spread of 17", equal, {2040, 2056, 2057}, CQ_NOISE},
      {"unequal: below the range", unequal, {365}, CQ_RANGE},
      {"unequal: range floor", unequal, {366}, CQ_OFFSET},
      {"unequal: window edges", unequal, {2476, 2476 + 16}, CQ_NONE},
      {"unequal: below the window", unequal, {2475}, CQ_OFFSET},
      {"unequal: above the window", unequal, {2593}, CQ_OFFSET},
      {"low amplifier reference: above the range", {3600000, 3135000, 2000}, {3282}, CQ_RANGE},
  };
  for (const sample_case& c : cases) {
    streaming([&](sim::stm32g431& chip) {
      begin(chip, c.profile);
      const uint16_t b = c.profile.adc_reference_uv == 3300000u   ? 2048
                         : c.profile.adc_reference_uv == 2800000u ? 2530
                                                                  : 1780;
      for (uint16_t a : c.phase_a) {
        feed(chip, a, b);
      }
      if (c.fault == CQ_NONE) {
        EXPECT_EQ(drill_debug_current.state, CQ_ZEROING) << c.what << ": fault " << drill_debug_current.fault;
        EXPECT_EQ(drill_debug_current.count, c.phase_a.size()) << c.what;
      } else {
        expect_failed_chain(chip, c.fault, c.what);
      }
      if (c.fault == CQ_NOISE) {
        EXPECT_EQ(drill_debug_current.peak_a_counts, 17u);  // the spread that failed
      }
    });
  }
}

TEST(DrillCurrent, SamplesOutOfSequenceOrOutOfTimeFail) {
  const std::function<void(sim::stm32g431&)> spoil[] = {
      [](sim::stm32g431& chip) {  // the same sequence number again
        --sequence;
        feed(chip, 2048, 2048);
      },
      [](sim::stm32g431& chip) {  // two ahead
        ++sequence;
        feed(chip, 2048, 2048);
      },
      [](sim::stm32g431&) {  // latched at the same time as the previous one
        const du_sample s = {2048, 2048, 0, 0, drill_debug_current.last_observed_us, ++sequence, false};
        drill_current_feed(&s, now_us());
      },
  };
  for (const auto& f : spoil) {
    streaming([&](sim::stm32g431& chip) {
      begin(chip);
      feed(chip, 2048, 2048);
      feed(chip, 2048, 2048);
      f(chip);
      expect_failed_chain(chip, CQ_SEQUENCE);
      EXPECT_EQ(drill_debug_current.peak_a_counts, 0u);
    });
  }
  streaming([](sim::stm32g431& chip) {  // a sample more than 30 us older than the poll
    begin(chip);
    feed(chip, 2048, 2048);
    const du_sample s = {2048, 2048, 0, 0, now_us() - 31u, ++sequence, false};
    drill_current_feed(&s, now_us());
    expect_failed_chain(chip, CQ_TIME);
  });
  streaming([](sim::stm32g431& chip) {  // no sample for more than 100 us
    begin(chip);
    feed(chip, 2048, 2048);
    chip.busy(chip.us(101));
    drill_current_poll(now_us());
    expect_failed_chain(chip, CQ_TIME);
  });
}

// 256 samples 78 us apart take 19968 us; 80 us apart they would take 20480.
TEST(DrillCurrent, TheZeroMustBeCompleteWithin20000Us) {
  for (uint32_t gap : {78u, 80u}) {
    streaming([&](sim::stm32g431& chip) {
      begin(chip);
      uint32_t latched = now_us();
      for (uint32_t i = 0; i < CQ_ZERO_SAMPLES && drill_current_active(); ++i) {
        latched += gap;
        while (now_us() < latched) {
          chip.busy(chip.us(1));
        }
        const du_sample s = {2048, 2048, 0, 0, latched, ++sequence, false};
        drill_current_feed(&s, now_us());
        drill_current_poll(now_us());
      }
      if (gap == 78u) {
        EXPECT_EQ(drill_debug_current.state, CQ_READY) << "fault " << drill_debug_current.fault;
      } else {
        expect_failed_chain(chip, CQ_TIME);
        EXPECT_LT(drill_debug_current.count, CQ_ZERO_SAMPLES);
      }
    });
  }
}

TEST(DrillCurrent, ABadProfileOrABrokenInterlockStopsTheWholeSamplingChain) {
  struct bad {
    const char* what;
    const cq_profile* profile;
    cq_fault fault;
  };
  static constexpr cq_profile no_limit = {3300000, 3300000, 0};
  static constexpr cq_profile too_high = {3300000, 3300000, 2001};
  static constexpr cq_profile low_reference = {2799999, 3300000, 2000};
  const bad cases[] = {{"null profile", nullptr, CQ_ARGUMENT},
                       {"limit 0", &no_limit, CQ_ARGUMENT},
                       {"limit 2001", &too_high, CQ_ARGUMENT},
                       {"ADC reference too low", &low_reference, CQ_ARGUMENT}};
  for (const bad& c : cases) {
    streaming([&](sim::stm32g431& chip) {
      EXPECT_FALSE(drill_current_bench_begin(c.profile, now_us(), true));
      expect_failed_chain(chip, c.fault, c.what);
    });
  }
  streaming([](sim::stm32g431& chip) {
    begin(chip);
    feed(chip, 2048, 2048);
    mmio::write(GPIOB->BSRR, 1u << 0);  // a drive pin driven
    drill_current_poll(now_us());
    expect_failed_chain(chip, CQ_INTERLOCK);
    const uint32_t epoch = drill_debug_current.epoch;
    drill_current_abort();  // failed: nothing more
    EXPECT_EQ(drill_debug_current.epoch, epoch);
  });
  streaming([](sim::stm32g431& chip) {
    EXPECT_FALSE(drill_current_bench_begin(&kProfile, now_us(), false));
    drill_current_abort();  // idle: nothing
    EXPECT_EQ(drill_debug_current.state, CQ_IDLE);
    EXPECT_EQ(drill_dual_state, DU_STREAM);
    begin(chip);
    drill_current_abort();
    expect_failed_chain(chip, CQ_INTERLOCK);
  });
}

}  // namespace
