/*
 * Checks the wire codec against hand-written reference frames: each encoder must produce exactly
 * those bytes and each decoder must give back the records. Helpers build one valid record of each
 * kind and reseal edited frames with a fresh CRC. They also poison outputs with 0xA5, which shows
 * which fields a refused decode writes. The other tests cover the CRC routine, exact buffer
 * capacity and the validity rules that encoder and decoder share. They also cover result frame
 * length bounds, what a refused decode leaves behind and dispatch by message type.
 */
#include "lamp_control/ai_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reference frames, written out by hand from the frame format.
const Bytes kOpenFrame = {0x4E, 0x4C, 0x41, 0x49, 0x02, 0x32, 0x08, 0x00, 0x01,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x53, 0xB1};
const Bytes kTicketFrame = {0x4E, 0x4C, 0x41, 0x49, 0x02, 0x30, 0x1A, 0x00, 0x01, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                            0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x35};
const Bytes kCommandFrame = {0x4E, 0x4C, 0x41, 0x49, 0x02, 0x33, 0x0D, 0x00, 0x01, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x54, 0x2D};
const Bytes kAckOpenedFrame = {0x4E, 0x4C, 0x41, 0x49, 0x02, 0x34, 0x13, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB3, 0x0B};
const Bytes kAckRunningFrame = {0x4E, 0x4C, 0x41, 0x49, 0x02, 0x34, 0x13, 0x00, 0x01, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                0x00, 0x01, 0x01, 0xF4, 0x01, 0x00, 0x00, 0xA2, 0xFF};
const Bytes kResultFrame = {0x4E, 0x4C, 0x41, 0x49, 0x02, 0x31, 0x24, 0x00, 0x01, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                            0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x9C, 0x2E};

// Each builder returns the record whose reference frame is checked in
// EncodersProduceTheReferenceFrames; the tests start from these and edit one field to reach a
// single rule.
aiw_ticket ticket1() { return aiw_ticket{1, 1, 1, 1, 1}; }
aiw_ui_session_open open1() { return aiw_ui_session_open{1}; }
aiw_ui_command command1() { return aiw_ui_command{1, 1, 7}; }
aiw_ui_ack ack_opened() { return aiw_ui_ack{1, 0, AIW_UI_ACK_SESSION_OPENED, 0, 0, 0}; }
aiw_ui_ack ack_running() { return aiw_ui_ack{1, 1, AIW_UI_ACK_ACCEPTED, 1, AIW_UI_ACK_FLAG_RUNNING, 500}; }
// Only pwm[0] is set because channels is 1; the value-initialised record keeps every other level
// and all padding at zero, which the memcmp in DecodersGiveBackTheRecords needs the decoder to
// reproduce.
aiw_result result1() {
  aiw_result r{};
  r.session_id = 1;
  r.ticket_id = 1;
  r.calibration_id = 1;
  r.channels = 1;
  r.capture_baseline_seq = 0;
  r.source_frame_seq = 1;
  r.status_flags = AIW_RESULT_FLAG_HAND_PRESENT;
  r.pwm[0] = 0xFF;
  return r;
}

// Recomputes the CRC after a test has edited a frame's fields.
void reseal(Bytes& f) {
  // The CRC covers every byte before the final two and is stored low byte first.
  const uint16_t crc = aiw_crc16_ccitt_false(f.data(), f.size() - 2);
  f[f.size() - 2] = static_cast<uint8_t>(crc);
  f[f.size() - 1] = static_cast<uint8_t>(crc >> 8);
}

