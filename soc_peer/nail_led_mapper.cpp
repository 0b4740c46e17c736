#include "soc_peer/nail_led_mapper.h"

#include <string.h>

static_assert(sizeof(nlm_status) == 1, "one-byte enum");
static_assert(NLM_LEVELS_BYTES == 245u, "levels buffer");

namespace {

constexpr uint64_t kScale = 1000u;
constexpr uint64_t kFullScale = 255u;
constexpr uint16_t kMaxScore = 1000u;
constexpr uint16_t kMaxThreshold = 1000u;

// The largest weighted sum and its scaled form fit 64 bits many times over.
static_assert(kScale * NLM_FEATURE_CELLS * 255u * 255u < (uint64_t{1} << 40), "sum range");

nlm_status check(const nlm_layout* layout, const nlm_params* params, const nlm_frame* frame,
                 const nlm_map_output* out) {
  if (params == nullptr || layout == nullptr || out == nullptr || frame == nullptr) {
    return NLM_INVALID_ARGUMENT;
  }
  if (layout->channels < 1u || layout->channels > NLM_MAX_CHANNELS || layout->model_id == 0u ||
      layout->weights == nullptr || layout->channel_level == nullptr) {
    return NLM_INVALID_ARGUMENT;
  }
  if (!layout->enabled) {
    return NLM_LAYOUT_DISABLED;
  }
  if (params->model_id != layout->model_id || params->threshold_permille < 1u ||
      params->threshold_permille > kMaxThreshold || params->min_confidence == 0u) {
    return NLM_BAD_PARAMS;
  }
  if (frame->model_id != layout->model_id || frame->valid == 0u || frame->source_frame_seq == 0u ||
      frame->capture_baseline_seq >= frame->source_frame_seq || frame->source_frame_seq < frame->min_source_frame_seq ||
      frame->last_source_frame_seq >= frame->source_frame_seq || frame->features == nullptr) {
    return NLM_BAD_FRAME;
  }
  if (frame->inference_ok == 0u || frame->confidence < params->min_confidence) {
    return NLM_LOW_CONFIDENCE;
  }
  if (frame->hand_present == 0u) {
    return NLM_NO_HAND;
  }
  return NLM_OK;
}

// One channel's footprint over the feature map: the sum of its weights and
// the weighted sum of the features. Kept out of line so that the hot loop
// has the registers to itself (one load pair and one multiply-add per cell).
struct Sums {
  uint32_t h;
  uint64_t v;
};

__attribute__((noinline)) Sums footprint_sums(const uint8_t* w, const uint8_t* features) {
  Sums s{0u, 0u};
  for (size_t c = 0; c < NLM_FEATURE_CELLS; ++c) {
    s.h += w[c];
    // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): a byte times a byte fits in 32 bits
    s.v += uint32_t{w[c]} * features[c];
  }
  return s;
}

}  // namespace

extern "C" nlm_status nlm_map_frame(const nlm_layout* layout, const nlm_params* params, const nlm_frame* frame,
                                    nlm_map_output* out) {
  if (out != nullptr) {
    memset(out, 0, sizeof *out);
  }
  const nlm_status status = check(layout, params, frame, out);
  if (status != NLM_OK) {
    return status;
  }
  const uint16_t channels = layout->channels;
  const uint8_t* features = frame->features;
  const uint64_t threshold = params->threshold_permille;
  out->channels = channels;
  for (uint16_t i = 0; i < channels; ++i) {
    const Sums s = footprint_sums(layout->weights + size_t{i} * NLM_FEATURE_CELLS, features);
    const uint32_t h = s.h;
    const uint64_t v = s.v;
    if (h == 0u) {
      continue;
    }
    const uint64_t d = kFullScale * h;
    const uint64_t score = (kScale * v + d / 2u) / d;
    out->score_permille[i] = score > kMaxScore ? kMaxScore : static_cast<uint16_t>(score);
    // The unrounded mean decides: a score that rounds up to the threshold is
    // still below it.
    const uint8_t level = layout->channel_level[i];
    if (kScale * v >= threshold * d && params->level_cap != 0u && level != 0u) {
      out->on[i] = 1u;
      out->level[i] = level < params->level_cap ? level : params->level_cap;
    }
  }
  return NLM_OK;
}
