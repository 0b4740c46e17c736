/*
 * Tests nlm_map_frame, which checks a layout, params and frame record in a fixed order. It then
 * scores each channel from its row of weights over the feature cells and decides its on flag and
 * level. The Fixture holds a three-channel layout and a frame that passes every check, and each
 * test bends one thing and reads the status and output record. Refusals must leave the output all
 * zero. Accepted frames fill score_permille, on and level up to the layout's channel count, with
 * zeros past it. The arithmetic table traces rounding, the threshold comparison and the level cap
 * with worked numbers.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "soc_peer/nail_led_mapper.h"

namespace {

constexpr uint32_t kModel = 77;

// A valid three-channel layout and a frame with a hand that passes every
// check; each test bends one thing.
struct Fixture {
  // Sized for the largest layout, so any channel count up to NLM_MAX_CHANNELS can be tested; every
  // weight starts at 0.
  std::vector<uint8_t> weights = std::vector<uint8_t>(NLM_MAX_CHANNELS * NLM_FEATURE_CELLS, 0);
  // Every channel level starts at 200, which a lit channel reports while the cap is 255.
  std::vector<uint8_t> levels = std::vector<uint8_t>(NLM_MAX_CHANNELS, 200);
  std::vector<uint8_t> features = std::vector<uint8_t>(NLM_FEATURE_CELLS, 0);
  nlm_layout layout{kModel, 3, true, nullptr, nullptr};
  nlm_params params{kModel, 500, 10, 255};
  nlm_frame frame{kModel, 20, 19, 20, 19, 1, 1, 1, 10, nullptr};
  nlm_map_output out;

  Fixture() {
    // The record pointers are set here, once the vectors hold their data.
    layout.weights = weights.data();
    layout.channel_level = levels.data();
    frame.features = features.data();
    // 0xAA fill, so a refusal that does not clear the output fails all_zero.
    memset(&out, 0xAA, sizeof out);
  }
  // Row-major footprint table: the row is the channel, the column the cell.
  uint8_t& weight(size_t channel, size_t cell) { return weights[channel * NLM_FEATURE_CELLS + cell]; }
  nlm_status map() { return nlm_map_frame(&layout, &params, &frame, &out); }
};

bool all_zero(const nlm_map_output& o) {
  nlm_map_output zero;
  memset(&zero, 0, sizeof zero);
  return memcmp(&o, &zero, sizeof o) == 0;
}

struct CheckCase {
  const char* what;
  void (*bend)(Fixture&);
  nlm_status status;
};

// One row per check, in the order the mapper tests them: where two checks
// fail at once, the earlier one decides.
const CheckCase kChecks[] = {
    {"channels 0", [](Fixture& f) { f.layout.channels = 0; }, NLM_INVALID_ARGUMENT},
    {"channels 123 before enabled",
     [](Fixture& f) {
       // Two faults at once: the channel-count check comes first, so the status is
       // INVALID_ARGUMENT, not LAYOUT_DISABLED.
       f.layout.channels = 123;
       f.layout.enabled = false;
     },
     NLM_INVALID_ARGUMENT},
    {"layout model 0", [](Fixture& f) { f.layout.model_id = 0; }, NLM_INVALID_ARGUMENT},
    {"weights missing", [](Fixture& f) { f.layout.weights = nullptr; }, NLM_INVALID_ARGUMENT},
    {"levels missing", [](Fixture& f) { f.layout.channel_level = nullptr; }, NLM_INVALID_ARGUMENT},
    {"disabled before params",
     [](Fixture& f) {
       // A disabled layout is reported ahead of bad params.
       f.layout.enabled = false;
       f.params.threshold_permille = 0;
     },
     NLM_LAYOUT_DISABLED},
    {"params of another model", [](Fixture& f) { f.params.model_id = kModel + 1; }, NLM_BAD_PARAMS},
    {"threshold 0", [](Fixture& f) { f.params.threshold_permille = 0; }, NLM_BAD_PARAMS},
    {"threshold 1001", [](Fixture& f) { f.params.threshold_permille = 1001; }, NLM_BAD_PARAMS},
    {"min confidence 0 before frame",
     [](Fixture& f) {
       // A bad params record is reported ahead of an invalid frame.
       f.params.min_confidence = 0;
       f.frame.valid = 0;
     },
     NLM_BAD_PARAMS},
    {"frame of another model", [](Fixture& f) { f.frame.model_id = kModel + 1; }, NLM_BAD_FRAME},
    {"frame not valid", [](Fixture& f) { f.frame.valid = 0; }, NLM_BAD_FRAME},
    {"source 0",
     [](Fixture& f) {
       // Zeroing all four sequence numbers gives source 0, which must be refused as a bad frame.
       f.frame.source_frame_seq = 0;
       f.frame.capture_baseline_seq = 0;
       f.frame.min_source_frame_seq = 0;
       f.frame.last_source_frame_seq = 0;
     },
     NLM_BAD_FRAME},
    {"baseline equals source", [](Fixture& f) { f.frame.capture_baseline_seq = 20; }, NLM_BAD_FRAME},
    {"source below minimum", [](Fixture& f) { f.frame.min_source_frame_seq = 21; }, NLM_BAD_FRAME},
    {"last equals source", [](Fixture& f) { f.frame.last_source_frame_seq = 20; }, NLM_BAD_FRAME},
    {"features missing before confidence",
     [](Fixture& f) {
       // Missing features count as a frame fault and are caught before the inference flag.
       f.frame.features = nullptr;
       f.frame.inference_ok = 0;
     },
     NLM_BAD_FRAME},
    {"inference failed", [](Fixture& f) { f.frame.inference_ok = 0; }, NLM_LOW_CONFIDENCE},
    {"confidence one below", [](Fixture& f) { f.frame.confidence = 9; }, NLM_LOW_CONFIDENCE},
    {"low confidence before no hand",
     [](Fixture& f) {
       // Confidence is checked before hand presence.
       f.frame.confidence = 9;
       f.frame.hand_present = 0;
     },
     NLM_LOW_CONFIDENCE},
    {"no hand", [](Fixture& f) { f.frame.hand_present = 0; }, NLM_NO_HAND},
    {"confidence equal", [](Fixture& f) { f.frame.confidence = 10; }, NLM_OK},
    {"source equals minimum, baseline 64-bit",
     [](Fixture& f) {
       // Source 2^40+1 equals its minimum, baseline 2^40 lies just below it, and last frame 1 lies
       // far below; every one of these comparisons needs more than 32 bits.
       f.frame.source_frame_seq = (uint64_t{1} << 40) + 1;
       f.frame.min_source_frame_seq = f.frame.source_frame_seq;
       f.frame.capture_baseline_seq = uint64_t{1} << 40;
       f.frame.last_source_frame_seq = 1;
     },
     NLM_OK},
    {"threshold 1000", [](Fixture& f) { f.params.threshold_permille = 1000; }, NLM_OK},
    {"122 channels", [](Fixture& f) { f.layout.channels = 122; }, NLM_OK},
};

// Each row starts with channel 0 weighted on a full-bright cell 0, so an OK row always lights
// channel 0.
TEST(NailLedMapper, ChecksInOrderAndClearTheOutput) {
  for (const auto& c : kChecks) {
    Fixture f;
    f.weight(0, 0) = 1;
    f.features[0] = 255;
    c.bend(f);
    EXPECT_EQ(f.map(), c.status) << c.what;
    if (c.status == NLM_OK) {
      EXPECT_EQ(f.out.channels, f.layout.channels) << c.what;
      EXPECT_EQ(f.out.on[0], 1u) << c.what;
    } else {
      // Every refusal must zero the whole output, overwriting the 0xAA fill.
      EXPECT_TRUE(all_zero(f.out)) << c.what;
    }
  }
}

TEST(NailLedMapper, NullRecordsAreRefused) {
  Fixture f;
  // A null layout still clears the output; the other nulls are checked for status only.
  EXPECT_EQ(nlm_map_frame(nullptr, &f.params, &f.frame, &f.out), NLM_INVALID_ARGUMENT);
  EXPECT_TRUE(all_zero(f.out));
  EXPECT_EQ(nlm_map_frame(&f.layout, nullptr, &f.frame, &f.out), NLM_INVALID_ARGUMENT);
  EXPECT_EQ(nlm_map_frame(&f.layout, &f.params, nullptr, &f.out), NLM_INVALID_ARGUMENT);
  EXPECT_EQ(nlm_map_frame(&f.layout, &f.params, &f.frame, nullptr), NLM_INVALID_ARGUMENT);
}

// Inputs are channel 0's cells, threshold, channel level and cap. Expected outputs are the score,
// on flag and level. A channel is on when the exact weighted mean reaches the threshold and
// min(channel level, cap) is above 0.
struct ArithmeticCase {
  const char* what;
  std::vector<std::pair<uint8_t, uint8_t>> cells;  // (weight, feature) from cell 0 on
  uint16_t threshold;
  uint8_t channel_level;
  uint8_t cap;
  // 1000 times the weighted mean feature over 255, rounded half up; with no weight in the
  // footprint the score is 0.
  uint16_t score;
  bool on;
  uint8_t level;
};

// Channel 0 of a one-channel layout; cells not listed have weight 0.
const ArithmeticCase kArithmetic[] = {
    // 1000 * 128 / 255 = 501.96: the score rounds to 502, the mean stays below it.
    {"rounded score above the mean", {{1, 128}}, 502, 200, 255, 502, false, 0},
    {"mean above the threshold", {{1, 128}}, 501, 200, 255, 502, true, 200},
    // 1000 * 255 / (255 * 400) = 2.5 exactly: the half rounds up.
    {"half rounds up", {{255, 1}, {145, 0}}, 3, 200, 255, 3, false, 0},
    {"half, threshold below", {{255, 1}, {145, 0}}, 2, 200, 255, 3, true, 200},
    {"full scale on at 1000", {{255, 255}, {255, 255}}, 1000, 9, 255, 1000, true, 9},
    {"empty footprint", {{0, 255}}, 1, 200, 255, 0, false, 0},
    {"cap 0 keeps it off", {{7, 200}}, 1, 200, 0, 784, false, 0},
    {"channel level 0 keeps it off", {{7, 200}}, 1, 0, 255, 784, false, 0},
    {"level capped", {{7, 200}}, 1, 200, 150, 784, true, 150},
    {"level under the cap", {{7, 200}}, 1, 200, 250, 784, true, 200},
    {"all dark", {{9, 0}}, 1, 200, 255, 0, false, 0},
};

TEST(NailLedMapper, ScoreRoundsButTheExactMeanDecides) {
  for (const auto& c : kArithmetic) {
    Fixture f;
    f.layout.channels = 1;
    for (size_t i = 0; i < c.cells.size(); ++i) {
      f.weight(0, i) = c.cells[i].first;
      f.features[i] = c.cells[i].second;
    }
    f.params.threshold_permille = c.threshold;
    f.params.level_cap = c.cap;
    f.levels[0] = c.channel_level;
    ASSERT_EQ(f.map(), NLM_OK) << c.what;
    EXPECT_EQ(f.out.channels, 1u) << c.what;
    // For example, 7 times 200 over weight 7 gives a mean of 200, and 1000 * 200 / 255 = 784.31
    // rounds to 784.
    EXPECT_EQ(f.out.score_permille[0], c.score) << c.what;
    EXPECT_EQ(f.out.on[0], c.on ? 1u : 0u) << c.what;
    EXPECT_EQ(f.out.level[0], c.level) << c.what;
  }
}

// Every weight and feature at 255 on 122 channels: the weighted sums run past
// 32 bits once scaled, and every row of the footprint table is read.
TEST(NailLedMapper, FullFootprintsNeedSixtyFourBits) {
  Fixture f;
  f.layout.channels = 122;
  f.params.threshold_permille = 1000;
  // Every weight and feature at 255 makes each mean exactly 255, so each score is 1000 and meets
  // the threshold of 1000.
  memset(f.weights.data(), 255, f.weights.size());
  memset(f.features.data(), 255, f.features.size());
  ASSERT_EQ(f.map(), NLM_OK);
  for (size_t i = 0; i < 122; ++i) {
    EXPECT_EQ(f.out.score_permille[i], 1000u) << i;
    EXPECT_EQ(f.out.on[i], 1u) << i;
    // The level is the default 200, which is under the cap of 255.
    EXPECT_EQ(f.out.level[i], 200u) << i;
  }
}

// Channel i looks only at cell i, whose feature is 2i: each channel gets its
// own row of the footprint table, and entries past the layout stay 0.
TEST(NailLedMapper, EachChannelUsesItsOwnRow) {
  Fixture f;
  f.layout.channels = 90;
  f.params.threshold_permille = 400;  // on from a feature of 102 (i = 51)
  for (size_t i = 0; i < 90; ++i) {
    // Only cell i carries weight in row i, so a channel reading another row would see a different
    // feature.
    f.weight(i, i) = static_cast<uint8_t>(1 + i);
    f.features[i] = static_cast<uint8_t>(2 * i);
    f.levels[i] = static_cast<uint8_t>(1 + i);
  }
  ASSERT_EQ(f.map(), NLM_OK);
  for (size_t i = 0; i < 90; ++i) {
    // The weight cancels out, leaving 1000 * 2i / 255 rounded. At i = 51, 102000 / 255 is exactly
    // 400 and meets the threshold. At i = 50, it is 392.2 and stays below.
    EXPECT_EQ(f.out.score_permille[i], (2000 * i + 127) / 255) << i;
    EXPECT_EQ(f.out.on[i], i >= 51 ? 1u : 0u) << i;
    EXPECT_EQ(f.out.level[i], i >= 51 ? 1 + i : 0u) << i;
  }
  // Channels 90 to 121 lie past the layout and must stay 0.
  for (size_t i = 90; i < 122; ++i) {
    EXPECT_EQ(f.out.score_permille[i] | f.out.on[i] | f.out.level[i], 0) << i;
  }
}

}  // namespace