template <typename T>
bool all_zero(const T& record) {
  // Reads the raw bytes of the record, padding included, so a decode that passes this after
  // poison() must have written zero over every byte, not just the named fields.
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

template <typename T>
void poison(T* record) {
  // Every byte becomes non-zero, so a field that still reads 0xA5 after a decode was left
  // untouched, and a record that reads all zero was fully cleared.
  std::memset(record, 0xA5, sizeof *record);
}

// Encodes with a generous buffer and returns the frame (empty when refused).
template <typename T, typename Enc>
Bytes encode(Enc enc, const T& record) {
  // Eight bytes beyond the largest packet, so a refusal here comes from the record's validity and
  // never from capacity.
  uint8_t buf[AIW_MAX_PACKET_BYTES + 8];
  // Starts at 99 so the EXPECT below proves that a refusing encoder sets written to 0 rather than
  // leaving it alone.
  size_t written = 99;
  if (!enc(&record, buf, sizeof buf, &written)) {
    EXPECT_EQ(written, 0u);
    return {};
  }
  return Bytes(buf, buf + written);
}

// A decode that takes bytes and answers accepted or not.
using Decode = bool (*)(const Bytes&);
// These wrappers throw the decoded record away and answer only accepted or not, so tables can run
// many frames through one signature.
bool dec_ticket(const Bytes& f) {
  aiw_ticket t;
  return aiw_decode_ticket(f.data(), f.size(), &t);
}
bool dec_result(const Bytes& f) {
  aiw_result r;
  return aiw_decode_result(f.data(), f.size(), &r);
}
bool dec_open(const Bytes& f) {
  aiw_ui_session_open o;
  return aiw_decode_ui_session_open(f.data(), f.size(), &o);
}
bool dec_command(const Bytes& f) {
  aiw_ui_command c;
  return aiw_decode_ui_command(f.data(), f.size(), &c);
}
bool dec_ack(const Bytes& f) {
  aiw_ui_ack a;
  return aiw_decode_ui_ack(f.data(), f.size(), &a);
}

}  // namespace

TEST(AiWireCrc, PublishedCheckValueAndNullInputs) {
  // The nine ASCII digits must give the check value 0x29B1. An empty input returns the initial
  // register 0xFFFF, even from a null pointer. A null pointer with a non-zero length returns 0.
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(aiw_crc16_ccitt_false(check, sizeof check), 0x29B1);
  EXPECT_EQ(aiw_crc16_ccitt_false(check, 0), 0xFFFF);
  EXPECT_EQ(aiw_crc16_ccitt_false(nullptr, 0), 0xFFFF);
  EXPECT_EQ(aiw_crc16_ccitt_false(nullptr, 5), 0);
}

// Every register value is reached after two bytes (the CRC of 16 bits is a
// bijection), so all three-byte messages try every register with every byte
// against the published bit-serial definition.
TEST(AiWireCrc, EqualsTheBitSerialDefinitionForEveryStep) {
  // Bit-serial reference: each byte is XORed into the top of the register and followed by eight
  // shifts, XORing 0x1021 whenever the bit shifted out was set. The uint32_t with masking keeps
  // that bit visible before truncation to 16 bits.
  const auto serial = [](const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
      crc ^= static_cast<uint32_t>(p[i]) << 8;
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x8000u) != 0 ? ((crc << 1) ^ 0x1021u) & 0xFFFFu : (crc << 1) & 0xFFFFu;
      }
    }
    return static_cast<uint16_t>(crc);
  };
  uint8_t msg[3];
  // All 2^24 three-byte messages, about 16.8 million calls; ASSERT stops at the first mismatch and
  // streams v so the failing message can be rebuilt from its three bytes.
  for (uint32_t v = 0; v < (1u << 24); ++v) {
    msg[0] = static_cast<uint8_t>(v >> 16);
    msg[1] = static_cast<uint8_t>(v >> 8);
    msg[2] = static_cast<uint8_t>(v);
    ASSERT_EQ(aiw_crc16_ccitt_false(msg, 3), serial(msg, 3)) << v;
  }
}

TEST(AiWireVectors, EncodersProduceTheReferenceFrames) {
  EXPECT_EQ(encode(aiw_encode_ui_session_open, open1()), kOpenFrame);
  EXPECT_EQ(encode(aiw_encode_ticket, ticket1()), kTicketFrame);
  EXPECT_EQ(encode(aiw_encode_ui_command, command1()), kCommandFrame);
  EXPECT_EQ(encode(aiw_encode_ui_ack, ack_opened()), kAckOpenedFrame);
  EXPECT_EQ(encode(aiw_encode_ui_ack, ack_running()), kAckRunningFrame);
  EXPECT_EQ(encode(aiw_encode_result, result1()), kResultFrame);
}

