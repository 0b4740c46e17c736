// The receive framer fed a byte stream with a clock. The input is a start
// time, a timeout choice and a list of operations: runs of raw bytes, time
// steps (small, large, or to either side of the timeout), aborts, and whole
// frames built around fuzzed payloads with a good CRC, so that decoding is
// reached as often as resynchronisation.
//
// Checked after every byte, against a copy of everything pushed: the buffer
// is always the newest `used` bytes of the stream; every pushed byte is
// buffered, discarded or part of a handed-out frame; counters only grow; a
// push that hands nothing out leaves the buffer aligned on a magic prefix
// and, past a header, waiting for more; a handed-out message was on the wire
// as one frame with no gap of the timeout between its bytes, and encodes
// back to those bytes; a good frame pushed whole into an empty buffer is
// handed out by its last byte.
#include <string.h>

#include <vector>

#include "lamp_control/aiw_stream.h"
#include "tools/fuzz/fuzz.h"

namespace {

constexpr uint8_t kMagic[4] = {AIW_MAGIC_0, AIW_MAGIC_1, AIW_MAGIC_2, AIW_MAGIC_3};

struct counters {
  uint32_t accepted, rejected_headers, rejected_frames, timed_out, discarded, resets;
};

counters read_counters(const aiw_stream& s) {
  return {s.accepted_frames,  s.rejected_headers, s.rejected_frames,
          s.timed_out_frames, s.discarded_bytes,  s.transport_resets};
}

// Inputs are far too short for a counter to wrap.
void check_grown(const counters& before, const counters& after) {
  FUZZ_CHECK(after.accepted >= before.accepted);
  FUZZ_CHECK(after.rejected_headers >= before.rejected_headers);
  FUZZ_CHECK(after.rejected_frames >= before.rejected_frames);
  FUZZ_CHECK(after.timed_out >= before.timed_out);
  FUZZ_CHECK(after.discarded >= before.discarded);
  FUZZ_CHECK(after.resets >= before.resets);
}

bool encode_message(const aiw_message& m, uint8_t* out, size_t* written) {
  switch (m.type) {
    case AIW_MESSAGE_RESULT: return aiw_encode_result(&m.value.result, out, AIW_MAX_PACKET_BYTES, written);
    case AIW_MESSAGE_UI_SESSION_OPEN:
      return aiw_encode_ui_session_open(&m.value.ui_session_open, out, AIW_MAX_PACKET_BYTES, written);
    case AIW_MESSAGE_UI_COMMAND: return aiw_encode_ui_command(&m.value.ui_command, out, AIW_MAX_PACKET_BYTES, written);
    case AIW_MESSAGE_UI_ACK: return aiw_encode_ui_ack(&m.value.ui_ack, out, AIW_MAX_PACKET_BYTES, written);
  }
  return false;
}

struct harness {
  aiw_stream s;
  uint32_t timeout;
  uint32_t now;
  std::vector<uint8_t> wire;   // every byte pushed
  std::vector<uint32_t> when;  // its push time
  uint64_t delivered = 0;      // bytes of handed-out frames
  aiw_message m;               // what the last push handed out

