// The AI loop closed end to end: the lamp's guard issues a ticket every
// 100 ms through ticket dispatch; the AI module's peer answers it with a fake
// camera and the real mapper adapter; the result goes back byte by byte
// through the lamp's receive framer into the guard, as the lamp main loop
// does it (a refused result stops the run).
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "lamp_control/aiw_stream.h"
#include "lamp_control/lamp_guard.h"
#include "lamp_control/lamp_guard_wire_adapter.h"
#include "lamp_control/lamp_ticket_dispatch.h"
#include "soc_peer/aiw_soc_peer.h"
#include "soc_peer/nail_led_aiw_adapter.h"
#include "soc_peer/nail_led_mapper.h"
#include "tools/models/lamp_guard_config.h"

namespace {

constexpr uint16_t kChannels = 61;  // the lamp's three PCA9956B chips
constexpr uint64_t kSession = 0x5E55104;
constexpr uint32_t kCalibration = 0xCA1;
constexpr uint32_t kModel = 0x30DE1;
constexpr uint32_t kStart = 0xFFFFFF00u;  // the millisecond count wraps during the run
constexpr uint32_t kPassMs = 5;

// The AI module's application: the adapter first, so that the one context
// the peer hands both callbacks is the adapter too. The camera advances
// three frames between captures and opens each capture window at the frame
// it handed over last.
struct App {
  nlm_aiw_mapper mapper;
  uint64_t frame = 40;
  uint64_t last_handed = 40;
  uint8_t features[NLM_FEATURE_CELLS]{};
  nlm_model_output output{NLM_MODEL_MAGIC, NLM_MODEL_VERSION, kModel, 0, 1, 1, 200, nullptr};
};

bool camera(void* context, const aiw_ticket*, aiw_soc_capture* capture) {
  auto* app = static_cast<App*>(context);
  app->frame += 3;
  app->output.source_frame_seq = app->frame;
  app->output.features = app->features;
  *capture = aiw_soc_capture{&app->output, app->last_handed, app->frame, true};
  app->last_handed = app->frame;
  return true;
}

bool send_to_ai(void* context, const uint8_t* packet, size_t length) {
  static_cast<std::vector<uint8_t>*>(context)->assign(packet, packet + length);
  return true;
}

struct Loop {
  // AI module side.
  std::vector<uint8_t> weights = std::vector<uint8_t>(kChannels * NLM_FEATURE_CELLS, 0);
  std::vector<uint8_t> channel_level = std::vector<uint8_t>(kChannels, 0);
  nlm_layout layout{kModel, kChannels, true, nullptr, nullptr};
  nlm_params params{kModel, 500, 50, 180};
  App app;
  aiw_soc_peer_state peer{};
  size_t capacity = AIW_MAX_PACKET_BYTES;
  // Lamp side.
  lg_config cfg{};
  lg_guard guard{};
  aiw_stream rx{};
  lg_inputs inputs{true, true, true, true, true};
  uint32_t now = kStart;
  std::vector<uint8_t> ticket;
  uint32_t accepted = 0;
  uint32_t refused = 0;
  // What the mapper made of the last frame the peer answered.
  nlm_map_output expected{};

  Loop() {
    // Channel i looks at cells 3i..3i+2 with weights 1, 2, 3; its level
    // climbs past the cap of 180 towards the last channels.
    for (size_t i = 0; i < kChannels; ++i) {
      for (size_t k = 0; k < 3; ++k) {
        weights[i * NLM_FEATURE_CELLS + 3 * i + k] = static_cast<uint8_t>(1 + k);
      }
      channel_level[i] = static_cast<uint8_t>(10 + 4 * i);
    }
    layout.weights = weights.data();
    layout.channel_level = channel_level.data();
    show_hand(0);

    cfg = valid_lg_config(kChannels, 300, kCalibration);
    cfg.max_run_ms = 90000;
    cfg.ticket_lifetime_ms = 150;
    cfg.max_poll_gap_ms = 10;
    cfg.fixed_input_mw = 500;
    cfg.input_budget_mw = 20000;
  }