TEST(AiWireVectors, DecodersGiveBackTheRecords) {
  aiw_ticket t;
  ASSERT_TRUE(aiw_decode_ticket(kTicketFrame.data(), kTicketFrame.size(), &t));
  EXPECT_EQ(t.session_id, 1u);
  EXPECT_EQ(t.ticket_id, 1u);
  EXPECT_EQ(t.calibration_id, 1u);
  EXPECT_EQ(t.channels, 1u);
  EXPECT_EQ(t.min_source_frame_seq, 1u);

  aiw_message m;
  ASSERT_TRUE(aiw_decode_message(kResultFrame.data(), kResultFrame.size(), &m));
  EXPECT_EQ(m.type, AIW_MESSAGE_RESULT);
  aiw_result expected = result1();
  // memcmp compares the whole record, padding included, so the decoder must fill every byte
  // exactly as result1's zeroed record, including the pwm levels past channels.
  EXPECT_EQ(std::memcmp(&m.value.result, &expected, sizeof expected), 0);

  ASSERT_TRUE(aiw_decode_message(kOpenFrame.data(), kOpenFrame.size(), &m));
  EXPECT_EQ(m.type, AIW_MESSAGE_UI_SESSION_OPEN);
  EXPECT_EQ(m.value.ui_session_open.session_id, 1u);

  ASSERT_TRUE(aiw_decode_message(kCommandFrame.data(), kCommandFrame.size(), &m));
  EXPECT_EQ(m.type, AIW_MESSAGE_UI_COMMAND);
  EXPECT_EQ(m.value.ui_command.sequence, 1u);
  EXPECT_EQ(m.value.ui_command.button, 7u);

  ASSERT_TRUE(aiw_decode_message(kAckRunningFrame.data(), kAckRunningFrame.size(), &m));
  EXPECT_EQ(m.type, AIW_MESSAGE_UI_ACK);
  EXPECT_EQ(m.value.ui_ack.status, AIW_UI_ACK_ACCEPTED);
  EXPECT_EQ(m.value.ui_ack.selected_mode, 1u);
  EXPECT_EQ(m.value.ui_ack.flags, AIW_UI_ACK_FLAG_RUNNING);
  EXPECT_EQ(m.value.ui_ack.remaining_ms, 500u);
}

TEST(AiWireVectors, EverySingleByteChangeIsRefused) {
  const struct {
    const Bytes* frame;
    Decode decode;
  } cases[] = {{&kOpenFrame, dec_open},     {&kTicketFrame, dec_ticket},  {&kCommandFrame, dec_command},
               {&kAckOpenedFrame, dec_ack}, {&kAckRunningFrame, dec_ack}, {&kResultFrame, dec_result}};
  // Each byte of each reference frame is XORed with all 255 non-zero masks, which tries every
  // other value of that byte; every such frame must be refused.
  for (const auto& c : cases) {
    // The unmodified frame must decode first, or the refusals below would prove nothing.
    ASSERT_TRUE(c.decode(*c.frame));
    for (size_t i = 0; i < c.frame->size(); ++i) {
      for (int x = 1; x < 256; ++x) {
        Bytes f = *c.frame;
        f[i] = static_cast<uint8_t>(f[i] ^ x);
        ASSERT_FALSE(c.decode(f)) << "byte " << i << " xor " << x << " of a " << c.frame->size() << "-byte frame";
      }
    }
  }
}

