// The SoC peer's ticket handling with the mapper adapter as its inference.
// The input sets up a layout (weights from a seeded generator), mapping
// parameters that may be invalid, and the peer; then each step is one ticket
// frame (raw, resealed, or built from the peer's own values with fuzzed
// changes), the capture the application answers with (sequence numbers
// around the last ones used, a model output record with fuzzed fields and
// features) and the caller's capacity.
//
// Checked after every ticket: a refusal leaves the caller's buffer untouched
// with nothing written; each status counts in exactly the counter its
// contract names; ticket id and source frame marks only grow, and the
// adapter's never passes the peer's; an answer is a result frame that
// decodes, echoes the ticket and the capture, is dark without a hand, and
// lights exactly the channels whose footprint-weighted mean reaches the
// threshold, each at its level under the cap.
#include <string.h>

#include <vector>

#include "soc_peer/aiw_soc_peer.h"
#include "soc_peer/nail_led_aiw_adapter.h"
#include "tools/fuzz/fuzz.h"

namespace {

uint32_t xorshift(uint32_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 17;
  *s ^= *s << 5;
  return *s;
}

// The application: the adapter first, so that the one context the peer
// hands both callbacks serves as the adapter too.
struct app {
  nlm_aiw_mapper mapper{};
  nlm_layout layout{};
  nlm_params params{};
  std::vector<uint8_t> weights;
  std::vector<uint8_t> channel_level;
  uint8_t features[NLM_FEATURE_CELLS] = {};
  nlm_model_output output{};
  fuzz_input* in = nullptr;
  bool captured = false;
  aiw_soc_capture last_capture{};
};
static_assert(offsetof(app, mapper) == 0, "the context is the adapter");

uint64_t near(fuzz_input& in, uint64_t base) { return base + static_cast<int8_t>(in.u8()); }

bool capture(void* context, const aiw_ticket* ticket, aiw_soc_capture* c) {
  app& a = *static_cast<app*>(context);
  fuzz_input& in = *a.in;
  const uint8_t how = in.u8();
  a.captured = true;
  if ((how & 0x80u) != 0u) {
    return false;
  }
  const uint64_t from = (how & 0x01u) != 0u ? ticket->min_source_frame_seq : a.mapper.last_source_frame_seq;
  c->source_frame_seq = near(in, from + 4u);
  c->capture_baseline_seq = near(in, from);
  c->valid = (how & 0x02u) == 0u;
  c->output = (how & 0x04u) == 0u ? &a.output : nullptr;
  const uint8_t spoil = in.u8();
  a.output.magic = (spoil & 0x01u) != 0u ? in.u32() : NLM_MODEL_MAGIC;
  a.output.version = (spoil & 0x02u) != 0u ? in.u16() : NLM_MODEL_VERSION;
  a.output.model_id = (spoil & 0x04u) != 0u ? in.u32() : a.layout.model_id;
  a.output.source_frame_seq = (spoil & 0x08u) != 0u ? near(in, c->source_frame_seq) : c->source_frame_seq;
  a.output.inference_ok = (spoil & 0x10u) == 0u;
  a.output.hand_present = (spoil & 0x20u) == 0u;
  a.output.confidence = in.u8();
  if ((spoil & 0x40u) != 0u) {
    memset(a.features, in.u8(), sizeof a.features);
  } else {
    uint32_t seed = in.u32() | 1u;
    for (uint8_t& f : a.features) {
      f = static_cast<uint8_t>(xorshift(&seed));
    }
  }
  a.output.features = a.features;
  a.last_capture = *c;
  return true;
}

// A channel is on when the footprint-weighted mean of the features reaches
// the threshold: 1000 * sum(w * f) >= threshold * 255 * sum(w).
uint8_t expected_level(const app& a, uint16_t ch) {
  uint64_t h = 0;
  uint64_t v = 0;
  for (size_t c = 0; c < NLM_FEATURE_CELLS; ++c) {
    const uint8_t w = a.weights[ch * NLM_FEATURE_CELLS + c];
    h += w;
    v += uint64_t{w} * a.features[c];
  }
  if (h == 0u || 1000u * v < uint64_t{a.params.threshold_permille} * 255u * h) {
    return 0u;
  }
  const uint8_t level = a.channel_level[ch];
  return level < a.params.level_cap ? level : a.params.level_cap;
}

void put(std::vector<uint8_t>& f, size_t at, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    f[at + i] = static_cast<uint8_t>(v >> (8u * i));
  }
}

