// SoC peer cross-check: seeded sessions of random layouts, parameters and
// model outputs; tickets in and out of order, corrupted or mismatched; a
// camera that now and then names a bad capture; short output buffers. Every
// status, counter, sequence mark and result frame is printed, and the
// mapper's full answer for frames mapped directly.
#include "soc_peer/aiw_soc_peer.h"
#include "soc_peer/nail_led_aiw_adapter.h"
#include "soc_peer/nail_led_mapper.h"
#include "tools/xcheck/xc.h"

namespace {

// Everything the camera callback carries from one capture to the next; frame and last_used chain
// the sequence numbers across tickets, and output.features is pointed at features once in xc_main.
struct World {
  nlm_aiw_mapper mapper;  // first: the context both callbacks share is the adapter too
  xc_rng rng;
  uint64_t frame;      // the camera's newest frame
  uint64_t last_used;  // the last frame the camera handed over
  nlm_model_output output;
  uint8_t features[NLM_FEATURE_CELLS];
};

// File-scope storage the layout points into, reused by every session; random_layout rewrites rows
// 0 to channels - 1, each NLM_FEATURE_CELLS bytes wide.
uint8_t g_weights[NLM_MAX_CHANNELS * NLM_FEATURE_CELLS];
uint8_t g_levels[NLM_MAX_CHANNELS];

void random_features(xc_rng* rng, uint8_t* features) {
  // Six kinds of picture: 0 all zero, 1 all 255, 2 each cell 0 or 255 at random, and 3 to 5 plain
  // random bytes, so half the draws are fully random.
  const uint32_t kind = xc_below(rng, 6);
  for (size_t c = 0; c < NLM_FEATURE_CELLS; ++c) {
    const uint32_t r = xc_next(rng);
    features[c] = kind == 0u   ? 0u
                  : kind == 1u ? 255u
                  : kind == 2u ? static_cast<uint8_t>(r & 1u ? 255u : 0u)
                               : static_cast<uint8_t>(r);
  }
}

void random_layout(xc_rng* rng, nlm_layout* layout, nlm_params* params, uint32_t model) {
  // One session in 4 uses the full 122 channels, the rest 1 to 122.
  const uint16_t channels = static_cast<uint16_t>(xc_one_in(rng, 4) ? 122u : 1u + xc_below(rng, 122));
  for (size_t i = 0; i < channels; ++i) {
    const uint32_t kind = xc_below(rng, 5);  // empty, one cell, sparse, dense, saturated
    uint8_t* row = g_weights + i * NLM_FEATURE_CELLS;
    const uint32_t cell = xc_below(rng, NLM_FEATURE_CELLS);
    for (size_t c = 0; c < NLM_FEATURE_CELLS; ++c) {
      const uint32_t r = xc_next(rng);
      // Sparse rows give a cell bits 8 to 15 of the draw about 1 time in 8, and zero otherwise;
      // one-cell rows put a nonzero weight 1 to 255 in a single chosen cell.
      row[c] = kind == 0u   ? 0u
               : kind == 1u ? (c == cell ? static_cast<uint8_t>(1u + r % 255u) : 0u)
               : kind == 2u ? ((r & 7u) == 0u ? static_cast<uint8_t>(r >> 8) : 0u)
               : kind == 3u ? static_cast<uint8_t>(r >> 8)
                            : 255u;
    }
    // One channel in 8 has level zero.
    g_levels[i] = xc_one_in(rng, 8) ? 0u : static_cast<uint8_t>(xc_next(rng));
  }
  *layout = nlm_layout{model, channels, true, g_weights, g_levels};
  // One session in 16 draws the threshold from 0 to 1199, so zero and values over 1000 appear; the
  // rest use 1 to 1000. Minimum confidence is 0 to 63, and the level cap is zero 1 time in 8.
  const uint16_t threshold = static_cast<uint16_t>(xc_one_in(rng, 16) ? xc_below(rng, 1200) : 1u + xc_below(rng, 1000));
  *params = nlm_params{model, threshold, static_cast<uint8_t>(xc_below(rng, 64)),
                       static_cast<uint8_t>(xc_one_in(rng, 8) ? 0u : xc_next(rng))};
}

// The camera refuses 1 in 20 calls, before it changes any state. Otherwise the frame advances by 1
// to 3, but stays put 1 time in 16. The source is one below the ticket's minimum 1 time in 16. The
// baseline is the previous source 13 times in 16, and otherwise the source, one below the previous
// source, or one below the source.
bool camera(void* context, const aiw_ticket* ticket, aiw_soc_capture* capture) {
  auto* w = static_cast<World*>(context);
  xc_rng* rng = &w->rng;
  if (xc_one_in(rng, 20)) {
    return false;
  }
  if (!xc_one_in(rng, 16)) {
    w->frame += 1u + xc_below(rng, 3);  // now and then the same frame again
  }
  const uint64_t source = xc_one_in(rng, 16) ? ticket->min_source_frame_seq - 1u : w->frame;
  uint64_t baseline = w->last_used;
  switch (xc_below(rng, 16)) {
    case 0: baseline = source; break;
    case 1: baseline = w->last_used - 1u; break;
    case 2: baseline = source - 1u; break;
    default: break;
  }
  // Each header field is spoilt on its own, 1 time in 32: a fixed other magic, version 2, a model
  // id one higher, or a source sequence one ahead of the capture's.
  w->output.magic = xc_one_in(rng, 32) ? 0x414D4C4Fu : NLM_MODEL_MAGIC;
  w->output.version = static_cast<uint16_t>(xc_one_in(rng, 32) ? 2u : 1u);
  w->output.model_id = w->mapper.model_id + (xc_one_in(rng, 32) ? 1u : 0u);
  w->output.source_frame_seq = source + (xc_one_in(rng, 32) ? 1u : 0u);
  w->output.inference_ok = xc_one_in(rng, 16) ? 0u : 1u;
  w->output.hand_present = xc_one_in(rng, 6) ? 0u : 1u;
  w->output.confidence = static_cast<uint8_t>(xc_next(rng));
  random_features(rng, w->features);
  // One capture in 32 has no output, and one in 32 is marked invalid.
  capture->output = xc_one_in(rng, 32) ? nullptr : &w->output;
  capture->capture_baseline_seq = baseline;
  capture->source_frame_seq = source;
  capture->valid = !xc_one_in(rng, 32);
  // The source is recorded even when the capture is spoilt, so the next default baseline follows
  // it.
  w->last_used = source;
  return true;
}

// The peer's ticket, sequence and failure counters, and the mapper's own last source sequence, on
// one line.
void print_peer(const aiw_soc_peer_state& p, const nlm_aiw_mapper& m) {
  xc_hex(p.last_ticket_id, 8);
  xc_field_hex(p.last_source_frame_seq, 16);
  xc_field_dec(p.rejected_count);
  xc_field_dec(p.capture_failures);
  xc_field_dec(p.infer_failures);
  xc_field_hex(m.last_source_frame_seq, 16);
  xc_nl();
}

void print_map(nlm_status status, const nlm_map_output& out) {
  xc_puts("map ");
  xc_dec(status);
  xc_field_dec(out.channels);
  xc_puts(" ");
  xc_bytes(out.on, sizeof out.on);
  xc_puts(" ");
  xc_bytes(out.level, sizeof out.level);
  xc_puts(" ");
  // Three hex digits per score cover values up to 0xFFF.
  for (uint16_t score : out.score_permille) {
    xc_hex(score, 3);
  }
  xc_nl();
}

// A few frames straight through the mapper, the score of every channel shown.
void map_directly(xc_rng* rng, const nlm_layout& layout, const nlm_params& params, World* w) {
  // Two frames per session. The source is 2 to 1001, so the fields built as source - 1 - 0..1,
  // source - 0..1 and source - 1 stay at or above zero; with source 2 they are 1 or 0, 2 or 1, and
  // 1.
  for (int k = 0; k < 2; ++k) {
    random_features(rng, w->features);
    const uint64_t source = 2u + xc_below(rng, 1000);
    nlm_frame frame{layout.model_id,
                    source,
                    source - 1u - xc_below(rng, 2),
                    source - xc_below(rng, 2),
                    source - 1u,
                    1u,
                    1u,
                    static_cast<uint8_t>(xc_one_in(rng, 8) ? 0u : 1u),
                    static_cast<uint8_t>(xc_next(rng)),
                    w->features};
    nlm_map_output out;
    print_map(nlm_map_frame(&layout, &params, &frame, &out), out);
  }
}

}  // namespace