  // The guard is configured here, as the image never does, and armed with
  // every input good; the peer is bound for the same session.
  void start(lg_mode mode = LG_AI, uint32_t calibration = kCalibration) {
    ASSERT_TRUE(nlm_aiw_mapper_init(&app.mapper, &layout, &params, kModel));
    ASSERT_TRUE(aiw_soc_peer_init(&peer, kSession, calibration, kChannels, camera, nlm_aiw_mapper_infer, &app));
    ASSERT_TRUE(aiw_stream_init(&rx, AIW_STREAM_DEFAULT_TIMEOUT_MS));
    ASSERT_TRUE(lg_init(&guard, &cfg, kSession, now));
    lg_poll(&guard, now, inputs);
    ASSERT_TRUE(lg_arm(&guard, mode, 60000, now));
  }

  // A hand under the lamp: a bright band of 20 channels from `first` on,
  // dimmer towards its edges, so some channels of the band stay under the
  // threshold.
  void show_hand(size_t first) {
    memset(app.features, 0, sizeof app.features);
    for (size_t i = 0; i < 20; ++i) {
      const size_t channel = (first + i) % kChannels;
      const uint8_t value = static_cast<uint8_t>(i < 3 || i > 16 ? 100 : 240);
      for (size_t k = 0; k < 3; ++k) {
        app.features[3 * channel + k] = value;
      }
    }
  }

  lamp_ticket_dispatch_status dispatch() {
    ticket.clear();
    return lamp_ticket_dispatch_issue(&guard, now, send_to_ai, &ticket);
  }

  // The AI module answers the last ticket; `result` receives the frame.
  aiw_soc_peer_status answer(std::vector<uint8_t>* result) {
    uint8_t out[AIW_MAX_PACKET_BYTES];
    size_t written = 0;
    const aiw_soc_peer_status status =
        aiw_soc_peer_process(&peer, ticket.data(), ticket.size(), out, capacity, &written);
    result->assign(out, out + written);
    if (status == AIW_SOC_PEER_OK) {
      nlm_frame frame{kModel,
                      app.output.source_frame_seq,
                      0,
                      1,
                      0,
                      1,
                      app.output.inference_ok,
                      app.output.hand_present,
                      app.output.confidence,
                      app.features};
      nlm_map_frame(&layout, &params, &frame, &expected);
    }
    return status;
  }

  // The lamp main loop's receive path, one byte at a time.
  void deliver(const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) {
      aiw_message message;
      if (aiw_stream_push_message(&rx, byte, now, &message)) {
        ASSERT_EQ(message.type, AIW_MESSAGE_RESULT);
        lg_poll(&guard, now, inputs);  // fresh inputs before a message is handled
        if (lg_accept_ai_decoded_result(&guard, &message.value.result, now)) {
          ++accepted;
        } else {
          ++refused;
          lg_stop(&guard);
        }
      }
    }
  }

  // The rest of a 100 ms ticket period, polling every pass.
  void rest_of_period() {
    for (uint32_t t = kPassMs; t < LAMP_TICKET_REQUEST_INTERVAL_MS; t += kPassMs) {
      now += kPassMs;
      lg_poll(&guard, now, inputs);
    }
    now += kPassMs;
    lg_poll(&guard, now, inputs);
  }

  // The guard's output is the mapper's answer: each on channel at its capped
  // level, every other channel dark.
  void expect_lit() const {
    ASSERT_EQ(expected.channels, kChannels);
    EXPECT_TRUE(guard.output_enable);
    for (size_t i = 0; i < kChannels; ++i) {
      EXPECT_EQ(guard.pwm[i], expected.on[i] != 0 ? expected.level[i] : 0) << "channel " << i;
      EXPECT_EQ(guard.pwm[i] != 0, expected.on[i] != 0) << "channel " << i;
    }
  }
  void expect_dark() const {
    EXPECT_FALSE(guard.output_enable);
    for (size_t i = 0; i < LG_MAX_CHANNELS; ++i) {
      EXPECT_EQ(guard.pwm[i], 0u) << "channel " << i;
    }
  }
};