std::vector<uint8_t> ticket_frame(fuzz_input& in, const aiw_soc_peer_state& peer) {
  const uint8_t how = in.u8();
  std::vector<uint8_t> f;
  if ((how & 0x80u) != 0u) {  // raw bytes, perhaps resealed
    f.resize(in.u8() % (AIW_MAX_PACKET_BYTES + 1u));
    in.bytes(f.data(), f.size());
    if ((how & 0x40u) != 0u && f.size() >= AIW_CRC_BYTES) {
      put(f, f.size() - 2u, aiw_crc16_ccitt_false(f.data(), f.size() - 2u), 2);
    }
    f.reserve(1);
    return f;
  }
  aiw_ticket t{};
  t.session_id = (how & 0x01u) != 0u ? in.u8() : peer.session_id;
  t.calibration_id = (how & 0x02u) != 0u ? in.u8() : peer.calibration_id;
  t.channels = (how & 0x04u) != 0u ? in.u8() : peer.channels;
  t.ticket_id = static_cast<uint32_t>(near(in, uint64_t{peer.last_ticket_id} + 1u));
  t.min_source_frame_seq = near(in, peer.last_source_frame_seq + 1u);
  f.resize(AIW_TICKET_PACKET_BYTES);
  size_t written = 0;
  if (!aiw_encode_ticket(&t, f.data(), f.size(), &written)) {
    f.assign(1, 0);  // an invalid ticket has no frame
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  app a;
  a.in = &in;
  const uint16_t channels = static_cast<uint16_t>(1u + in.u8() % NLM_MAX_CHANNELS);
  const uint32_t model = 1u + in.u8();
  uint32_t seed = in.u32() | 1u;
  const uint8_t sparse = in.u8();  // how many weights are zero, in 256ths
  a.weights.resize(size_t{channels} * NLM_FEATURE_CELLS);
  for (uint8_t& w : a.weights) {
    const uint32_t r = xorshift(&seed);
    w = (r & 0xFFu) < sparse ? 0u : static_cast<uint8_t>(r >> 8);
  }
  a.channel_level.resize(channels);
  for (uint8_t& l : a.channel_level) {
    l = static_cast<uint8_t>(xorshift(&seed));
  }
  a.layout = nlm_layout{model, channels, true, a.weights.data(), a.channel_level.data()};
  // Parameters as given: the mapper refuses bad ones on every frame.
  a.params = nlm_params{model, static_cast<uint16_t>(in.u16() % 1100u), in.u8(), in.u8()};
  FUZZ_CHECK(nlm_aiw_mapper_init(&a.mapper, &a.layout, &a.params, model));

  aiw_soc_peer_state peer;
  FUZZ_CHECK(aiw_soc_peer_init(&peer, 1u + in.u8(), 1u + in.u8(), channels, capture, nlm_aiw_mapper_infer, &a));

  while (in.more()) {
    const std::vector<uint8_t> ticket = ticket_frame(in, peer);
    const uint8_t cap = in.u8();
    const size_t capacity = cap < 0xF0u ? AIW_MAX_PACKET_BYTES : 44u + channels + (cap & 1u);
    uint8_t out[AIW_MAX_PACKET_BYTES + 1];
    memset(out, 0xA5, sizeof out);
    const aiw_soc_peer_state before = peer;
    a.captured = false;
    size_t written = 99;
    const aiw_soc_peer_status st = aiw_soc_peer_process(&peer, ticket.data(), ticket.size(), out, capacity, &written);

    FUZZ_CHECK(peer.last_ticket_id >= before.last_ticket_id);
    FUZZ_CHECK(peer.last_source_frame_seq >= before.last_source_frame_seq);
    FUZZ_CHECK(a.mapper.last_source_frame_seq <= peer.last_source_frame_seq);
    const uint32_t rejected = peer.rejected_count - before.rejected_count;
    const uint32_t capture_failed = peer.capture_failures - before.capture_failures;
    const uint32_t infer_failed = peer.infer_failures - before.infer_failures;
    FUZZ_CHECK(rejected + capture_failed + infer_failed <= 1u);
    FUZZ_CHECK(capture_failed == (st == AIW_SOC_PEER_CAPTURE_FAILED ? 1u : 0u));
    FUZZ_CHECK(infer_failed == 0u || st == AIW_SOC_PEER_OK || st == AIW_SOC_PEER_OUTPUT_TOO_SMALL);
    if (st == AIW_SOC_PEER_MISMATCH || st == AIW_SOC_PEER_STALE_TICKET || st == AIW_SOC_PEER_FRAME_REJECTED) {
      FUZZ_CHECK(rejected == 1u);
    }
    // A ticket id is used up once a capture was asked for, and only then.
    FUZZ_CHECK(a.captured == (peer.last_ticket_id != before.last_ticket_id));

    if (st != AIW_SOC_PEER_OK) {
      FUZZ_CHECK(written == 0u);
      for (uint8_t b : out) {
        FUZZ_CHECK(b == 0xA5u);
      }
      continue;
    }
    FUZZ_CHECK(written == 45u + channels && written <= capacity);
    FUZZ_CHECK(out[written] == 0xA5u);
    aiw_ticket t;
    FUZZ_CHECK(aiw_decode_ticket(ticket.data(), ticket.size(), &t));
    aiw_result r;
    FUZZ_CHECK(aiw_decode_result(out, written, &r));
    FUZZ_CHECK(r.session_id == t.session_id && r.ticket_id == t.ticket_id && r.ticket_id > before.last_ticket_id);
    FUZZ_CHECK(r.calibration_id == t.calibration_id && r.channels == channels);
    FUZZ_CHECK(r.source_frame_seq == a.last_capture.source_frame_seq &&
               r.source_frame_seq == peer.last_source_frame_seq);
    FUZZ_CHECK(r.capture_baseline_seq == a.last_capture.capture_baseline_seq);
    FUZZ_CHECK(r.source_frame_seq > before.last_source_frame_seq && r.source_frame_seq >= t.min_source_frame_seq);
    FUZZ_CHECK(r.capture_baseline_seq >= before.last_source_frame_seq);
    if (r.status_flags == 0u) {
      continue;  // the decoder has already held every level at 0
    }
    // A hand: the model's own, confident enough, under valid parameters.
    FUZZ_CHECK(infer_failed == 0u && a.output.hand_present != 0u && a.output.inference_ok != 0u);
    FUZZ_CHECK(a.output.confidence >= a.params.min_confidence && a.params.min_confidence != 0u);
    FUZZ_CHECK(a.params.threshold_permille >= 1u && a.params.threshold_permille <= 1000u);
    for (uint16_t i = 0; i < channels; ++i) {
      FUZZ_CHECK(r.pwm[i] == expected_level(a, i));
    }
  }
  return 0;
}
