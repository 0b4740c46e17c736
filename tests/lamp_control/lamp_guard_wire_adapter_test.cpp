/*
 * Tests the two modules that sit between the guard and the wire. lamp_ticket_dispatch_issue takes
 * the guard's next ticket and offers it, encoded, to a transmit hook. lg_accept_ai_decoded_result
 * and lg_accept_ai_packet feed an answer back into the guard, the second decoding raw bytes first.
 * The fixture configures a 61-channel guard, arms an AI run and keeps the clock fixed. The
 * required order is configure, arm, dispatch, then answer with the ticket's ids and frame
 * sequence. A result that is refused must darken the output but leave the run armed.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "lamp_control/lamp_guard_wire_adapter.h"
#include "lamp_control/lamp_ticket_dispatch.h"
#include "tools/models/lamp_guard_config.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ids that each ticket carries and each answer must echo back unchanged.
constexpr uint64_t kSession = 0xA1B2C3D4E5F60718u;
constexpr uint32_t kCalibration = 0x0C0FFEEu;
constexpr uint16_t kChannels = 61;
// All five guard inputs reported good, so the inputs never block arming or lighting.
constexpr lg_inputs kGood{true, true, true, true, true};

// The transmit hook: records every frame offered and takes it or not.
struct Hook {
  // One copy per offered frame, in offer order, so back() is always the most recent ticket.
  std::vector<Bytes> frames;
  bool take = true;

  // Has the transmit callback's shape; the returned flag tells the dispatcher whether the frame
  // was taken.
  static bool send(void* context, const uint8_t* packet, size_t length) {
    auto* self = static_cast<Hook*>(context);
    self->frames.emplace_back(packet, packet + length);
    return self->take;
  }
};

class LampGuardWireAdapter : public ::testing::Test {
 protected:
  lg_guard g{};
  Hook hook;
  // The clock is never advanced in these tests, so the 150 ms ticket lifetime and the 5 ms poll
  // gap never run out.
  uint32_t now = 5000;

  void configure() {
    lg_config cfg = valid_lg_config(kChannels, 100, kCalibration);
    cfg.max_run_ms = 60000;
    cfg.ticket_lifetime_ms = 150;
    cfg.max_poll_gap_ms = 5;
    // Polled once right after init with every input good, so that the guard can arm.
    ASSERT_TRUE(lg_init(&g, &cfg, kSession, now));
    lg_poll(&g, now, kGood);
  }

  void start() {
    configure();
    // 30000 ms fits inside max_run_ms of 60000.
    ASSERT_TRUE(lg_arm(&g, LG_AI, 30000, now));
  }

  lamp_ticket_dispatch_status dispatch() { return lamp_ticket_dispatch_issue(&g, now, Hook::send, &hook); }

  // Dispatches a ticket and answers it through the codec, levels i + 1.
  aiw_result answered() {
    // Each call uses up one ticket id, so two calls after start() answer tickets 1 and 2.
    EXPECT_EQ(dispatch(), LAMP_TICKET_DISPATCH_QUEUED);
    aiw_ticket t;
    EXPECT_TRUE(aiw_decode_ticket(hook.frames.back().data(), hook.frames.back().size(), &t));
    aiw_result r{};
    r.session_id = t.session_id;
    r.ticket_id = t.ticket_id;
    r.calibration_id = t.calibration_id;
    r.channels = t.channels;
    // The answer claims a frame two past the ticket's minimum; the next ticket then asks for at
    // least source_frame_seq + 1.
    r.capture_baseline_seq = t.min_source_frame_seq;
    r.source_frame_seq = t.min_source_frame_seq + 2u;
    r.status_flags = AIW_RESULT_FLAG_HAND_PRESENT;
    for (size_t i = 0; i < AIW_MAX_CHANNELS; ++i) {
      r.pwm[i] = static_cast<uint8_t>(i + 1u);  // set past the channel count too
    }
    return r;
  }

  // Only the first kChannels levels may reach the guard; any level past the channel count must
  // stay zero in g.pwm.
  void expect_lit_from(const aiw_result& r) {
    uint8_t want[LG_MAX_CHANNELS] = {};
    memcpy(want, r.pwm, kChannels);
    EXPECT_EQ(memcmp(g.pwm, want, sizeof want), 0);
    EXPECT_TRUE(g.output_enable);
    EXPECT_TRUE(g.hand_present);
  }

  // What a refused result must leave: no light, no pending ticket, no hand, but the run still
  // armed.
  void expect_dark_but_running() {
    const uint8_t zero[LG_MAX_CHANNELS] = {};
    EXPECT_EQ(memcmp(g.pwm, zero, sizeof zero), 0);
    EXPECT_FALSE(g.output_enable);
    EXPECT_FALSE(g.pending_ticket);
    EXPECT_FALSE(g.hand_present);
    EXPECT_TRUE(g.armed);
  }
};

// The ticket dispatch shares the fixture: both modules stand between the
// guard and the wire.
using LampTicketDispatch = LampGuardWireAdapter;

// ---------------------------------------------------------------- dispatch

TEST_F(LampTicketDispatch, QueuedTicketIsTheGuardsTicketIn36Bytes) {
  start();
  ASSERT_EQ(dispatch(), LAMP_TICKET_DISPATCH_QUEUED);
  ASSERT_EQ(hook.frames.size(), 1u);
  ASSERT_EQ(hook.frames[0].size(), AIW_TICKET_PACKET_BYTES);
  aiw_ticket t;
  ASSERT_TRUE(aiw_decode_ticket(hook.frames[0].data(), hook.frames[0].size(), &t));
  EXPECT_EQ(t.session_id, kSession);
  EXPECT_EQ(t.ticket_id, 1u);
  EXPECT_EQ(t.calibration_id, kCalibration);
  EXPECT_EQ(t.channels, kChannels);
  EXPECT_EQ(t.min_source_frame_seq, 1u);
  EXPECT_TRUE(g.pending_ticket);

  const aiw_result r = answered();  // ticket 2
  ASSERT_TRUE(lg_accept_ai_decoded_result(&g, &r, now));
  // Ticket 2 was used by answered(), so this dispatch issues ticket 3.
  ASSERT_EQ(dispatch(), LAMP_TICKET_DISPATCH_QUEUED);
  ASSERT_TRUE(aiw_decode_ticket(hook.frames.back().data(), hook.frames.back().size(), &t));
  EXPECT_EQ(t.ticket_id, 3u);
  EXPECT_EQ(t.min_source_frame_seq, r.source_frame_seq + 1u);
}

// A refused send still counts the ticket but does not keep it pending, and it ends the run with
// mode OFF.
TEST_F(LampTicketDispatch, RefusedSendStopsTheRun) {
  start();
  hook.take = false;
  EXPECT_EQ(dispatch(), LAMP_TICKET_DISPATCH_SEND_FAILED);
  EXPECT_EQ(hook.frames.size(), 1u);
  EXPECT_EQ(g.ticket_counter, 1u);  // counted, then dropped
  EXPECT_FALSE(g.pending_ticket);
  EXPECT_FALSE(g.armed);
  EXPECT_EQ(g.mode, LG_OFF);
}

TEST_F(LampTicketDispatch, NothingIsSentWithoutAReadyGuard) {
  // Readiness is checked first, and argument checks come after arming; none of these calls sends,
  // counts a ticket or disarms.
  EXPECT_EQ(dispatch(), LAMP_TICKET_DISPATCH_NOT_READY);  // unconfigured
  configure();
  EXPECT_EQ(dispatch(), LAMP_TICKET_DISPATCH_NOT_READY);  // not armed
  ASSERT_TRUE(lg_arm(&g, LG_AI, 1000, now));
  EXPECT_EQ(lamp_ticket_dispatch_issue(&g, now, nullptr, &hook), LAMP_TICKET_DISPATCH_INVALID_ARGUMENT);
  EXPECT_EQ(lamp_ticket_dispatch_issue(nullptr, now, Hook::send, &hook), LAMP_TICKET_DISPATCH_INVALID_ARGUMENT);
  EXPECT_TRUE(hook.frames.empty());
  EXPECT_EQ(g.ticket_counter, 0u);
  EXPECT_TRUE(g.armed);
}

// ---------------------------------------------------------------- results

TEST_F(LampGuardWireAdapter, DecodedResultReachesTheGuardFieldForField) {
  start();
  const aiw_result r = answered();
  ASSERT_TRUE(lg_accept_ai_decoded_result(&g, &r, now));
  expect_lit_from(r);
  EXPECT_EQ(g.last_source_frame_seq, r.source_frame_seq);

  // An answer with no hand and every level zero is still accepted: it only switches the output
  // off.
  aiw_result dark = answered();
  dark.status_flags = 0;
  memset(dark.pwm, 0, kChannels);
  dark.pwm[kChannels] = 9;  // past the channel count: neither sent nor read
  ASSERT_TRUE(lg_accept_ai_decoded_result(&g, &dark, now));
  EXPECT_FALSE(g.output_enable);
  EXPECT_FALSE(g.hand_present);
  EXPECT_TRUE(g.vision_status_seen);
}

// Each row spoils one field of an otherwise valid answer.
struct MalformedRow {
  const char* name;
  void (*spoil)(aiw_result&);
};

const MalformedRow kMalformed[] = {
    {"channels 0", [](aiw_result& r) { r.channels = 0; }},
    {"channels 123", [](aiw_result& r) { r.channels = 123; }},
    {"status flags 2", [](aiw_result& r) { r.status_flags = 2; }},
    {"status flags 3", [](aiw_result& r) { r.status_flags = 3; }},
    {"no hand with a level",
     [](aiw_result& r) {
       // No hand flag while a level is nonzero is contradictory and must be refused.
       r.status_flags = 0;
       memset(r.pwm, 0, sizeof r.pwm);
       r.pwm[kChannels - 1] = 1;
     }},
};

// Each row restarts the guard and lights it first, so a refusal can be seen to darken it.
TEST_F(LampGuardWireAdapter, MalformedResultDarkensTheGuard) {
  for (const MalformedRow& row : kMalformed) {
    SCOPED_TRACE(row.name);
    start();
    const aiw_result lit = answered();
    ASSERT_TRUE(lg_accept_ai_decoded_result(&g, &lit, now));
    aiw_result r = answered();
    row.spoil(r);
    EXPECT_FALSE(lg_accept_ai_decoded_result(&g, &r, now));
    expect_dark_but_running();
  }
  start();
  const aiw_result lit = answered();
  ASSERT_TRUE(lg_accept_ai_decoded_result(&g, &lit, now));
  (void)answered();
  EXPECT_FALSE(lg_accept_ai_decoded_result(&g, nullptr, now));
  expect_dark_but_running();
  EXPECT_FALSE(lg_accept_ai_decoded_result(nullptr, &lit, now));
}

// On a guard that is configured but not armed, a refused result or packet changes no byte of the
// guard.
TEST_F(LampGuardWireAdapter, MalformedResultLeavesAnIdleGuardAlone) {
  configure();
  const lg_guard before = g;
  aiw_result r{};
  EXPECT_FALSE(lg_accept_ai_decoded_result(&g, &r, now));
  EXPECT_FALSE(lg_accept_ai_packet(&g, nullptr, 0, now));
  EXPECT_EQ(memcmp(&g, &before, sizeof g), 0);
}

TEST_F(LampGuardWireAdapter, PacketIsDecodedThenOffered) {
  start();
  const aiw_result r = answered();
  // Sized to the largest packet, then cut down to the encoded length; the second encode reuses
  // that length as its capacity.
  Bytes frame(AIW_MAX_PACKET_BYTES);
  size_t written = 0;
  ASSERT_TRUE(aiw_encode_result(&r, frame.data(), frame.size(), &written));
  frame.resize(written);
  ASSERT_TRUE(lg_accept_ai_packet(&g, frame.data(), frame.size(), now));
  expect_lit_from(r);

  // The next answer, one bit off: refused as a whole, the output goes dark.
  const aiw_result next = answered();
  ASSERT_TRUE(aiw_encode_result(&next, frame.data(), frame.size(), &written));
  // Flips one bit inside the encoded answer; written, not frame.size(), gives the length to offer.
  frame[20] ^= 0x10;
  EXPECT_FALSE(lg_accept_ai_packet(&g, frame.data(), written, now));
  expect_dark_but_running();
  EXPECT_FALSE(lg_accept_ai_packet(nullptr, frame.data(), written, now));
}

}  // namespace