int xc_main() {
  // The static World and peer are zero-initialised and outlive every session, so the layout
  // pointers and the callback context stay valid.
  static World world;
  static aiw_soc_peer_state peer;
  // Two streams: rng drives layouts, tickets and direct mapping, while world.rng drives only the
  // camera.
  xc_rng rng{0x5EED50C5u};
  world.rng = xc_rng{0x0CA3E7A5u};
  world.output.features = world.features;
  uint8_t ticket[AIW_TICKET_PACKET_BYTES];
  uint8_t out[AIW_MAX_PACKET_BYTES + 1];

  for (uint32_t session = 1; session <= 60; ++session) {
    nlm_layout layout;
    nlm_params params;
    // Model ids 0x1001 to 0x103C give each session its own model.
    const uint32_t model = 0x1000u + session;
    random_layout(&rng, &layout, &params, model);
    const bool bound = nlm_aiw_mapper_init(&world.mapper, &layout, &params, model);
    // The low 32 bits hold the session number, so ids differ between sessions whatever the high
    // half is.
    const uint64_t session_id = (static_cast<uint64_t>(xc_next(&rng)) << 32) | session;
    // Or-ing in 1 keeps the calibration odd and so nonzero; flipping bit 2 later changes it
    // without touching bit 0.
    const uint32_t calibration = xc_next(&rng) | 1u;
    const bool ready =
        aiw_soc_peer_init(&peer, session_id, calibration, layout.channels, camera, nlm_aiw_mapper_infer, &world);
    xc_puts("session ");
    xc_dec(session);
    xc_puts(bound ? " bound " : " unbound ");
    xc_puts(ready ? "ready " : "refused ");
    xc_dec(layout.channels);
    xc_field_dec(params.threshold_permille);
    xc_field_dec(params.min_confidence);
    xc_field_dec(params.level_cap);
    xc_nl();
    map_directly(&rng, layout, params, &world);

    // Each session starts the camera at frame 1 to 50, with the baseline equal to it.
    world.frame = 1u + xc_below(&rng, 50);
    world.last_used = world.frame;
    uint32_t ticket_id = 0;
    uint64_t lamp_min = 1;  // raised, as on the lamp, only by results that get through
    for (int n = 0; n < 40; ++n) {
      // One ticket in 12 repeats or steps back by one; otherwise the id rises by 1, or by 6 one
      // time in 8. From 10 that gives 10 or 9, and otherwise 11 or 16.
      ticket_id = xc_one_in(&rng, 12) ? ticket_id - xc_below(&rng, 2) : ticket_id + 1u + (xc_one_in(&rng, 8) ? 5u : 0u);
      aiw_ticket t{session_id, ticket_id, calibration, layout.channels, lamp_min};
      if (xc_one_in(&rng, 24)) {
        t.session_id ^= 1u;
      }
      if (xc_one_in(&rng, 24)) {
        t.calibration_id ^= 4u;
      }
      if (xc_one_in(&rng, 24)) {
        // Rotates channels within 1 to 122: 122 becomes 1 and 5 becomes 6.
        t.channels = static_cast<uint16_t>(t.channels % 122u + 1u);
      }
      size_t length = 0;
      aiw_encode_ticket(&t, ticket, sizeof ticket, &length);
      if (xc_one_in(&rng, 24)) {
        // A bit flip 1 time in 24, after encoding, so the frame no longer matches its CRC.
        ticket[xc_below(&rng, sizeof ticket)] ^= static_cast<uint8_t>(1u << xc_below(&rng, 8));
      }
      // The result frame is taken as 45 bytes plus one per channel: 10 channels give 55, so the
      // capacity is 54 or 55 in 1 of 16 draws each, or the whole buffer otherwise.
      const size_t frame_bytes = 45u + layout.channels;
      const size_t capacity = xc_one_in(&rng, 16) ? frame_bytes - 1u : xc_one_in(&rng, 16) ? frame_bytes : sizeof out;
      // 99 as a starting value shows in the output whether process set the written count.
      size_t written = 99;
      const aiw_soc_peer_status status = aiw_soc_peer_process(&peer, ticket, length, out, capacity, &written);
      xc_puts("ticket ");
      xc_hex(ticket_id, 8);
      xc_field_dec(status);
      xc_field_dec(static_cast<uint32_t>(written));
      xc_puts(" ");
      xc_bytes(out, written);
      xc_puts(" ");
      print_peer(peer, world.mapper);
      aiw_result r;
      // Only an OK, decodable result raises the minimum, and only 3 times in 4, so some results
      // are treated as lost and the same minimum is sent again.
      if (status == AIW_SOC_PEER_OK && aiw_decode_result(out, written, &r) && !xc_one_in(&rng, 4)) {
        lamp_min = r.source_frame_seq + 1u;
      }
    }
  }
  xc_puts("end\n");
  return 0;
}
