/*
 * Tests the byte-at-a-time framer that finds messages in a stream. Each push appends one byte with
 * a millisecond time and drops front bytes until the buffer starts with the magic. It checks the
 * 8-byte header once that is complete and hands out a message when the announced length has
 * arrived and decodes. A fixture holds one stream and the current time, feeds byte vectors and
 * checks counters. A plain model then replays seeded random streams and must agree push by push on
 * results, buffer and counters.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "lamp_control/aiw_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each builder encodes into a buffer of the packet's fixed size, so the returned bytes are exactly
// one valid frame.
Bytes session_open(uint64_t session) {
  const aiw_ui_session_open open{session};
  Bytes out(AIW_UI_SESSION_OPEN_PACKET_BYTES);
  size_t written = 0;
  EXPECT_TRUE(aiw_encode_ui_session_open(&open, out.data(), out.size(), &written));
  return out;
}

Bytes command(uint32_t sequence) {
  const aiw_ui_command c{0x1234, sequence, 3};
  Bytes out(AIW_UI_COMMAND_PACKET_BYTES);
  size_t written = 0;
  EXPECT_TRUE(aiw_encode_ui_command(&c, out.data(), out.size(), &written));
  return out;
}

Bytes ack(uint32_t sequence) {
  const aiw_ui_ack a{0x77, sequence, AIW_UI_ACK_ACCEPTED, 1, AIW_UI_ACK_FLAG_RUNNING, 500};
  Bytes out(AIW_UI_ACK_PACKET_BYTES);
  size_t written = 0;
  EXPECT_TRUE(aiw_encode_ui_ack(&a, out.data(), out.size(), &written));
  return out;
}

// The baseline is one below the source, which keeps the record valid for any source of 1 or more;
// the default 9 gives baseline 8. The buffer is trimmed to the written length because a result's
// size depends on channels.
Bytes result(uint16_t channels, uint64_t source = 9) {
  aiw_result r{};
  r.session_id = 0x1122334455667788u;
  r.ticket_id = 5;
  r.calibration_id = 6;
  r.channels = channels;
  r.capture_baseline_seq = source - 1u;
  r.source_frame_seq = source;
  r.status_flags = AIW_RESULT_FLAG_HAND_PRESENT;
  for (size_t i = 0; i < channels; ++i) {
    // At 122 channels the highest level is 0x80 + 121 = 0xF9, so the cast never wraps.
    r.pwm[i] = static_cast<uint8_t>(0x80u + i);  // never 'N'
  }
  Bytes out(AIW_MAX_PACKET_BYTES);
  size_t written = 0;
  EXPECT_TRUE(aiw_encode_result(&r, out.data(), out.size(), &written));
  out.resize(written);
  return out;
}

// The frame with one byte changed and its CRC made good again.
Bytes patched(Bytes f, size_t at, uint8_t value) {
  f[at] = value;
  const uint16_t crc = aiw_crc16_ccitt_false(f.data(), f.size() - 2u);
  f[f.size() - 2u] = static_cast<uint8_t>(crc);
  f[f.size() - 1u] = static_cast<uint8_t>(crc >> 8);
  return f;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

class AiwStream : public ::testing::Test {
 protected:
  aiw_stream s{};
  aiw_message msg{};
  // The time only moves when a test advances it, so by default every byte arrives in the same
  // millisecond and no timeout fires.
  uint32_t now = 1000;

  // Tests that loop over rows call SetUp again, which resets the stream and all its counters for
  // each row.
  void SetUp() override { ASSERT_TRUE(aiw_stream_init(&s, AIW_STREAM_DEFAULT_TIMEOUT_MS)); }

  // Pushes every byte at the current time; returns the indices of the
  // bytes that completed a message (the last one stays in `msg`).
  std::vector<size_t> feed(const Bytes& bytes) {
    std::vector<size_t> hits;
    for (size_t i = 0; i < bytes.size(); ++i) {
      aiw_message m;
      // Each byte gets its own message; msg keeps only the latest hit, so tests expecting two
      // completions check the type after each feed.
      if (aiw_stream_push_message(&s, bytes[i], now, &m)) {
        hits.push_back(i);
        msg = m;
      }
    }
    return hits;
  }

  void expect_counters(uint32_t accepted, uint32_t headers, uint32_t frames, uint32_t timeouts, uint32_t discarded) {
    EXPECT_EQ(s.accepted_frames, accepted);
    EXPECT_EQ(s.rejected_headers, headers);
    EXPECT_EQ(s.rejected_frames, frames);
    EXPECT_EQ(s.timed_out_frames, timeouts);
    EXPECT_EQ(s.discarded_bytes, discarded);
  }
};

TEST_F(AiwStream, InitTakesTimeoutsOfOneToTwoToTheThirtyOneMinusTwo) {
  aiw_stream r;
  memset(&r, 0xA5, sizeof r);
  const aiw_stream before = r;
  EXPECT_FALSE(aiw_stream_init(&r, 0));
  // 2147483647 is 2^31 - 1, the first value above the accepted 2^31 - 2; each refused init must
  // leave the poisoned stream untouched, as the memcmp checks.
  EXPECT_FALSE(aiw_stream_init(&r, 2147483647u));
  EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
  EXPECT_FALSE(aiw_stream_init(nullptr, 20));
  for (uint32_t timeout : {1u, 2147483646u}) {
    ASSERT_TRUE(aiw_stream_init(&r, timeout));
    // A successful init must zero every byte, padding included, and set only the timeout.
    aiw_stream want;
    memset(&want, 0, sizeof want);
    want.interbyte_timeout_ms = timeout;
    EXPECT_EQ(memcmp(&r, &want, sizeof r), 0);
  }
}

TEST_F(AiwStream, EachMessageCompletesOnItsLastByte) {
  const Bytes frames[] = {session_open(1), command(2), ack(3), result(1), result(AIW_MAX_CHANNELS)};
  const aiw_message_type types[] = {AIW_MESSAGE_UI_SESSION_OPEN, AIW_MESSAGE_UI_COMMAND, AIW_MESSAGE_UI_ACK,
                                    AIW_MESSAGE_RESULT, AIW_MESSAGE_RESULT};
  uint32_t n = 0;
  for (const Bytes& f : frames) {
    SCOPED_TRACE(f.size());
    // Exactly one completion, at the last index, so no earlier byte finishes a message; the buffer
    // and the expected length are then empty again.
    EXPECT_EQ(feed(f), std::vector<size_t>{f.size() - 1u});
    aiw_message want;
    ASSERT_TRUE(aiw_decode_message(f.data(), f.size(), &want));
    EXPECT_EQ(msg.type, types[n]);
    EXPECT_EQ(memcmp(&msg, &want, sizeof msg), 0);
    EXPECT_EQ(s.used, 0u);
    EXPECT_EQ(s.expected_length, 0u);
    expect_counters(++n, 0, 0, 0, 0);
  }
}

TEST_F(AiwStream, HeaderIsCheckedBeforeTheRestArrives) {
  // After 7 bytes the header is incomplete and no length is set. The eighth byte completes it, and
  // expected_length becomes the whole frame: 45 + 61 = 106 bytes, long before the levels arrive.
  const Bytes f = result(61);
  feed(Bytes(f.begin(), f.begin() + 7));
  EXPECT_EQ(s.expected_length, 0u);
  feed(Bytes(f.begin() + 7, f.begin() + 8));
  EXPECT_EQ(s.expected_length, f.size());
  EXPECT_EQ(s.used, 8u);
}

// Noise before a frame is dropped byte by byte; the frame still decodes.
TEST_F(AiwStream, NoiseBeforeAFrameIsDropped) {
  struct Row {
    const char* noise;
    uint32_t rejected_headers;  // a whole magic ahead makes a header of the frame's first bytes
  };
  // The rows that end in a whole magic make an 8-byte header from it plus the frame's first four
  // bytes, which is refused once. Shorter or broken prefixes are dropped with no header check, and
  // each noise byte counts as discarded.
  const Row rows[] = {{"xyz", 0}, {"N", 0}, {"NL", 0}, {"NLA", 0}, {"NLAN", 0}, {"NLAI", 1}, {"NNLAI", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.noise);
    SetUp();
    const Bytes f = session_open(7);
    EXPECT_EQ(feed(text(row.noise) + f).size(), 1u);
    expect_counters(1, row.rejected_headers, 0, 0, static_cast<uint32_t>(strlen(row.noise)));
    EXPECT_EQ(msg.value.ui_session_open.session_id, 7u);
  }
}

TEST_F(AiwStream, RefusedHeaderRestartsTheSearchAtItsSecondByte) {
  struct Row {
    const char* name;
    size_t offset;
    uint8_t value;
  };
  const Bytes good = session_open(9);
  // Each row spoils one header byte of a frame with the given length field.
  const Row rows[] = {
      {"version 1", 4, 1},
      {"version 3", 4, 3},
      {"ticket type", 5, AIW_TYPE_REQUEST},
      {"unknown type", 5, 0x35},
      {"session open, payload 9", 6, 9},
      {"session open, payload 7", 6, 7},
      {"session open, payload 8 + 256", 7, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    Bytes bad = good;
    bad[row.offset] = row.value;
    // Each spoiled header is refused on its eighth byte, and all eight bytes are discarded; the
    // good frame then decodes with only the accepted count changing.
    EXPECT_TRUE(feed(Bytes(bad.begin(), bad.begin() + 8)).empty());
    EXPECT_EQ(s.used, 0u);  // refused on its eighth byte; the rest holds no magic
    expect_counters(0, 1, 0, 0, 8);
    EXPECT_EQ(feed(good).size(), 1u);
    expect_counters(1, 1, 0, 0, 8);
  }
}

TEST_F(AiwStream, ResultPayloadLengthBounds) {
  struct Row {
    uint16_t payload;
    bool accepted;
  };
  // Result payloads of 36 to 157 pass: 36 fixed bytes plus 1 to 122 levels. 0x0124 checks that the
  // high length byte is read, since its low byte alone, 0x24 = 36, would pass.
  const Row rows[] = {{35, false}, {36, true}, {157, true}, {158, false}, {0x0124, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload);
    SetUp();
    Bytes h = result(1);
    h.resize(8);
    h[6] = static_cast<uint8_t>(row.payload);
    h[7] = static_cast<uint8_t>(row.payload >> 8);
    feed(h);
    EXPECT_EQ(s.rejected_headers, row.accepted ? 0u : 1u);
    // An accepted header sets expected_length to payload + 10, the 8-byte header plus the 2-byte
    // CRC; for example 36 gives 46.
    EXPECT_EQ(s.expected_length, row.accepted ? row.payload + 10u : 0u);
  }
}

// A frame with a bad CRC whose tail is a whole good frame: the good one is
// handed out by the same push that refuses the bad one.
TEST_F(AiwStream, GoodFrameHiddenInABadOneIsFoundAtOnce) {
  const Bytes inner = session_open(0x42);
  Bytes outer = result(AIW_MAX_CHANNELS);
  std::copy(inner.begin(), inner.end(), outer.end() - static_cast<long>(inner.size()));
  aiw_result check;
  ASSERT_FALSE(aiw_decode_result(outer.data(), outer.size(), &check));
  EXPECT_EQ(feed(outer), std::vector<size_t>{outer.size() - 1u});
  EXPECT_EQ(msg.type, AIW_MESSAGE_UI_SESSION_OPEN);
  EXPECT_EQ(msg.value.ui_session_open.session_id, 0x42u);
  // Only the outer bytes before the inner frame are discarded: 167 - 18 = 149.
  expect_counters(1, 0, 1, 0, static_cast<uint32_t>(outer.size() - inner.size()));
  EXPECT_EQ(s.used, 0u);
}

// Two good frames inside a bad one: one message per push, the second one
// waits for the next byte.
TEST_F(AiwStream, OneMessagePerPush) {
  const Bytes a = session_open(1);
  const Bytes b = command(2);
  Bytes outer = result(AIW_MAX_CHANNELS);
  // Offset 100 puts the first inner frame well before the second, which ends with the outer
  // frame's last byte.
  std::copy(a.begin(), a.end(), outer.begin() + 100);
  std::copy(b.begin(), b.end(), outer.end() - static_cast<long>(b.size()));
  EXPECT_EQ(feed(outer), std::vector<size_t>{outer.size() - 1u});
  EXPECT_EQ(msg.type, AIW_MESSAGE_UI_SESSION_OPEN);
  EXPECT_EQ(s.accepted_frames, 1u);
  // The 'x' completes nothing itself; its push hands out the command already whole in the buffer
  // and leaves 'x' behind.
  EXPECT_EQ(feed(text("x")), std::vector<size_t>{0});
  EXPECT_EQ(msg.type, AIW_MESSAGE_UI_COMMAND);
  EXPECT_EQ(s.used, 1u);  // the 'x' waits for the next push
  // Discarded is the outer frame minus both inner frames: 167 - 18 - 23 = 126.
  expect_counters(2, 0, 1, 0, static_cast<uint32_t>(outer.size() - a.size() - b.size()));
}

// Headers 8 bytes apart, each announcing a result that ends with the
// buffer's last byte, and a good frame ending there too: the byte that
// completes them refuses every one and hands out the good frame, without
// reading each refused frame again for its CRC (that alone would be some
// 1,700 byte steps).
TEST_F(AiwStream, AStackOfFramesEndingTogetherIsSettledByOnePush) {
  Bytes buffer(AIW_MAX_PACKET_BYTES, 0);
  uint32_t stacked = 0;
  // Each header, 8 bytes after the last, announces a payload that ends its frame at the buffer's
  // last byte, so at 0 the payload is AIW_MAX_PACKET_BYTES - 10. The loop stops when fewer than a
  // fixed payload, one level and 10 bytes remain.
  for (size_t at = 0; AIW_MAX_PACKET_BYTES - at >= AIW_RESULT_FIXED_PAYLOAD_BYTES + 1u + 10u; at += 8, ++stacked) {
    const size_t payload = AIW_MAX_PACKET_BYTES - at - 10u;
    const Bytes header = {0x4E, 0x4C, 0x41, 0x49, 2, 0x31, static_cast<uint8_t>(payload), 0};
    std::copy(header.begin(), header.end(), buffer.begin() + static_cast<long>(at));
    buffer[at + 24u] = static_cast<uint8_t>(payload - AIW_RESULT_FIXED_PAYLOAD_BYTES);  // channels agree
  }
  const Bytes good = session_open(9);
  std::copy(good.begin(), good.end(), buffer.end() - static_cast<long>(good.size()));

  feed(Bytes(buffer.begin(), buffer.end() - 1));
  EXPECT_EQ(s.rejected_frames, 0u);
  // work counts framer steps. The bound allows two passes over the buffer plus 32 per stacked
  // header.
  const uint32_t work_before = s.work;
  EXPECT_EQ(feed(Bytes{buffer.back()}), std::vector<size_t>{0});
  EXPECT_EQ(msg.value.ui_session_open.session_id, 9u);
  EXPECT_EQ(s.rejected_frames, stacked);
  EXPECT_EQ(s.used, 0u);
  EXPECT_LT(s.work - work_before, 2u * AIW_MAX_PACKET_BYTES + 32u * stacked);
}

TEST_F(AiwStream, CorruptedFramesAreCountedAndTheNextOneDecodes) {
  const Bytes good = result(10);
  // One bit is flipped in the first payload byte, in a byte inside the payload and in the CRC's
  // last byte. The header stays intact, so each is counted as a rejected frame.
  for (size_t at : {size_t{8}, size_t{30}, good.size() - 1u}) {
    SCOPED_TRACE(at);
    SetUp();
    Bytes bad = good;
    bad[at] ^= 0x01;
    EXPECT_TRUE(feed(bad).empty());
    EXPECT_EQ(s.rejected_frames, 1u);
    EXPECT_EQ(feed(good).size(), 1u);
    EXPECT_EQ(s.accepted_frames, 1u);
  }
}

TEST_F(AiwStream, GapOfTheTimeoutDropsThePartialFrame) {
  const Bytes f = session_open(3);
  const Bytes head(f.begin(), f.begin() + 10);
  const Bytes tail(f.begin() + 10, f.end());
  struct Row {
    uint32_t first_ms;
    uint32_t gap_ms;
    bool kept;
  };
  // A 19 ms gap keeps the partial frame and 20 ms drops it. Starting 8 ms before the 32-bit wrap
  // checks that the gap is taken as an unsigned difference: 0xFFFFFFF8 + 20 wraps to 12, and 12 -
  // 0xFFFFFFF8 is still 20.
  const Row rows[] = {
      {1000, 19, true},
      {1000, 20, false},
      {0xFFFFFFF8u, 19, true},  // across the counter's wrap
      {0xFFFFFFF8u, 20, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.gap_ms);
    SetUp();
    now = row.first_ms;
    feed(head);
    now += row.gap_ms;
    EXPECT_EQ(feed(tail).size(), row.kept ? 1u : 0u);
    EXPECT_EQ(s.timed_out_frames, row.kept ? 0u : 1u);
    if (!row.kept) {
      // At least the head is discarded; tail bytes that cannot start a frame are dropped as well.
      EXPECT_GE(s.discarded_bytes, head.size());
      EXPECT_EQ(feed(f).size(), 1u);  // a fresh search
    }
  }
}

TEST_F(AiwStream, GapIsBetweenBytesAndOnlyWhileBuffering) {
  const Bytes f = session_open(3);
  for (uint8_t b : f) {  // 18 bytes 19 ms apart
    now += 19;
    aiw_message m;
    if (aiw_stream_push_message(&s, b, now, &m)) {
      msg = m;
    }
  }
  EXPECT_EQ(s.accepted_frames, 1u);
  // timed_out_frames stays 0 below, so the gap check applies only while bytes are buffered.
  now += 100000;  // idle with nothing buffered
  EXPECT_EQ(feed(f).size(), 1u);
  expect_counters(2, 0, 0, 0, 0);
}

TEST_F(AiwStream, AbortDropsOnlyABufferedFrame) {
  const Bytes f = result(5);
  // Abort on an empty stream or on null counts no reset; only a buffered partial frame is
  // discarded and counted.
  aiw_stream_abort(&s);
  aiw_stream_abort(nullptr);
  EXPECT_EQ(s.transport_resets, 0u);
  feed(Bytes(f.begin(), f.begin() + 10));
  aiw_stream_abort(&s);
  EXPECT_EQ(s.transport_resets, 1u);
  EXPECT_EQ(s.discarded_bytes, 10u);
  EXPECT_EQ(s.used, 0u);
  EXPECT_EQ(s.expected_length, 0u);
  // The tail alone holds no magic, so it is all dropped and nothing completes; the whole frame
  // then decodes on a fresh search.
  EXPECT_TRUE(feed(Bytes(f.begin() + 10, f.end())).empty());  // never completed around the gap
  EXPECT_EQ(feed(f).size(), 1u);
}

// No push leaves a full buffer behind (a full one holds a whole frame), so
// the state is set directly.
TEST_F(AiwStream, FullBufferPushesOutItsFirstByte) {
  // The next push drops the first byte as a rejected header to make room, then appends 'N'. The
  // remaining 'x' bytes are dropped while realigning, so the whole old buffer counts as discarded
  // and only the new byte stays.
  memset(s.bytes, 'x', sizeof s.bytes);
  s.used = AIW_MAX_PACKET_BYTES;
  s.last_byte_ms = now;
  EXPECT_TRUE(feed(text("N")).empty());
  EXPECT_EQ(s.used, 1u);
  EXPECT_EQ(s.bytes[0], 'N');
  expect_counters(0, 1, 0, 0, AIW_MAX_PACKET_BYTES);
}

TEST_F(AiwStream, UninitialisedOrNullRefusesAndLosesTheByte) {
  aiw_stream blank;
  memset(&blank, 0, sizeof blank);
  aiw_stream r = blank;
  aiw_message m;
  // A zeroed stream that init never set up is refused and left unchanged. A null stream or null
  // output also refuses, and the byte is not buffered.
  EXPECT_FALSE(aiw_stream_push_message(&r, 'N', now, &m));
  EXPECT_EQ(memcmp(&r, &blank, sizeof r), 0);
  EXPECT_FALSE(aiw_stream_push_message(nullptr, 'N', now, &m));
  EXPECT_FALSE(aiw_stream_push_message(&s, 'N', now, nullptr));
  EXPECT_EQ(s.used, 0u);
}

TEST_F(AiwStream, ResultsOnlyFormDropsOtherMessages) {
  aiw_result r;
  const Bytes open = session_open(1);
  for (uint8_t b : open) {
    // This form takes in non-result messages and counts them as accepted, but returns true only
    // for a result.
    EXPECT_FALSE(aiw_stream_push(&s, b, now, &r));
  }
  EXPECT_EQ(s.accepted_frames, 1u);
  EXPECT_EQ(s.used, 0u);
  const Bytes f = result(3);
  // A null output refuses before the byte is taken.
  EXPECT_FALSE(aiw_stream_push(&s, f[0], now, nullptr));
  EXPECT_EQ(s.used, 0u);  // not pushed
  size_t hits = 0;
  for (uint8_t b : f) {
    hits += aiw_stream_push(&s, b, now, &r) ? 1u : 0u;
  }
  EXPECT_EQ(hits, 1u);
  aiw_result want;
  ASSERT_TRUE(aiw_decode_result(f.data(), f.size(), &want));
  EXPECT_EQ(memcmp(&r, &want, sizeof r), 0);
}

// ------------------------------------------------------------------------
// The framer against the algorithm written out plainly (one shift per
// dropped byte, header and frame checks from the top on every push), on
// seeded streams of frames, corrupted and cut frames, magic fragments,
// noise, gaps and aborts. Results, counters and buffer must agree push by
// push.

struct Plain {
  // buf holds the unconsumed bytes, expected is the announced frame length and last is the time of
  // the latest byte; the counters mirror those of aiw_stream.
  Bytes buf;
  uint16_t expected = 0;
  uint32_t last = 0;
  uint32_t timeout = AIW_STREAM_DEFAULT_TIMEOUT_MS;
  uint32_t accepted = 0, headers = 0, frames = 0, timeouts = 0, discarded = 0, resets = 0;

  // Removes one byte from the front and clears the pending length, which belonged to a header
  // starting at that byte.
  void drop() {
    buf.erase(buf.begin());
    ++discarded;
    expected = 0;
  }

  bool aligned() const {
    static const uint8_t magic[4] = {0x4E, 0x4C, 0x41, 0x49};
    // A buffer shorter than four bytes counts as aligned when it is a prefix of the magic, so a
    // partial magic waits for more bytes.
    for (size_t i = 0; i < buf.size() && i < 4; ++i) {
      if (buf[i] != magic[i]) return false;
    }
    return true;
  }

  uint16_t header_length() const {
    // The version must be 2, and each type byte allows one payload length except results, which
    // take 36 to 157. The return is the whole frame length, or 0 for a refused header.
    if (buf[4] != 2) return 0;
    const unsigned payload = buf[6] | buf[7] << 8;
    const bool ok = (buf[5] == 0x31 && payload >= 36 && payload <= 157) || (buf[5] == 0x32 && payload == 8) ||
                    (buf[5] == 0x33 && payload == 13) || (buf[5] == 0x34 && payload == 19);
    return ok ? static_cast<uint16_t>(payload + 10) : 0;
  }

  void abort() {
    if (!buf.empty()) {
      discarded += static_cast<uint32_t>(buf.size());
      buf.clear();
      expected = 0;
      ++resets;
    }
  }

  bool push(uint8_t b, uint32_t now, aiw_message* m) {
    if (!buf.empty()) {
      // A gap is checked before the full-buffer case and before appending, as an unsigned
      // difference so it holds across the counter's wrap.
      if (now - last >= timeout) {
        discarded += static_cast<uint32_t>(buf.size());
        buf.clear();
        expected = 0;
        ++timeouts;
      } else if (buf.size() == AIW_MAX_PACKET_BYTES) {
        drop();
        ++headers;
      }
    }
    buf.push_back(b);
    last = now;
    // Loops so one push can refuse several headers or frames and still hand out a later frame
    // already complete in the buffer.
    for (;;) {
      while (!buf.empty() && !aligned()) drop();
      if (buf.size() < 8) return false;
      const uint16_t length = header_length();
      if (length == 0) {
        ++headers;
        drop();
        continue;
      }
      expected = length;
      if (buf.size() < length) return false;
      // Decodes only the announced length. A refused frame drops just its first byte, because
      // another frame may start inside it.
      if (!aiw_decode_message(buf.data(), length, m)) {
        ++frames;
        drop();
        continue;
      }
      ++accepted;
      buf.erase(buf.begin(), buf.begin() + length);
      expected = 0;
      return true;
    }
  }
};

TEST(AiwStreamModel, MatchesThePlainAlgorithmOnRandomStreams) {
  uint32_t reached[5] = {};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    aiw_stream s;
    ASSERT_TRUE(aiw_stream_init(&s, AIW_STREAM_DEFAULT_TIMEOUT_MS));
    Plain p;
    // Starts within 65536 ms on either side of the 32-bit wrap of the millisecond counter, so
    // streams run near or across it.
    uint32_t now = 0xFFFF0000u + pick(0x20000u);
    for (int piece = 0; piece < 400; ++piece) {
      Bytes bytes;
      switch (pick(8)) {
        case 0: bytes = session_open(1 + pick(3)); break;
        case 1:  // sequence 0: a good CRC on an invalid command
          bytes = pick(4) != 0u ? command(1 + pick(3)) : patched(command(1), 16, 0);
          break;
        case 2: bytes = ack(1 + pick(2)); break;
        case 3: bytes = result(static_cast<uint16_t>(1 + pick(AIW_MAX_CHANNELS)), 1 + pick(3)); break;
        case 4:  // a frame with one byte changed or cut short
          bytes = pick(2) != 0u ? result(static_cast<uint16_t>(1 + pick(40))) : command(1);
          if (pick(2) != 0u) {
            bytes[pick(static_cast<uint32_t>(bytes.size()))] ^= static_cast<uint8_t>(1u << pick(8));
          } else {
            bytes.resize(1 + pick(static_cast<uint32_t>(bytes.size() - 1u)));
          }
          break;
        case 5: bytes = text(pick(2) != 0u ? "NLAI\x02" : "NL"); break;
        case 6:
          for (uint32_t n = 1 + pick(12); n != 0u; --n) bytes.push_back(static_cast<uint8_t>(rng()));
          break;
        default: {  // good frames hidden in a bad one
          bytes = result(AIW_MAX_CHANNELS);
          const Bytes inner = pick(2) != 0u ? session_open(5) : ack(1);
          const size_t at = pick(static_cast<uint32_t>(bytes.size() - inner.size() + 1u));
          std::copy(inner.begin(), inner.end(), bytes.begin() + static_cast<long>(at));
          break;
        }
      }
      for (uint8_t b : bytes) {
        const uint32_t r = pick(64);
        // Per byte, 1 in 64 advances 20 to 24 ms, past the timeout, and 3 in 64 advance exactly 19
        // ms, just under it; otherwise time moves 0 or 1 ms.
        now += r == 0u ? 20u + pick(5) : r < 4u ? 19u : pick(2);
        // About 1 in 300 bytes aborts both framers before the push, so resets land inside partial
        // frames as well as between them.
        if (pick(300) == 0u) {
          aiw_stream_abort(&s);
          p.abort();
        }
        aiw_message got, want;
        const bool ok = aiw_stream_push_message(&s, b, now, &got);
        ASSERT_EQ(ok, p.push(b, now, &want));
        if (ok) {
          ASSERT_EQ(memcmp(&got, &want, sizeof got), 0);
        }
        // The buffer contents, expected length, last time and every counter must match after each
        // push, not only the returned message.
        ASSERT_EQ(s.used, p.buf.size());
        ASSERT_EQ(memcmp(s.bytes, p.buf.data(), p.buf.size()), 0);
        ASSERT_EQ(s.expected_length, p.expected);
        ASSERT_EQ(s.last_byte_ms, p.last);
        ASSERT_EQ(s.accepted_frames, p.accepted);
        ASSERT_EQ(s.rejected_headers, p.headers);
        ASSERT_EQ(s.rejected_frames, p.frames);
        ASSERT_EQ(s.timed_out_frames, p.timeouts);
        ASSERT_EQ(s.discarded_bytes, p.discarded);
        ASSERT_EQ(s.transport_resets, p.resets);
      }
    }
    reached[0] += p.accepted;
    reached[1] += p.headers;
    reached[2] += p.frames;
    reached[3] += p.timeouts;
    reached[4] += p.resets;
  }
  // The streams must reach every path, or the comparison proves little.
  for (uint32_t n : reached) {
    EXPECT_GT(n, 100u);
  }
}

}  // namespace