TEST(AiWireEncode, CapacityIsTheFrameLengthExactly) {
  // Each row pairs a frame length with an encoder of one fixed record. A result is 45 bytes plus
  // one per channel: 46 for result1 and 45 + 122 = 167 at the most channels.
  const struct {
    size_t frame;
    bool (*encode)(uint8_t*, size_t, size_t*);
  } cases[] = {
      {36,
       [](uint8_t* o, size_t c, size_t* w) {
         auto t = ticket1();
         return aiw_encode_ticket(&t, o, c, w);
       }},
      {46,
       [](uint8_t* o, size_t c, size_t* w) {
         auto r = result1();
         return aiw_encode_result(&r, o, c, w);
       }},
      {167,
       [](uint8_t* o, size_t c, size_t* w) {
         aiw_result r = result1();
         r.channels = AIW_MAX_CHANNELS;
         return aiw_encode_result(&r, o, c, w);
       }},
      {18,
       [](uint8_t* o, size_t c, size_t* w) {
         auto s = open1();
         return aiw_encode_ui_session_open(&s, o, c, w);
       }},
      {23,
       [](uint8_t* o, size_t c, size_t* w) {
         auto s = command1();
         return aiw_encode_ui_command(&s, o, c, w);
       }},
      {29,
       [](uint8_t* o, size_t c, size_t* w) {
         auto s = ack_running();
         return aiw_encode_ui_ack(&s, o, c, w);
       }},
  };
  for (const auto& c : cases) {
    // The buffer is pre-filled with 0xEE and checked whole after a capacity one byte short, so a
    // refused encode must neither report bytes nor write any; then exactly the frame length must
    // succeed.
    uint8_t buf[AIW_MAX_PACKET_BYTES];
    std::memset(buf, 0xEE, sizeof buf);
    size_t written = 7;
    EXPECT_FALSE(c.encode(buf, c.frame - 1, &written)) << c.frame;
    EXPECT_EQ(written, 0u);
    for (uint8_t b : buf) ASSERT_EQ(b, 0xEE) << "buffer touched by a refused encode";
    EXPECT_TRUE(c.encode(buf, c.frame, &written));
    EXPECT_EQ(written, c.frame);
  }
}

TEST(AiWireEncode, NullArgumentsAndInvalidMessages) {
  uint8_t buf[64];
  size_t written = 5;
  const aiw_ticket t = ticket1();
  // A null written pointer must be refused. The other null arguments and an invalid record must
  // each refuse and also zero written, which is reset to 5 before each call.
  EXPECT_FALSE(aiw_encode_ticket(&t, buf, sizeof buf, nullptr));
  EXPECT_FALSE(aiw_encode_ticket(&t, nullptr, sizeof buf, &written));
  EXPECT_EQ(written, 0u);
  written = 5;
  EXPECT_FALSE(aiw_encode_ticket(nullptr, buf, sizeof buf, &written));
  EXPECT_EQ(written, 0u);
  aiw_ticket bad = ticket1();
  // 123 is one above the accepted 122 in the ticket table below, so this ticket fails on the
  // channel count alone.
  bad.channels = 123;
  written = 5;
  EXPECT_FALSE(aiw_encode_ticket(&bad, buf, sizeof buf, &written));
  EXPECT_EQ(written, 0u);
}

// One row per validity rule: a change to a valid record, and whether the
// result is still valid. Encoder and decoder must agree on every row.
TEST(AiWireValidity, ResultRules) {
  const struct {
    const char* what;
    void (*edit)(aiw_result&);
    bool valid;
  } rows[] = {
      {"reference", [](aiw_result&) {}, true},
      {"session 0", [](aiw_result& r) { r.session_id = 0; }, false},
      {"ticket 0", [](aiw_result& r) { r.ticket_id = 0; }, false},
      {"calibration 0", [](aiw_result& r) { r.calibration_id = 0; }, false},
      {"source frame 0", [](aiw_result& r) { r.source_frame_seq = 0; }, false},
      {"baseline equals source", [](aiw_result& r) { r.capture_baseline_seq = 1; }, false},
      {"baseline above source", [](aiw_result& r) { r.capture_baseline_seq = ~0ull; }, false},
      {"baseline below source, 64-bit",
       [](aiw_result& r) {
         // Baseline and source differ only above bit 31, so the rule must compare full 64-bit
         // values: cut to 32 bits, the source would be 0 and fall below the baseline 0xFFFFFFFF.
         r.capture_baseline_seq = 0xFFFFFFFFull;
         r.source_frame_seq = 0x100000000ull;
       },
       true},
      {"flags 2", [](aiw_result& r) { r.status_flags = 2; }, false},
      {"no hand, one level lit", [](aiw_result& r) { r.status_flags = 0; }, false},
      {"no hand, dark", [](aiw_result& r) { r.status_flags = 0, r.pwm[0] = 0; }, true},
      {"no hand, level beyond channels", [](aiw_result& r) { r.status_flags = 0, r.pwm[0] = 0, r.pwm[1] = 9; }, true},
      {"hand, any levels", [](aiw_result& r) { r.channels = 122, r.pwm[121] = 3; }, true},
  };
  for (const auto& row : rows) {
    aiw_result r = result1();
    row.edit(r);
    const Bytes f = encode(aiw_encode_result, r);
    // An empty frame means the encoder refused; the valid column must match that for every row.
    EXPECT_EQ(!f.empty(), row.valid) << row.what;
    if (row.valid) {
      aiw_result back;
      ASSERT_TRUE(aiw_decode_result(f.data(), f.size(), &back)) << row.what;
      EXPECT_EQ(back.source_frame_seq, r.source_frame_seq);
      EXPECT_EQ(std::memcmp(back.pwm, r.pwm, r.channels), 0);
      // Levels past channels are not on the wire, so the decoder must leave them zero even where
      // the encoded record held 9.
      for (size_t i = r.channels; i < AIW_MAX_CHANNELS; ++i) ASSERT_EQ(back.pwm[i], 0) << row.what;
    }
  }
  // The decoder applies the same rule to a well-sealed frame.
  Bytes f = kResultFrame;
  f[42] = 0;  // no hand, level 0xFF
  reseal(f);
  aiw_result out;
  // After a refused decode that failed only a validity rule, a result output reads all zero. The
  // command and ack cases in RefusedRecordsKeepOnlyWhatTheyMayKeep keep their fields instead.
  poison(&out);
  EXPECT_FALSE(aiw_decode_result(f.data(), f.size(), &out));
  EXPECT_TRUE(all_zero(out));
  f = kResultFrame;
  f[26] = 1;  // baseline 1 == source 1
  reseal(f);
  EXPECT_FALSE(dec_result(f));
}