TEST(AiLoop, EveryTicketLightsTheMapperLevels) {
  Loop loop;
  loop.start();
  uint32_t capped = 0;
  uint32_t off_in_band = 0;
  for (uint32_t n = 1; n <= 12; ++n) {
    loop.show_hand(5 * n);  // the hand moves
    ASSERT_EQ(loop.dispatch(), LAMP_TICKET_DISPATCH_QUEUED) << n;
    ASSERT_EQ(loop.ticket.size(), AIW_TICKET_PACKET_BYTES);
    std::vector<uint8_t> result;
    ASSERT_EQ(loop.answer(&result), AIW_SOC_PEER_OK) << n;
    ASSERT_EQ(result.size(), 45u + kChannels);
    loop.deliver(result);
    ASSERT_EQ(loop.accepted, n);
    loop.expect_lit();
    for (size_t i = 0; i < kChannels; ++i) {
      capped += loop.expected.on[i] != 0 && loop.channel_level[i] > loop.params.level_cap ? 1u : 0u;
      off_in_band += loop.expected.on[i] == 0 && loop.expected.score_permille[i] > 0 ? 1u : 0u;
    }
    loop.rest_of_period();
  }
  EXPECT_GT(capped, 0u);       // the cap was in play
  EXPECT_GT(off_in_band, 0u);  // and the threshold
  EXPECT_EQ(loop.guard.ticket_counter, 12u);
  EXPECT_EQ(loop.peer.last_ticket_id, 12u);
  EXPECT_EQ(loop.peer.rejected_count + loop.peer.capture_failures + loop.peer.infer_failures, 0u);
  EXPECT_EQ(loop.refused, 0u);
  EXPECT_EQ(loop.rx.rejected_frames + loop.rx.rejected_headers + loop.rx.discarded_bytes, 0u);
}

enum Fault : uint8_t { NONE, NO_HAND, INFERENCE_FAILS, LATE, LOST, SHORT_BUFFER };

struct FailureCase {
  const char* what;
  void (*setup)(Loop&);
  uint32_t peer_calibration;
  Fault fault;       // at the third ticket only
  int third_status;  // the peer's status for the third ticket; -1: no third ticket
  bool dark_after_third;
  bool armed_at_end;
  uint32_t accepted;  // results the guard took in six periods
  uint32_t refused;
};

void no_setup(Loop&) {}

const FailureCase kFailures[] = {
    {"calibration mismatch", no_setup, kCalibration + 1, NONE, AIW_SOC_PEER_MISMATCH, true, true, 0, 0},
    {"no hand", no_setup, kCalibration, NO_HAND, AIW_SOC_PEER_OK, true, true, 6, 0},
    {"inference fails", no_setup, kCalibration, INFERENCE_FAILS, AIW_SOC_PEER_OK, true, true, 6, 0},
    // The third answer arrives after the fourth ticket: it no longer
    // matches and the run ends; the fourth answer then finds it ended.
    {"late result", no_setup, kCalibration, LATE, AIW_SOC_PEER_OK, false, false, 2, 2},
    // The lamp never hears of frame 3 and asks the fourth ticket from the
    // frame after the second; the peer answers it with a newer frame.
    {"lost result", no_setup, kCalibration, LOST, AIW_SOC_PEER_OK, false, true, 5, 0},
    {"budget exceeded", [](Loop& l) { l.cfg.input_budget_mw = 1000; }, kCalibration, NONE, -1, true, false, 0, 1},
    {"output buffer one byte short", no_setup, kCalibration, SHORT_BUFFER, AIW_SOC_PEER_OUTPUT_TOO_SMALL, false, true,
     5, 0},
};

