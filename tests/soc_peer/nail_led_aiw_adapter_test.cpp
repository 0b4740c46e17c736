/*
 * Tests nlm_aiw_mapper_infer, which checks a capture's model output record against the bound
 * layout and params, runs the mapper, and writes the hand flag, on flags and levels into the
 * peer's levels buffer. The Fixture binds a three-channel adapter with nlm_aiw_mapper_init and a
 * capture that passes every check. Each test bends one field and compares the result and the
 * adapter's last-frame mark, and every refusal must leave the buffer all zero. The mark moves once
 * the record checks pass, so a frame the mapper then refuses is still used up. The last test binds
 * the adapter into the peer as its infer callback.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "soc_peer/nail_led_aiw_adapter.h"

namespace {

constexpr uint32_t kModel = 77;
constexpr uint16_t kChannels = 3;

// Channel i looks at cell i alone; cells 0 and 2 are bright, cell 1 dark.
struct Fixture {
  // Row-major by channel: channel c's weight for cell k is weights[c * NLM_FEATURE_CELLS + k].
  uint8_t weights[kChannels * NLM_FEATURE_CELLS]{};
  uint8_t channel_level[kChannels] = {10, 20, 30};
  uint8_t features[NLM_FEATURE_CELLS]{};
  nlm_layout layout{kModel, kChannels, true, weights, channel_level};
  nlm_params params{kModel, 500, 10, 255};
  nlm_model_output output{NLM_MODEL_MAGIC, NLM_MODEL_VERSION, kModel, 9, 1, 1, 100, features};
  // Baseline 8 lies below source 9, and source 9 matches the output record's frame.
  aiw_soc_capture capture{&output, 8, 9, true};
  nlm_aiw_mapper mapper{};
  uint8_t levels[NLM_LEVELS_BYTES];

  Fixture() {
    for (size_t i = 0; i < kChannels; ++i) {
      weights[i * NLM_FEATURE_CELLS + i] = 1;
    }
    features[0] = 255;
    features[2] = 255;
    EXPECT_TRUE(nlm_aiw_mapper_init(&mapper, &layout, &params, kModel));
    // 0xAA fill, so cleared bytes can be told from untouched ones.
    memset(levels, 0xAA, sizeof levels);
  }
  bool infer(uint16_t channels = kChannels) { return nlm_aiw_mapper_infer(&mapper, &capture, channels, levels); }
  bool levels_zero() const {
    for (uint8_t b : levels) {
      if (b != 0) {
        return false;
      }
    }
    return true;
  }
};

TEST(NailLedAiwAdapter, FillsTheLevelsBufferFromTheMapper) {
  Fixture f;
  ASSERT_TRUE(f.infer());
  // Channels 0 and 2 see a feature of 255 and score 1000 against a threshold of 500; channel 1
  // sees 0 and stays off.
  EXPECT_EQ(f.levels[0], 1u);
  const uint8_t on[kChannels] = {1, 0, 1};
  const uint8_t level[kChannels] = {10, 0, 30};
  EXPECT_EQ(memcmp(f.levels + 1, on, kChannels), 0);
  EXPECT_EQ(memcmp(f.levels + 123, level, kChannels), 0);
  EXPECT_EQ(f.levels[1 + kChannels], 0u);  // the rest of the buffer is cleared
  // Index 122 is the last on flag and 244 the last level, so the whole buffer is cleared, not only
  // the three channels.
  EXPECT_EQ(f.levels[122], 0u);
  EXPECT_EQ(f.levels[123 + kChannels], 0u);
  EXPECT_EQ(f.levels[244], 0u);
  // A mapped frame moves the adapter's mark to the capture's source frame.
  EXPECT_EQ(f.mapper.last_source_frame_seq, 9u);
}

struct InferCase {
  const char* what;
  void (*bend)(Fixture&);
  bool result;
  bool frame_used;  // the adapter's mark moved from frame 5 to frame 9
};

// The adapter has mapped frame 5; the capture offers frame 9. Every row but
// the first leaves the buffer all zero.
const InferCase kInfer[] = {
    {"good", [](Fixture&) {}, true, true},
    {"no model output", [](Fixture& f) { f.capture.output = nullptr; }, false, false},
    {"capture not valid", [](Fixture& f) { f.capture.valid = false; }, false, false},
    {"layout gone", [](Fixture& f) { f.mapper.layout = nullptr; }, false, false},
    {"params gone", [](Fixture& f) { f.mapper.params = nullptr; }, false, false},
    {"layout of another channel count", [](Fixture& f) { f.layout.channels = 2; }, false, false},
    {"adapter model 0", [](Fixture& f) { f.mapper.model_id = 0; }, false, false},
    {"params of another model", [](Fixture& f) { f.params.model_id = kModel + 1; }, false, false},
    {"magic", [](Fixture& f) { f.output.magic = 0x414D4C4F; }, false, false},
    {"version 2", [](Fixture& f) { f.output.version = 2; }, false, false},
    {"output of another model", [](Fixture& f) { f.output.model_id = kModel + 1; }, false, false},
    {"output of another frame", [](Fixture& f) { f.output.source_frame_seq = 10; }, false, false},
    {"frame already mapped",
     [](Fixture& f) {
       // Output and capture agree on frame 5 with a valid baseline, so only the mark of 5 refuses
       // it.
       f.output.source_frame_seq = 5;
       f.capture.source_frame_seq = 5;
       f.capture.capture_baseline_seq = 4;
     },
     false, false},
    // Past the record checks the frame counts as used, whatever the mapper says.
    {"baseline not below source", [](Fixture& f) { f.capture.capture_baseline_seq = 9; }, false, true},
    {"inference did not run", [](Fixture& f) { f.output.inference_ok = 0; }, false, true},
    {"low confidence", [](Fixture& f) { f.output.confidence = 9; }, false, true},
    {"threshold 0", [](Fixture& f) { f.params.threshold_permille = 0; }, false, true},
    {"no hand", [](Fixture& f) { f.output.hand_present = 0; }, true, true},
};

// Every row starts from a mark of 5 with frame 9 on offer.
TEST(NailLedAiwAdapter, RefusesRecordsBeforeMappingAndFramesAfter) {
  for (const auto& c : kInfer) {
    Fixture f;
    f.mapper.last_source_frame_seq = 5;
    c.bend(f);
    EXPECT_EQ(f.infer(), c.result) << c.what;
    EXPECT_EQ(f.mapper.last_source_frame_seq, c.frame_used ? 9u : 5u) << c.what;
    // Only the good row lights anything. Even "no hand", which succeeds, leaves every byte 0
    // because its hand flag is 0.
    if (strcmp(c.what, "good") != 0) {
      EXPECT_TRUE(f.levels_zero()) << c.what;
    }
  }
}

// Frame numbers are 64-bit: each row is decided by bits above 2^32, so a
// comparison made on the low 32 bits alone gives the other answer.
TEST(NailLedAiwAdapter, FrameOrderUsesAll64Bits) {
  constexpr uint64_t k2To32 = uint64_t{1} << 32;
  const struct {
    const char* what;
    uint64_t mark, output, source;
    bool result;
  } rows[] = {
      {"source one wrap above the mark", 5, k2To32 + 1, k2To32 + 1, true},
      {"source one wrap below the mark", k2To32 + 5, 9, 9, false},
      {"output one wrap away from the capture", 5, k2To32 + 9, 9, false},
  };
  // In the first row, the source's low 32 bits are 1, below the mark 5. In the second, the mark's
  // low 32 bits are 5, below source 9. In the third, output and capture share low 32 bits of 9.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f;
    f.mapper.last_source_frame_seq = row.mark;
    f.output.source_frame_seq = row.output;
    f.capture.source_frame_seq = row.source;
    // Keeps the baseline just below the source, so only the frame order decides.
    f.capture.capture_baseline_seq = row.source - 1;
    EXPECT_EQ(f.infer(), row.result);
    EXPECT_EQ(f.mapper.last_source_frame_seq, row.result ? row.source : row.mark);
  }
}

TEST(NailLedAiwAdapter, NullArguments) {
  Fixture f;
  EXPECT_FALSE(nlm_aiw_mapper_infer(&f.mapper, &f.capture, kChannels, nullptr));
  // Even with a null adapter, the levels buffer is cleared, as the next check shows.
  EXPECT_FALSE(nlm_aiw_mapper_infer(nullptr, &f.capture, kChannels, f.levels));
  EXPECT_TRUE(f.levels_zero());
  EXPECT_FALSE(nlm_aiw_mapper_infer(&f.mapper, nullptr, kChannels, f.levels));
  // A null capture leaves the mark where init put it, at 0.
  EXPECT_EQ(f.mapper.last_source_frame_seq, 0u);
}

TEST(NailLedAiwAdapter, AFrameIsMappedOnce) {
  Fixture f;
  f.output.confidence = 1;  // the mapper refuses it, and it still counts as used
  EXPECT_FALSE(f.infer());
  f.output.confidence = 100;
  // The record would now pass, but frame 9 is already used up.
  EXPECT_FALSE(f.infer());
  f.output.source_frame_seq = f.capture.source_frame_seq = 10;
  // A new frame 10, set in both capture and output, is mapped.
  EXPECT_TRUE(f.infer());
}

TEST(NailLedAiwAdapter, InitRefusesAndLeavesABoundAdapter) {
  Fixture f;
  f.mapper.last_source_frame_seq = 42;
  // Snapshot taken with a moved mark, so any write by a refused init shows in the comparison.
  const nlm_aiw_mapper before = f.mapper;
  nlm_layout other = f.layout;
  nlm_params params = f.params;
  auto init = [&](nlm_aiw_mapper* m, const nlm_layout* l, const nlm_params* p, uint32_t model) {
    return nlm_aiw_mapper_init(m, l, p, model);
  };
  EXPECT_FALSE(init(nullptr, &other, &params, kModel));
  EXPECT_FALSE(init(&f.mapper, nullptr, &params, kModel));
  EXPECT_FALSE(init(&f.mapper, &other, nullptr, kModel));
  // Model 0 and a model other than the layout's are both refused.
  EXPECT_FALSE(init(&f.mapper, &other, &params, 0));
  EXPECT_FALSE(init(&f.mapper, &other, &params, kModel + 1));
  struct {
    const char* what;
    void (*bend)(nlm_layout&, nlm_params&);
  } const rows[] = {
      {"disabled", [](nlm_layout& l, nlm_params&) { l.enabled = false; }},
      {"channels 0", [](nlm_layout& l, nlm_params&) { l.channels = 0; }},
      {"channels 123", [](nlm_layout& l, nlm_params&) { l.channels = 123; }},
      {"params of another model", [](nlm_layout&, nlm_params& p) { p.model_id = kModel + 1; }},
      {"weights missing", [](nlm_layout& l, nlm_params&) { l.weights = nullptr; }},
      {"levels missing", [](nlm_layout& l, nlm_params&) { l.channel_level = nullptr; }},
  };
  // Each row bends a fresh copy of the layout or params, so exactly one fault decides it.
  for (const auto& r : rows) {
    nlm_layout l = f.layout;
    nlm_params p = f.params;
    r.bend(l, p);
    EXPECT_FALSE(init(&f.mapper, &l, &p, kModel)) << r.what;
  }
  EXPECT_EQ(memcmp(&before, &f.mapper, sizeof before), 0);

  // Threshold, confidence and cap are the mapper's to check, frame by frame.
  params.threshold_permille = 0;
  // Rebinding resets the mark from 42 to 0 and points the adapter at the caller's records by
  // address.
  ASSERT_TRUE(init(&f.mapper, &other, &params, kModel));
  EXPECT_EQ(f.mapper.layout, &other);
  EXPECT_EQ(f.mapper.params, &params);
  EXPECT_EQ(f.mapper.last_source_frame_seq, 0u);
  // Threshold 0 makes the mapper refuse, so infer fails.
  EXPECT_FALSE(f.infer());
}

// Bound into the peer as its infer callback, with the adapter as the
// context both callbacks share: what reaches the lamp.
struct App {
  nlm_aiw_mapper mapper;  // first, so the peer's context is the adapter too
  const aiw_soc_capture* capture;
};

// Hands the peer the fixture's capture for every ticket and never fails. The peer passes the same
// App pointer to nlm_aiw_mapper_infer, which reads it as the adapter.
bool app_capture(void* context, const aiw_ticket*, aiw_soc_capture* capture) {
  *capture = *static_cast<App*>(context)->capture;
  return true;
}

// hand is the expected status flag, infer_failures the peer's counter, and adapter_mark the value
// the adapter's mark must end at.
struct PeerCase {
  const char* what;
  void (*bend)(Fixture&);
  uint8_t hand;
  uint32_t infer_failures;
  uint64_t adapter_mark;
};

// Version 2 fails the record check, so the mark stays 0. Low confidence fails in the mapper after
// the frame is used, so the mark reaches 9. No hand succeeds dark. The peer answers OK in every
// row.
const PeerCase kPeer[] = {
    {"good", [](Fixture&) {}, 1, 0, 9},
    {"version 2", [](Fixture& f) { f.output.version = 2; }, 0, 1, 0},
    {"low confidence", [](Fixture& f) { f.output.confidence = 9; }, 0, 1, 9},
    {"no hand", [](Fixture& f) { f.output.hand_present = 0; }, 0, 0, 9},
};

TEST(NailLedAiwAdapter, ThroughThePeer) {
  for (const auto& c : kPeer) {
    Fixture f;
    c.bend(f);
    // Copies the fixture's bound adapter after the bend, so the peer works on app.mapper, not
    // f.mapper.
    App app{f.mapper, &f.capture};
    aiw_soc_peer_state peer;
    ASSERT_TRUE(aiw_soc_peer_init(&peer, 1, 2, kChannels, app_capture, nlm_aiw_mapper_infer, &app));
    // Session 1, calibration 2 and three channels match the init above, and minimum frame 1 is
    // below the capture's 9.
    const aiw_ticket t{1, 1, 2, kChannels, 1};
    uint8_t ticket[AIW_TICKET_PACKET_BYTES];
    uint8_t out[AIW_MAX_PACKET_BYTES];
    size_t written = 0;
    ASSERT_TRUE(aiw_encode_ticket(&t, ticket, sizeof ticket, &written));
    ASSERT_EQ(aiw_soc_peer_process(&peer, ticket, sizeof ticket, out, sizeof out, &written), AIW_SOC_PEER_OK) << c.what;
    aiw_result r;
    ASSERT_TRUE(aiw_decode_result(out, written, &r)) << c.what;
    EXPECT_EQ(r.status_flags, c.hand) << c.what;
    // Lit channels carry the fixture's levels 10 and 30, and channel 1 stays 0 because its feature
    // is dark.
    EXPECT_EQ(r.pwm[0], c.hand != 0 ? 10u : 0u) << c.what;
    EXPECT_EQ(r.pwm[1], 0u) << c.what;
    EXPECT_EQ(r.pwm[2], c.hand != 0 ? 30u : 0u) << c.what;
    EXPECT_EQ(peer.infer_failures, c.infer_failures) << c.what;
    EXPECT_EQ(app.mapper.last_source_frame_seq, c.adapter_mark) << c.what;
  }
}

}  // namespace