TEST(AiWireValidity, TicketCommandAndAckRules) {
  // Each id and the minimum source sequence must be non-zero, and channels must lie in 1..122;
  // each row breaks at most one of these.
  const struct {
    const char* what;
    aiw_ticket t;
    bool valid;
  } tickets[] = {
      {"reference", {1, 1, 1, 1, 1}, true},       {"session 0", {0, 1, 1, 1, 1}, false},
      {"ticket 0", {1, 0, 1, 1, 1}, false},       {"calibration 0", {1, 1, 0, 1, 1}, false},
      {"channels 0", {1, 1, 1, 0, 1}, false},     {"channels 122", {1, 1, 1, 122, 1}, true},
      {"channels 123", {1, 1, 1, 123, 1}, false}, {"min source 0", {1, 1, 1, 1, 0}, false},
  };
  for (const auto& row : tickets) {
    EXPECT_EQ(!encode(aiw_encode_ticket, row.t).empty(), row.valid) << row.what;
  }

  // Session and sequence must be non-zero, and button 8 is accepted while 9 is refused.
  const struct {
    const char* what;
    aiw_ui_command c;
    bool valid;
  } commands[] = {
      {"reference", {1, 1, 7}, true}, {"session 0", {0, 1, 7}, false}, {"sequence 0", {1, 0, 7}, false},
      {"button 8", {1, 1, 8}, true},  {"button 9", {1, 1, 9}, false},
  };
  for (const auto& row : commands) {
    EXPECT_EQ(!encode(aiw_encode_ui_command, row.c).empty(), row.valid) << row.what;
  }
  // A session open whose only field is 0 is refused.
  EXPECT_TRUE(encode(aiw_encode_ui_session_open, aiw_ui_session_open{0}).empty());

  // st turns a plain number into a status, so values past the named ones, such as 8, can be tried.
  const auto st = [](int s) { return static_cast<aiw_ui_ack_status>(s); };
  // Sequence 0 answers a session open and takes status 6 or 7 with no mode, flags or time, while a
  // non-zero sequence may not carry status 6. Remaining time is refused with flags 0 and accepted
  // with flags 1 or 3. Flags 4, mode 3, status 8 and session 0 are each refused.
  const struct {
    const char* what;
    aiw_ui_ack a;
    bool valid;
  } acks[] = {
      {"opened", {1, 0, st(6), 0, 0, 0}, true},
      {"rejected", {1, 0, st(7), 0, 0, 0}, true},
      {"open answer with a command status", {1, 0, st(0), 0, 0, 0}, false},
      {"open answer with a mode", {1, 0, st(6), 1, 0, 0}, false},
      {"open answer with flags", {1, 0, st(6), 0, 1, 0}, false},
      {"open answer with time", {1, 0, st(6), 0, 0, 1}, false},
      {"command answered opened", {1, 3, st(6), 0, 0, 0}, false},
      {"command status 5", {1, 3, st(5), 2, 0, 0}, true},
      {"time without running", {1, 1, st(0), 1, 0, 500}, false},
      {"time while running", {1, 1, st(0), 1, 1, 500}, true},
      {"duplicate", {1, 1, st(0), 1, 3, 500}, true},
      {"flags 4", {1, 1, st(0), 1, 4, 0}, false},
      {"mode 3", {1, 1, st(0), 3, 0, 0}, false},
      {"status 8", {1, 1, st(8), 0, 0, 0}, false},
      {"session 0", {0, 1, st(0), 0, 0, 0}, false},
  };
  for (const auto& row : acks) {
    const Bytes f = encode(aiw_encode_ui_ack, row.a);
    EXPECT_EQ(!f.empty(), row.valid) << row.what;
  }
}