TEST(AiLoop, FailuresDarkenOrStopAndTheLoopRecovers) {
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.what);
    Loop loop;
    c.setup(loop);
    loop.start(LG_AI, c.peer_calibration);
    std::vector<uint8_t> held;
    bool third_sent = false;
    for (uint32_t n = 1; n <= 6; ++n) {
      const bool fault = n == 3;
      loop.show_hand(5 * n);
      loop.app.output.hand_present = fault && c.fault == NO_HAND ? 0 : 1;
      loop.app.output.inference_ok = fault && c.fault == INFERENCE_FAILS ? 0 : 1;
      loop.capacity = fault && c.fault == SHORT_BUFFER ? 45u + kChannels - 1u : AIW_MAX_PACKET_BYTES;
      if (loop.dispatch() != LAMP_TICKET_DISPATCH_QUEUED) {
        ASSERT_FALSE(loop.guard.armed) << n;  // only a stopped run issues nothing
        break;
      }
      third_sent = third_sent || fault;
      if (n == 4 && c.fault == LATE) {
        loop.deliver(held);
      }
      if (n == 4 && c.fault == LOST) {
        // The mark the peer keeps is at or past the lamp's minimum.
        aiw_ticket t;
        ASSERT_TRUE(aiw_decode_ticket(loop.ticket.data(), loop.ticket.size(), &t));
        EXPECT_GE(loop.peer.last_source_frame_seq, t.min_source_frame_seq);
      }
      const uint64_t old_mark = loop.peer.last_source_frame_seq;
      std::vector<uint8_t> result;
      const aiw_soc_peer_status status = loop.answer(&result);
      if (fault) {
        EXPECT_EQ(status, c.third_status);
      }
      if (fault && c.fault != NONE) {
        EXPECT_EQ(loop.peer.last_ticket_id, 3u);  // used up, answered or not
      }
      if (status == AIW_SOC_PEER_OK) {
        EXPECT_GT(loop.peer.last_source_frame_seq, old_mark);  // never a frame twice
      }
      if (fault && (c.fault == LATE || c.fault == LOST)) {
        held = result;
      } else {
        loop.deliver(result);
      }
      if (fault) {
        EXPECT_EQ(!loop.guard.output_enable, c.dark_after_third);
      }
      loop.rest_of_period();
    }
    EXPECT_EQ(third_sent, c.third_status != -1);
    EXPECT_EQ(loop.guard.armed, c.armed_at_end);
    EXPECT_EQ(loop.accepted, c.accepted);
    EXPECT_EQ(loop.refused, c.refused);
    if (c.armed_at_end && c.accepted > 0) {
      loop.expect_lit();  // the last period lit the lamp again
    } else {
      loop.expect_dark();
    }
  }
}

// Known limit: the ticket carries no mode and the peer always sends the
// mapper's levels, while a manual run takes only all-zero levels. A manual
// run therefore ends at the first result that shows a hand; results without
// one pass.
TEST(AiLoop, ManualRunStopsAtTheFirstResultWithAHand) {
  Loop loop;
  loop.start(LG_MANUAL);
  loop.app.output.hand_present = 0;
  for (uint32_t n = 1; n <= 2; ++n) {
    ASSERT_EQ(loop.dispatch(), LAMP_TICKET_DISPATCH_QUEUED);
    std::vector<uint8_t> result;
    ASSERT_EQ(loop.answer(&result), AIW_SOC_PEER_OK);
    loop.deliver(result);
    loop.rest_of_period();
  }
  EXPECT_EQ(loop.accepted, 2u);
  EXPECT_TRUE(loop.guard.armed);

  loop.app.output.hand_present = 1;
  ASSERT_EQ(loop.dispatch(), LAMP_TICKET_DISPATCH_QUEUED);
  std::vector<uint8_t> result;
  ASSERT_EQ(loop.answer(&result), AIW_SOC_PEER_OK);
  loop.deliver(result);
  EXPECT_EQ(loop.refused, 1u);
  EXPECT_FALSE(loop.guard.armed);
  EXPECT_EQ(loop.guard.mode, LG_OFF);
  loop.expect_dark();
  loop.rest_of_period();
  EXPECT_EQ(loop.dispatch(), LAMP_TICKET_DISPATCH_NOT_READY);
}

}  // namespace
