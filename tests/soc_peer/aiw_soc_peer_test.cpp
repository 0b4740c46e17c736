/*
 * Drives aiw_soc_peer_process end to end with a fake camera and model. The tests check which
 * tickets the peer answers, which status it returns, and which counters and marks it moves. The
 * Peer fixture binds an initialized peer state to a Fake through the two callbacks. It encodes
 * tickets with aiw_encode_ticket, runs them into a guarded output buffer and decodes the answer
 * with aiw_decode_result. Table rows start from a peer that has already used one ticket and one
 * frame, bend one input each, and compare the status, the counter deltas and both marks. Further
 * tests cover 64-bit frame order, the last ticket id of a session, argument checks and init.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "soc_peer/aiw_soc_peer.h"

namespace {

constexpr uint64_t kSession = 0x1122334455667788u;
constexpr uint32_t kCalibration = 0xCA11B;
constexpr uint16_t kChannels = 4;
// A result frame is 45 fixed bytes plus one level byte per channel, which gives 49 bytes for the
// four channels here.
constexpr size_t kResultBytes = 45 + kChannels;

// A camera and model stand-in: hands out the capture and levels it is told
// to, and notes what the peer gave it.
struct Fake {
  bool capture_ok = true;
  // Copied out on every capture call whatever capture_ok says, so a failing capture still hands
  // back a frame.
  aiw_soc_capture capture{};
  bool infer_ok = true;
  // Laid out as the peer reads it: byte 0 is the hand flag, byte 1+i is channel i's on flag, and
  // byte 123+i is its level (see Peer::hand).
  uint8_t levels[NLM_LEVELS_BYTES]{};
  int captures = 0;
  int infers = 0;
  // Copies of what the callbacks received, so tests can check the ticket and capture the peer
  // passed on.
  aiw_ticket ticket_seen{};
  // True when the peer handed the callback an all-zero record, which the tests expect before each
  // call.
  bool capture_zeroed = false;
  bool levels_zeroed = false;
  uint16_t channels_seen = 0;
  aiw_soc_capture capture_seen{};
};

bool fake_capture(void* context, const aiw_ticket* ticket, aiw_soc_capture* capture) {
  auto* f = static_cast<Fake*>(context);
  ++f->captures;
  f->ticket_seen = *ticket;
  const aiw_soc_capture zero{};
  // Taken before the overwrite below, so it records what the peer passed in rather than what the
  // fake returns.
  f->capture_zeroed = memcmp(capture, &zero, sizeof zero) == 0;
  *capture = f->capture;
  return f->capture_ok;
}

bool fake_infer(void* context, const aiw_soc_capture* capture, uint16_t channels, uint8_t* levels) {
  auto* f = static_cast<Fake*>(context);
  ++f->infers;
  f->capture_seen = *capture;
  f->channels_seen = channels;
  const uint8_t zero[NLM_LEVELS_BYTES]{};
  // Same check for the levels buffer, made before the fake's levels are copied over it.
  f->levels_zeroed = memcmp(levels, zero, sizeof zero) == 0;
  memcpy(levels, f->levels, NLM_LEVELS_BYTES);
  return f->infer_ok;
}

const uint8_t kModelOutput = 0;  // stands for the model output record; never read by the peer
// Gives the capture a non-null output pointer; the "no model output" row shows that a null one is
// rejected.
const nlm_model_output* model() { return reinterpret_cast<const nlm_model_output*>(&kModelOutput); }

// Session, calibration and channel count default to the values the peer is initialized with, so
// most tests vary only the id and the minimum source frame.
std::vector<uint8_t> ticket_frame(uint32_t id, uint64_t min_source, uint64_t session = kSession,
                                  uint32_t calibration = kCalibration, uint16_t channels = kChannels) {
  const aiw_ticket t{session, id, calibration, channels, min_source};
  std::vector<uint8_t> frame(AIW_TICKET_PACKET_BYTES);
  size_t written = 0;
  // EXPECT rather than ASSERT, since gtest's ASSERT cannot return from a function that returns a
  // value; a failed encode still fails the test.
  EXPECT_TRUE(aiw_encode_ticket(&t, frame.data(), frame.size(), &written));
  return frame;
}

struct Peer {
  Fake fake;
  aiw_soc_peer_state peer{};
  // Eight spare bytes past AIW_MAX_PACKET_BYTES. process() passes a capacity that excludes them,
  // so their 0xEE fill reveals any write beyond the stated capacity.
  uint8_t out[AIW_MAX_PACKET_BYTES + 8];
  // Starts at 99 rather than 0, so a test can see the peer reset it to 0 on failure.
  size_t written = 99;

  Peer() {
    // Each Peer starts with a hand on channels 0, 2 and 3 at levels 11, 33 and 0. Channel 1 is
    // off, so its level 22 must not reach the answer.
    EXPECT_TRUE(aiw_soc_peer_init(&peer, kSession, kCalibration, kChannels, fake_capture, fake_infer, &fake));
    memset(out, 0xEE, sizeof out);
    hand({{1, 11}, {0, 22}, {1, 33}, {1, 0}});
  }
  // Hand flag 1 and (on, level) per channel.
  void hand(std::vector<std::pair<uint8_t, uint8_t>> channels) {
    // Clears the whole buffer first, so entries past the listed channels read as off with level 0.
    memset(fake.levels, 0, sizeof fake.levels);
    fake.levels[0] = 1;
    for (size_t i = 0; i < channels.size(); ++i) {
      fake.levels[1 + i] = channels[i].first;
      // Levels start at index 123, leaving indexes 1 to 122 for one on flag per channel.
      fake.levels[123 + i] = channels[i].second;
    }
  }
  // Sets the frame the fake camera returns next: a non-null output, the baseline and source
  // sequence numbers, and the valid flag set.
  void frame(uint64_t baseline, uint64_t source) { fake.capture = aiw_soc_capture{model(), baseline, source, true}; }
  aiw_soc_peer_status process(const std::vector<uint8_t>& ticket, size_t capacity = sizeof out - 8) {
    return aiw_soc_peer_process(&peer, ticket.data(), ticket.size(), out, capacity, &written);
  }
  aiw_result result() {
    aiw_result r;
    EXPECT_TRUE(aiw_decode_result(out, written, &r));
    return r;
  }
  // True only if no byte of out, the guard bytes included, changed from the 0xEE fill.
  bool out_untouched() const {
    for (uint8_t b : out) {
      if (b != 0xEE) {
        return false;
      }
    }
    return true;
  }
};

TEST(AiwSocPeer, AnswersWithTheMaskedLevelsOfTheCapturedFrame) {
  Peer p;
  p.frame(7, 9);
  p.fake.levels[1 + kChannels] = 1;  // beyond the channel count: never sent
  p.fake.levels[123 + kChannels] = 99;
  // Ticket 3 asks for source frame 8 or later, and the fake offers frame 9 on baseline 7, so the
  // frame is accepted.
  ASSERT_EQ(p.process(ticket_frame(3, 8)), AIW_SOC_PEER_OK);
  ASSERT_EQ(p.written, kResultBytes);
  EXPECT_EQ(p.out[kResultBytes], 0xEE);  // nothing written past the frame

  const aiw_result r = p.result();
  EXPECT_EQ(r.session_id, kSession);
  EXPECT_EQ(r.ticket_id, 3u);
  EXPECT_EQ(r.calibration_id, kCalibration);
  EXPECT_EQ(r.channels, kChannels);
  EXPECT_EQ(r.capture_baseline_seq, 7u);
  EXPECT_EQ(r.source_frame_seq, 9u);
  EXPECT_EQ(r.status_flags, 1u);
  // Levels are masked by the on flags: 11 passes, channel 1's 22 becomes 0, 33 passes, and channel
  // 3 is on with level 0.
  const uint8_t expected[kChannels] = {11, 0, 33, 0};  // channel 1 is off
  EXPECT_EQ(memcmp(r.pwm, expected, kChannels), 0);

  // What the callbacks were given.
  EXPECT_EQ(p.fake.ticket_seen.ticket_id, 3u);
  EXPECT_EQ(p.fake.ticket_seen.min_source_frame_seq, 8u);
  // The peer hands both callbacks cleared records.
  EXPECT_TRUE(p.fake.capture_zeroed);
  EXPECT_TRUE(p.fake.levels_zeroed);
  EXPECT_EQ(p.fake.channels_seen, kChannels);
  EXPECT_EQ(p.fake.capture_seen.source_frame_seq, 9u);
  // Both marks advance, to this ticket's id and to this capture's source frame.
  EXPECT_EQ(p.peer.last_ticket_id, 3u);
  EXPECT_EQ(p.peer.last_source_frame_seq, 9u);
}

// An answer with hand flag 0 and a failed inference both give OK with flag 0 and every level dark.
// Only the failed run counts in infer_failures, and neither counts as a rejection.
TEST(AiwSocPeer, NoHandOrFailedInferenceAnswersDark) {
  for (bool infer_ok : {true, false}) {
    Peer p;
    p.frame(0, 1);
    p.fake.levels[0] = infer_ok ? 0 : 1;  // no hand, or a hand from a failed run
    p.fake.infer_ok = infer_ok;
    ASSERT_EQ(p.process(ticket_frame(1, 1)), AIW_SOC_PEER_OK) << infer_ok;
    const aiw_result r = p.result();
    EXPECT_EQ(r.status_flags, 0u);
    for (size_t i = 0; i < kChannels; ++i) {
      EXPECT_EQ(r.pwm[i], 0u) << i;
    }
    EXPECT_EQ(p.peer.infer_failures, infer_ok ? 0u : 1u);
    EXPECT_EQ(p.peer.rejected_count, 0u);
  }
}

// Each row holds a function that bends the ticket, the capacity or the fake, plus the expected
// status, the growth of each counter, and whether the ticket id and the source frame end up used.
struct ProcessCase {
  const char* what;
  void (*bend)(Peer&, std::vector<uint8_t>& ticket, size_t& capacity);
  aiw_soc_peer_status status;
  uint32_t rejected, capture_failures, infer_failures;
  bool ticket_used, frame_used;
};

// The peer has used ticket 5 and frame 100; the next ticket is 6, asking for
// frame 101 or later, and the camera offers frame 105 on baseline 100. Each
// row bends one thing.
const ProcessCase kProcess[] = {
    {"good", [](Peer&, std::vector<uint8_t>&, size_t&) {}, AIW_SOC_PEER_OK, 0, 0, 0, true, true},
    {"bad CRC", [](Peer&, std::vector<uint8_t>& t, size_t&) { t[34] ^= 1; }, AIW_SOC_PEER_CODEC_ERROR, 1, 0, 0, false,
     false},
    {"short frame", [](Peer&, std::vector<uint8_t>& t, size_t&) { t.pop_back(); }, AIW_SOC_PEER_CODEC_ERROR, 1, 0, 0,
     false, false},
    {"other session", [](Peer&, std::vector<uint8_t>& t, size_t&) { t = ticket_frame(6, 101, kSession + 1); },
     AIW_SOC_PEER_MISMATCH, 1, 0, 0, false, false},
    {"other calibration",
     [](Peer&, std::vector<uint8_t>& t, size_t&) { t = ticket_frame(6, 101, kSession, kCalibration + 1); },
     AIW_SOC_PEER_MISMATCH, 1, 0, 0, false, false},
    {"other channel count",
     [](Peer&, std::vector<uint8_t>& t, size_t&) { t = ticket_frame(6, 101, kSession, kCalibration, 5); },
     AIW_SOC_PEER_MISMATCH, 1, 0, 0, false, false},
    {"same ticket id", [](Peer&, std::vector<uint8_t>& t, size_t&) { t = ticket_frame(5, 101); },
     AIW_SOC_PEER_STALE_TICKET, 1, 0, 0, false, false},
    {"older ticket id", [](Peer&, std::vector<uint8_t>& t, size_t&) { t = ticket_frame(4, 101); },
     AIW_SOC_PEER_STALE_TICKET, 1, 0, 0, false, false},
    // The lamp raises its minimum only from results it accepted: after a lost
    // result it asks again from an older frame, and a newer capture answers.
    {"minimum at the last frame used", [](Peer&, std::vector<uint8_t>& t, size_t&) { t = ticket_frame(6, 100); },
     AIW_SOC_PEER_OK, 0, 0, 0, true, true},
    {"minimum below the last frame used", [](Peer&, std::vector<uint8_t>& t, size_t&) { t = ticket_frame(6, 1); },
     AIW_SOC_PEER_OK, 0, 0, 0, true, true},
    {"capture fails", [](Peer& p, std::vector<uint8_t>&, size_t&) { p.fake.capture_ok = false; },
     AIW_SOC_PEER_CAPTURE_FAILED, 0, 1, 0, true, false},
    {"no model output", [](Peer& p, std::vector<uint8_t>&, size_t&) { p.fake.capture.output = nullptr; },
     AIW_SOC_PEER_FRAME_REJECTED, 1, 0, 0, true, false},
    {"capture not valid", [](Peer& p, std::vector<uint8_t>&, size_t&) { p.fake.capture.valid = false; },
     AIW_SOC_PEER_FRAME_REJECTED, 1, 0, 0, true, false},
    {"source below the minimum", [](Peer&, std::vector<uint8_t>& t, size_t&) { t = ticket_frame(6, 106); },
     AIW_SOC_PEER_FRAME_REJECTED, 1, 0, 0, true, false},
    {"source equals the minimum", [](Peer&, std::vector<uint8_t>& t, size_t&) { t = ticket_frame(6, 105); },
     AIW_SOC_PEER_OK, 0, 0, 0, true, true},
    {"baseline equals source", [](Peer& p, std::vector<uint8_t>&, size_t&) { p.frame(105, 105); },
     AIW_SOC_PEER_FRAME_REJECTED, 1, 0, 0, true, false},
    {"baseline below the last frame used", [](Peer& p, std::vector<uint8_t>&, size_t&) { p.frame(99, 105); },
     AIW_SOC_PEER_FRAME_REJECTED, 1, 0, 0, true, false},
    {"the last frame used again",
     [](Peer& p, std::vector<uint8_t>& t, size_t&) {
       // Minimum 1 passes the ticket checks, while frame 100 on baseline 99 is the frame already
       // used, so only the frame check refuses it.
       t = ticket_frame(6, 1);
       p.frame(99, 100);
     },
     AIW_SOC_PEER_FRAME_REJECTED, 1, 0, 0, true, false},
    {"inference fails", [](Peer& p, std::vector<uint8_t>&, size_t&) { p.fake.infer_ok = false; }, AIW_SOC_PEER_OK, 0, 0,
     1, true, true},
    {"hand flag 2 does not encode", [](Peer& p, std::vector<uint8_t>&, size_t&) { p.fake.levels[0] = 2; },
     AIW_SOC_PEER_CODEC_ERROR, 0, 0, 0, true, true},
    {"buffer one byte short", [](Peer&, std::vector<uint8_t>&, size_t& c) { c = kResultBytes - 1; },
     AIW_SOC_PEER_OUTPUT_TOO_SMALL, 0, 0, 0, true, true},
    {"buffer exact", [](Peer&, std::vector<uint8_t>&, size_t& c) { c = kResultBytes; }, AIW_SOC_PEER_OK, 0, 0, 0, true,
     true},
};

// Each row uses a fresh peer that has answered ticket 5 with frame 100 on baseline 90. It then
// offers ticket 6 (minimum 101) and frame 105 on baseline 100 before applying the row's bend.
TEST(AiwSocPeer, ChecksCountsAndUsesUpInOrder) {
  for (const auto& c : kProcess) {
    Peer p;
    p.frame(90, 100);
    ASSERT_EQ(p.process(ticket_frame(5, 100)), AIW_SOC_PEER_OK);
    // Refills out so that the second answer, or its absence, can be checked on its own.
    memset(p.out, 0xEE, sizeof p.out);
    // Snapshot so the counters can be compared as deltas.
    const aiw_soc_peer_state before = p.peer;

    std::vector<uint8_t> ticket = ticket_frame(6, 101);
    size_t capacity = sizeof p.out - 8;
    p.frame(100, 105);
    c.bend(p, ticket, capacity);
    ASSERT_EQ(p.process(ticket, capacity), c.status) << c.what;
    EXPECT_EQ(p.peer.rejected_count - before.rejected_count, c.rejected) << c.what;
    EXPECT_EQ(p.peer.capture_failures - before.capture_failures, c.capture_failures) << c.what;
    EXPECT_EQ(p.peer.infer_failures - before.infer_failures, c.infer_failures) << c.what;
    // The id is used up once the ticket checks pass, even if capture fails. The frame is used up
    // once the frame checks pass, even when encoding or the output size then fails, as the "hand
    // flag 2" and "buffer one byte short" rows show.
    EXPECT_EQ(p.peer.last_ticket_id, c.ticket_used ? 6u : 5u) << c.what;
    EXPECT_EQ(p.peer.last_source_frame_seq, c.frame_used ? 105u : 100u) << c.what;
    if (c.status == AIW_SOC_PEER_OK) {
      EXPECT_EQ(p.written, kResultBytes) << c.what;
      EXPECT_EQ(p.result().source_frame_seq, 105u) << c.what;
    } else {
      // Every failing status leaves written at 0 and the buffer unwritten, including failures
      // after the ticket and frame were used up.
      EXPECT_EQ(p.written, 0u) << c.what;
      EXPECT_TRUE(p.out_untouched()) << c.what;
    }

    // A used-up ticket id stays used up: the same ticket, now with a camera
    // that would answer, is stale.
    if (c.ticket_used) {
      // A fresh Fake gives a camera that succeeds, a hand on channel 0 and a newer frame 106, so
      // only the ticket id can cause this refusal.
      p.fake = Fake{};
      p.hand({{1, 1}});
      p.frame(105, 106);
      EXPECT_EQ(p.process(ticket_frame(6, 101)), AIW_SOC_PEER_STALE_TICKET) << c.what;
    }
  }
}

// Frame numbers are 64-bit: each row is decided by bits above 2^32, so a
// comparison made on the low 32 bits alone gives the other answer.
constexpr uint64_t k2To32 = uint64_t{1} << 32;

struct WideRow {
  const char* what;
  uint64_t last, baseline, source, min;
  aiw_soc_peer_status status;
};

const WideRow kWide[] = {
    {"source above 2^32, minimum below", 1, 1, k2To32 + 5, 6, AIW_SOC_PEER_OK},
    {"minimum above 2^32, source below", 1, 1, 7, k2To32 + 6, AIW_SOC_PEER_FRAME_REJECTED},
    {"baseline below a source above 2^32", 1, 5, k2To32 + 4, 1, AIW_SOC_PEER_OK},
    {"baseline two wraps up, last frame one", k2To32 + 10, 2 * k2To32 + 1, 2 * k2To32 + 20, 1, AIW_SOC_PEER_OK},
    {"baseline one wrap below the last frame", 2 * k2To32 + 1, k2To32 + 10, 2 * k2To32 + 20, 1,
     AIW_SOC_PEER_FRAME_REJECTED},
};

// Each row first uses frame row.last through ticket 5, then offers frame row.source on
// row.baseline to ticket 6 with minimum row.min. In the first row, the source 2^32+5 has low 32
// bits of 5, which would fall below the minimum 6.
TEST(AiwSocPeer, FrameOrderUsesAll64Bits) {
  for (const WideRow& row : kWide) {
    SCOPED_TRACE(row.what);
    Peer p;
    p.frame(row.last - 1, row.last);
    ASSERT_EQ(p.process(ticket_frame(5, 1)), AIW_SOC_PEER_OK);
    p.frame(row.baseline, row.source);
    EXPECT_EQ(p.process(ticket_frame(6, row.min)), row.status);
    // The mark moves to the new source only when the frame is accepted, and otherwise stays at
    // row.last.
    EXPECT_EQ(p.peer.last_source_frame_seq, row.status == AIW_SOC_PEER_OK ? row.source : row.last);
  }
}

// The last ticket id of a session is answered; after it every id is stale
// (id 0 is never a ticket).
TEST(AiwSocPeer, TicketIdMaximumEndsTheSession) {
  Peer p;
  p.frame(0, 1);
  // Ids 0xFFFFFFFE and then 0xFFFFFFFF are both answered; once the mark reaches 0xFFFFFFFF, no id
  // can exceed it.
  ASSERT_EQ(p.process(ticket_frame(0xFFFFFFFEu, 1)), AIW_SOC_PEER_OK);
  p.frame(1, 2);
  ASSERT_EQ(p.process(ticket_frame(0xFFFFFFFFu, 1)), AIW_SOC_PEER_OK);
  EXPECT_EQ(p.result().ticket_id, 0xFFFFFFFFu);
  p.frame(2, 3);
  for (const uint32_t id : {1u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    EXPECT_EQ(p.process(ticket_frame(id, 1)), AIW_SOC_PEER_STALE_TICKET) << id;
  }
  EXPECT_EQ(p.peer.last_ticket_id, 0xFFFFFFFFu);
  // Only the two answered tickets reached the camera, because stale tickets are refused before
  // capture.
  EXPECT_EQ(p.fake.captures, 2);
}

TEST(AiwSocPeer, RefusesBadArgumentsWithoutCounting) {
  Peer p;
  const std::vector<uint8_t> t = ticket_frame(1, 1);
  size_t written = 99;
  // A null state is refused, and the written count is still reset to 0.
  EXPECT_EQ(aiw_soc_peer_process(nullptr, t.data(), t.size(), p.out, sizeof p.out, &written),
            AIW_SOC_PEER_INVALID_ARGUMENT);
  EXPECT_EQ(written, 0u);
  written = 99;
  EXPECT_EQ(aiw_soc_peer_process(&p.peer, nullptr, t.size(), p.out, sizeof p.out, &written),
            AIW_SOC_PEER_INVALID_ARGUMENT);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(aiw_soc_peer_process(&p.peer, t.data(), t.size(), nullptr, sizeof p.out, &written),
            AIW_SOC_PEER_INVALID_ARGUMENT);
  EXPECT_EQ(aiw_soc_peer_process(&p.peer, t.data(), t.size(), p.out, sizeof p.out, nullptr),
            AIW_SOC_PEER_INVALID_ARGUMENT);
  // A zeroed state that never went through init is refused as well.
  aiw_soc_peer_state blank{};
  EXPECT_EQ(aiw_soc_peer_process(&blank, t.data(), t.size(), p.out, sizeof p.out, &written),
            AIW_SOC_PEER_INVALID_ARGUMENT);
  // The sum is 0 only if both fields stayed 0, so none of these calls counted a rejection or used
  // a ticket.
  EXPECT_EQ(p.peer.rejected_count + p.peer.last_ticket_id, 0u);
  EXPECT_EQ(p.fake.captures, 0);
  EXPECT_TRUE(p.out_untouched());
}

TEST(AiwSocPeer, InitRefusesBadValuesAndLeavesTheRecord) {
  Peer p;
  p.frame(0, 1);
  ASSERT_EQ(p.process(ticket_frame(1, 1)), AIW_SOC_PEER_OK);
  // Bumps a counter by hand so the snapshot differs from a freshly initialized state, which makes
  // an accidental reset visible.
  ++p.peer.rejected_count;
  const aiw_soc_peer_state before = p.peer;
  aiw_soc_peer_state* s = &p.peer;
  // Each call is refused: null state, zero session, zero calibration, zero channels, 123 channels,
  // or a missing callback.
  const bool refused[] = {
      aiw_soc_peer_init(nullptr, 1, 1, 1, fake_capture, fake_infer, nullptr),
      aiw_soc_peer_init(s, 0, 1, 1, fake_capture, fake_infer, nullptr),
      aiw_soc_peer_init(s, 1, 0, 1, fake_capture, fake_infer, nullptr),
      aiw_soc_peer_init(s, 1, 1, 0, fake_capture, fake_infer, nullptr),
      aiw_soc_peer_init(s, 1, 1, 123, fake_capture, fake_infer, nullptr),
      aiw_soc_peer_init(s, 1, 1, 1, nullptr, fake_infer, nullptr),
      aiw_soc_peer_init(s, 1, 1, 1, fake_capture, nullptr, nullptr),
  };
  for (size_t i = 0; i < sizeof refused; ++i) {
    EXPECT_FALSE(refused[i]) << i;
  }
  // Refused calls leave the existing record unchanged byte for byte.
  EXPECT_EQ(memcmp(&before, s, sizeof before), 0);

  // A new session starts over: counters and both marks back to 0.
  ASSERT_TRUE(aiw_soc_peer_init(s, 2, 3, 122, fake_capture, fake_infer, nullptr));
  // 122 channels is accepted, the largest count these tests use, and a null context is allowed.
  EXPECT_EQ(s->session_id, 2u);
  EXPECT_EQ(s->calibration_id, 3u);
  EXPECT_EQ(s->channels, 122u);
  EXPECT_EQ(s->context, nullptr);
  EXPECT_TRUE(s->initialized);
  // The OR of the four fields is 0 only if each one was reset.
  EXPECT_EQ(s->last_ticket_id | s->rejected_count | s->capture_failures | s->infer_failures, 0u);
  EXPECT_EQ(s->last_source_frame_seq, 0u);
}

}  // namespace