TEST(AiWireDecode, RefusedRecordsKeepOnlyWhatTheyMayKeep) {
  // A command with a good CRC but sequence 0: session and button kept.
  Bytes f = kCommandFrame;
  f[16] = 0;
  reseal(f);
  aiw_ui_command c;
  // Poisoning shows which fields are written: a command that fails only on its zero sequence keeps
  // all three decoded fields, including that zero.
  poison(&c);
  EXPECT_FALSE(aiw_decode_ui_command(f.data(), f.size(), &c));
  EXPECT_EQ(c.session_id, 1u);
  EXPECT_EQ(c.sequence, 0u);
  EXPECT_EQ(c.button, 7u);

  // An ack with status 8: session and sequence kept, the rest zero.
  f = kAckRunningFrame;
  // With a status past the range, only session and sequence keep their decoded values and every
  // other field reads zero, even though each was poisoned.
  f[20] = 8;
  reseal(f);
  aiw_ui_ack a;
  poison(&a);
  EXPECT_FALSE(aiw_decode_ui_ack(f.data(), f.size(), &a));
  EXPECT_EQ(a.session_id, 1u);
  EXPECT_EQ(a.sequence, 1u);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.selected_mode, 0u);
  EXPECT_EQ(a.flags, 0u);
  EXPECT_EQ(a.remaining_ms, 0u);

  // An ack that fails only the validity rule keeps every field.
  f = kAckRunningFrame;
  f[22] = 0;  // remaining 500 without RUNNING
  reseal(f);
  // a is not poisoned again, but the previous refusal left zeros in mode and time, so 1 and 500
  // can only come from this decode.
  EXPECT_FALSE(aiw_decode_ui_ack(f.data(), f.size(), &a));
  EXPECT_EQ(a.selected_mode, 1u);
  EXPECT_EQ(a.remaining_ms, 500u);
  f = kAckOpenedFrame;
  f[16] = 3;  // status 6 answering sequence 3
  reseal(f);
  EXPECT_FALSE(aiw_decode_ui_ack(f.data(), f.size(), &a));
  EXPECT_EQ(a.status, AIW_UI_ACK_SESSION_OPENED);
  EXPECT_EQ(a.sequence, 3u);

  // A session open with session 0 and a ticket with a bad field: cleared.
  f = kOpenFrame;
  // Session-open and ticket refusals clear the whole record, padding included, unlike the command
  // and ack cases above.
  f[8] = 0;
  reseal(f);
  aiw_ui_session_open o;
  poison(&o);
  EXPECT_FALSE(aiw_decode_ui_session_open(f.data(), f.size(), &o));
  EXPECT_TRUE(all_zero(o));
  f = kTicketFrame;
  f[24] = 0;
  reseal(f);
  aiw_ticket t;
  poison(&t);
  EXPECT_FALSE(aiw_decode_ticket(f.data(), f.size(), &t));
  EXPECT_TRUE(all_zero(t));
}