  // True, with the message in `m`, when the byte completed a frame.
  bool push(uint8_t byte) {
    const counters before = read_counters(s);
    wire.push_back(byte);
    when.push_back(now);
    memset(&m, 0, sizeof m);
    const bool got = aiw_stream_push_message(&s, byte, now, &m);
    const counters after = read_counters(s);
    check_grown(before, after);
    FUZZ_CHECK(after.accepted == before.accepted + (got ? 1u : 0u));
    FUZZ_CHECK(s.used <= AIW_MAX_PACKET_BYTES && s.used <= wire.size());
    const size_t tail = wire.size() - s.used;
    if (got) {
      uint8_t frame[AIW_MAX_PACKET_BYTES];
      size_t length = 0;
      FUZZ_CHECK(encode_message(m, frame, &length));
      FUZZ_CHECK(length <= tail);
      const size_t start = tail - length;
      FUZZ_CHECK(memcmp(frame, wire.data() + start, length) == 0);
      for (size_t i = start + 1; i < tail; ++i) {
        FUZZ_CHECK(when[i] - when[i - 1] < timeout);
      }
      delivered += length;
      FUZZ_CHECK(s.expected_length == 0u);
    } else {
      for (size_t i = 0; i < s.used && i < sizeof kMagic; ++i) {
        FUZZ_CHECK(s.bytes[i] == kMagic[i]);
      }
      if (s.used >= AIW_HEADER_BYTES) {
        FUZZ_CHECK(s.expected_length > s.used);
      }
    }
    FUZZ_CHECK(s.expected_length == 0u ||
               (s.expected_length >= AIW_UI_SESSION_OPEN_PACKET_BYTES && s.expected_length <= AIW_MAX_PACKET_BYTES));
    FUZZ_CHECK(memcmp(s.bytes, wire.data() + tail, s.used) == 0);
    FUZZ_CHECK(wire.size() == s.used + uint64_t{s.discarded_bytes} + delivered);
    return got;
  }

  void abort_frame() {
    const counters before = read_counters(s);
    const uint16_t used = s.used;
    aiw_stream_abort(&s);
    const counters after = read_counters(s);
    FUZZ_CHECK(s.used == 0u && s.expected_length == 0u);
    FUZZ_CHECK(after.discarded == before.discarded + used);
    FUZZ_CHECK(after.resets == before.resets + (used != 0u ? 1u : 0u));
    FUZZ_CHECK(after.accepted == before.accepted && after.timed_out == before.timed_out &&
               after.rejected_headers == before.rejected_headers && after.rejected_frames == before.rejected_frames);
  }

  // A whole frame of the given type around a fuzzed payload, CRC good.
  void push_frame(uint8_t type, fuzz_input& in) {
    const uint8_t payload = in.u8();
    std::vector<uint8_t> f = {AIW_MAGIC_0, AIW_MAGIC_1, AIW_MAGIC_2, AIW_MAGIC_3, AIW_VERSION, type, payload, 0};
    for (uint8_t i = 0; i < payload; ++i) {
      f.push_back(in.u8());
    }
    const uint16_t crc = aiw_crc16_ccitt_false(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    // Into an empty buffer and without a gap, a frame that decodes on its
    // own is handed out by its last byte and by no other.
    aiw_message alone;
    const bool whole = s.used == 0u && aiw_decode_message(f.data(), f.size(), &alone);
    for (size_t i = 0; i < f.size(); ++i) {
      const bool got = push(f[i]);
      FUZZ_CHECK(!whole || got == (i + 1u == f.size()));
    }
    FUZZ_CHECK(!whole || memcmp(&m, &alone, sizeof m) == 0);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  harness h;
  h.now = in.u32();
  const uint8_t t = in.u8();
  // Mostly short timeouts the steps below can cross; now and then the
  // longest one, with which only the large steps time a frame out.
  h.timeout = (t & 0x80u) != 0u ? 2147483646u : (t & 0x7Fu) + 1u;
  FUZZ_CHECK(aiw_stream_init(&h.s, h.timeout));
  while (in.more()) {
    const uint8_t k = in.u8();
    switch (k >> 6) {
      case 0:
      case 1:
        for (int n = (k & 0x7F) + 1; n > 0 && in.more(); --n) {
          h.push(in.u8());
        }
        break;
      case 2: h.now += k & 0x3Fu; break;
      default:
        switch (k & 0x3F) {
          case 0: h.abort_frame(); break;
          case 1: h.now += in.u32(); break;
          case 2:  // just below or at the timeout
            h.now += h.timeout - 1u + (in.u8() & 1u);
            break;
          case 3:
          case 4:
          case 5:
          case 6:
          case 7: h.push_frame(static_cast<uint8_t>(AIW_TYPE_REQUEST + (k & 0x3F) - 3), in); break;
          default: h.push(in.u8()); break;
        }
    }
  }
  return 0;
}
