// The AI module's hot path on ARMv7-A: mapping a frame through 122 dense
// footprints, and a whole ticket (decode, capture, map, encode) through the
// peer and the mapper adapter.
#include "soc_peer/aiw_soc_peer.h"
#include "soc_peer/nail_led_aiw_adapter.h"
#include "soc_peer/nail_led_mapper.h"
#include "tools/bench/bench.h"
#include "tools/xcheck/xc.h"

namespace {

constexpr uint16_t kChannels = NLM_MAX_CHANNELS;
constexpr uint32_t kModel = 9;

// One weight per channel and feature cell, all from a fixed-seed generator so every run maps the
// same data.
uint8_t g_weights[kChannels * NLM_FEATURE_CELLS];
uint8_t g_levels[kChannels];
uint8_t g_features[NLM_FEATURE_CELLS];

// The peer passes its one context pointer to both the camera callback and the mapper's infer
// function.
struct App {
  nlm_aiw_mapper mapper;  // first: the peer's one context is the adapter too
  uint64_t frame;
  nlm_model_output output;
};

// Each call advances the frame counter, giving the old value as baseline and the new one as the
// output's source sequence: with frame at 1 the first ticket sees baseline 1 and source 2.
bool camera(void* context, const aiw_ticket*, aiw_soc_capture* capture) {
  auto* app = static_cast<App*>(context);
  const uint64_t baseline = app->frame++;
  app->output.source_frame_seq = app->frame;
  *capture = aiw_soc_capture{&app->output, baseline, app->frame, true};
  return true;
}

}  // namespace

// Times 32 direct frame mappings, then 32 whole tickets through the peer and adapter; any failed
// init, encode, mapping or ticket makes it return 1.
int xc_main() {
  xc_rng rng{0xBE7C4u};
  for (auto& w : g_weights) {
    w = static_cast<uint8_t>(xc_next(&rng));
  }
  for (auto& l : g_levels) {
    // 1 + x % 255 keeps every level in 1 to 255, never 0.
    l = static_cast<uint8_t>(1u + xc_next(&rng) % 255u);
  }
  for (auto& f : g_features) {
    f = static_cast<uint8_t>(xc_next(&rng));
  }
  const nlm_layout layout{kModel, kChannels, true, g_weights, g_levels};
  const nlm_params params{kModel, 500, 1, 200};
  bench_clock_start();

  constexpr uint32_t kFrames = 32;
  nlm_map_output out;
  bool ok = true;
  uint64_t t0 = bench_ticks();
  for (uint32_t i = 0; i < kFrames; ++i) {
    const nlm_frame frame{kModel, 2u + i, 1u + i, 1u, 1u + i, 1, 1, 1, 255, g_features};
    ok = nlm_map_frame(&layout, &params, &frame, &out) == NLM_OK && ok;
  }
  uint64_t t1 = bench_ticks();
  bench_report("nlm_map_frame, 122 channels x 192 cells", t1 - t0, kFrames, "frame");

  static App app;
  // Reset before the ticket loop so the camera's sequences start from a known value.
  app.frame = 1;
  app.output = nlm_model_output{NLM_MODEL_MAGIC, NLM_MODEL_VERSION, kModel, 0, 1, 1, 255, g_features};
  aiw_soc_peer_state peer;
  ok = nlm_aiw_mapper_init(&app.mapper, &layout, &params, kModel) &&
       aiw_soc_peer_init(&peer, 1, 1, kChannels, camera, nlm_aiw_mapper_infer, &app) && ok;
  // Tickets are encoded before the clock is read, so the timed loop covers only processing; ticket
  // ids run 1 to 32.
  uint8_t tickets[kFrames][AIW_TICKET_PACKET_BYTES];
  for (uint32_t i = 0; i < kFrames; ++i) {
    const aiw_ticket t{1, 1u + i, 1, kChannels, 1};
    size_t written = 0;
    ok = aiw_encode_ticket(&t, tickets[i], sizeof tickets[i], &written) && ok;
  }
  uint8_t result[AIW_MAX_PACKET_BYTES];
  t0 = bench_ticks();
  for (uint32_t i = 0; i < kFrames; ++i) {
    size_t written = 0;
    // The call comes before the && so every ticket is processed even after a failure.
    ok = aiw_soc_peer_process(&peer, tickets[i], sizeof tickets[i], result, sizeof result, &written) ==
             AIW_SOC_PEER_OK &&
         ok;
  }
  t1 = bench_ticks();
  bench_report("aiw_soc_peer_process with the mapper, 122 channels", t1 - t0, kFrames, "ticket");
  return ok ? 0 : 1;
}