TEST(AiWireDecode, ResultFrameLengthBounds) {
  const auto frame_with = [](uint16_t channels) {
    aiw_result r = result1();
    r.channels = channels;
    return encode(aiw_encode_result, r);
  };
  EXPECT_TRUE(dec_result(frame_with(1)));
  EXPECT_TRUE(dec_result(frame_with(122)));
  EXPECT_EQ(frame_with(122).size(), 167u);

  // 45 bytes: channels 0 with a consistent header and CRC.
  Bytes f45(kResultFrame.begin(), kResultFrame.end() - 1);
  // Dropping the last byte, setting the payload length to 35 and channels to 0 keeps the 45-byte
  // frame consistent (35 + 10), so only the zero channel count can cause the refusal.
  f45[6] = 35;
  f45[24] = 0;
  reseal(f45);
  EXPECT_FALSE(dec_result(f45));

  // 168 bytes: one level more than the most channels.
  Bytes f168 = frame_with(122);
  // A zero level goes in before the CRC, and the payload becomes 158 with channels 123. The
  // 168-byte frame is self-consistent but one level past the most channels.
  f168.insert(f168.end() - 2, 0);
  f168[6] = 158;
  f168[24] = 123;
  reseal(f168);
  EXPECT_FALSE(dec_result(f168));

  // Channels and payload length that disagree.
  Bytes f = frame_with(2);
  // Two levels are on the wire but channels says 1, so the payload length and the channel count
  // disagree.
  f[24] = 1;
  reseal(f);
  EXPECT_FALSE(dec_result(f));
  // A buffer longer than the frame it holds.
  Bytes longer = kResultFrame;
  // The decoder is given the whole buffer as the frame, and one trailing byte makes it refuse
  // rather than ignore the extra.
  longer.push_back(0);
  EXPECT_FALSE(dec_result(longer));
}

TEST(AiWireDecode, MessageDispatch) {
  aiw_message m;
  poison(&m);
  const aiw_message before = m;
  // Input too short for a header, or a null input, leaves the message byte for byte as it was.
  EXPECT_FALSE(aiw_decode_message(kTicketFrame.data(), 7, &m));
  EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0) << "a 7-byte frame leaves the message untouched";
  EXPECT_FALSE(aiw_decode_message(nullptr, 36, &m));
  EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);

  // A well-formed ticket is refused here and the message cleared, so aiw_decode_message does not
  // hand out tickets.
  EXPECT_FALSE(aiw_decode_message(kTicketFrame.data(), kTicketFrame.size(), &m));
  EXPECT_TRUE(all_zero(m)) << "a ticket is not for the lamp; the message is cleared";

  Bytes f = kCommandFrame;
  // Flipping one CRC bit leaves the header valid, so the type named by the header is kept while
  // the decode fails.
  f[21] ^= 1;  // bad CRC
  poison(&m);
  EXPECT_FALSE(aiw_decode_message(f.data(), f.size(), &m));
  EXPECT_EQ(m.type, AIW_MESSAGE_UI_COMMAND) << "the type tried is kept";

  f = kResultFrame;
  // This is the type byte the stream tests refuse as unknown; with it, nothing is kept and the
  // message reads all zero.
  f[5] = 0x35;
  reseal(f);
  EXPECT_FALSE(aiw_decode_message(f.data(), f.size(), &m));
  EXPECT_TRUE(all_zero(m));
}

TEST(AiWireDecode, NullOutput) {
  // A null output is refused even for valid frames.
  EXPECT_FALSE(aiw_decode_ticket(kTicketFrame.data(), kTicketFrame.size(), nullptr));
  EXPECT_FALSE(aiw_decode_result(kResultFrame.data(), kResultFrame.size(), nullptr));
  EXPECT_FALSE(aiw_decode_ui_session_open(kOpenFrame.data(), kOpenFrame.size(), nullptr));
  EXPECT_FALSE(aiw_decode_ui_command(kCommandFrame.data(), kCommandFrame.size(), nullptr));
  EXPECT_FALSE(aiw_decode_ui_ack(kAckOpenedFrame.data(), kAckOpenedFrame.size(), nullptr));
  aiw_ticket t;
  poison(&t);
  // A null input with a non-zero length still clears the output it was given.
  EXPECT_FALSE(aiw_decode_ticket(nullptr, 36, &t));
  EXPECT_TRUE(all_zero(t));
}
