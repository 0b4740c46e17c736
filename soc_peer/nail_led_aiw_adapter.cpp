/*
 * Adapts the nail LED mapper to the peer's infer callback. nlm_aiw_mapper_init binds a layout,
 * parameters and model id to a record, which must happen before infer runs. nlm_aiw_mapper_infer
 * takes that record as its context, checks the capture's model output against it, copies it into
 * an nlm_frame and calls nlm_map_frame. The record's only changing state is the frame mark it
 * advances.
 */
#include "soc_peer/nail_led_aiw_adapter.h"

#include <string.h>

namespace {

// Record checks before anything is mapped; a refusal here leaves the
// adapter's frame mark where it was.
bool usable(const nlm_aiw_mapper* m, const aiw_soc_capture* c, uint16_t channels) {
  if (c == nullptr || m == nullptr || c->output == nullptr || !c->valid || m->layout == nullptr ||
      m->params == nullptr || m->layout->channels != channels || m->model_id == 0u ||
      m->model_id != m->layout->model_id || m->model_id != m->params->model_id) {
    return false;
  }
  const nlm_model_output& o = *c->output;
  // A frame already handed to the mapper, or an older one, is refused here, before the frame mark
  // moves.
  return o.magic == NLM_MODEL_MAGIC && o.version == NLM_MODEL_VERSION && o.model_id == m->model_id &&
         o.source_frame_seq == c->source_frame_seq && m->last_source_frame_seq < c->source_frame_seq;
}

}  // namespace

extern "C" {

bool nlm_aiw_mapper_init(nlm_aiw_mapper* mapper, const nlm_layout* layout, const nlm_params* params,
                         uint32_t model_id) {
  // Threshold and confidence bounds are not checked here; out-of-range values surface later as
  // NLM_BAD_PARAMS, and every infer call then returns false.
  if (mapper == nullptr || layout == nullptr || model_id == 0u || params == nullptr || !layout->enabled ||
      layout->channels < 1u || layout->channels > NLM_MAX_CHANNELS || layout->model_id != model_id ||
      params->model_id != layout->model_id || layout->weights == nullptr || layout->channel_level == nullptr) {
    return false;
  }
  mapper->layout = layout;
  mapper->params = params;
  mapper->model_id = model_id;
  mapper->last_source_frame_seq = 0u;
  return true;
}

bool nlm_aiw_mapper_infer(void* context, const aiw_soc_capture* capture, uint16_t channels, uint8_t* levels) {
  if (levels == nullptr) {
    return false;
  }
  // Zeroed first so that every false return, and no hand, leaves the hand flag, on mask and levels
  // all zero.
  memset(levels, 0, NLM_LEVELS_BYTES);
  auto* mapper = static_cast<nlm_aiw_mapper*>(context);
  if (!usable(mapper, capture, channels)) {
    return false;
  }
  const nlm_model_output& o = *capture->output;
  nlm_frame frame;
  memset(&frame, 0, sizeof frame);
  frame.model_id = mapper->model_id;
  frame.source_frame_seq = capture->source_frame_seq;
  frame.capture_baseline_seq = capture->capture_baseline_seq;
  frame.min_source_frame_seq = 1u;  // the peer has held the frame against the ticket
  frame.last_source_frame_seq = mapper->last_source_frame_seq;
  frame.valid = 1u;
  frame.inference_ok = o.inference_ok;
  frame.hand_present = o.hand_present;
  frame.confidence = o.confidence;
  frame.features = o.features;

  nlm_map_output map;
  const nlm_status status = nlm_map_frame(mapper->layout, mapper->params, &frame, &map);
  mapper->last_source_frame_seq = capture->source_frame_seq;  // used, whatever the mapper said
  // No hand is an answer, not a failure: the peer sends a dark result without counting an infer
  // failure.
  if (status == NLM_NO_HAND) {
    return true;
  }
  if (status != NLM_OK) {
    return false;
  }
  levels[NLM_LEVELS_HAND] = 1u;
  // Channel i's on byte sits at 1 + i and its level at 123 + i; channel 2 uses bytes 3 and 125.
  for (uint16_t i = 0; i < channels; ++i) {
    levels[NLM_LEVELS_ON + i] = map.on[i];
    levels[NLM_LEVELS_LEVEL + i] = map.level[i];
  }
  return true;
}

}  // extern "C"
