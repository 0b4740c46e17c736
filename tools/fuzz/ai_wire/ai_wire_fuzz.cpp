// Every AI wire decoder on one frame. Byte 0 chooses whether the frame's last
// two bytes are replaced by its CRC, so that mutations reach the field rules
// behind the CRC; the rest is the frame. A decoder that accepts must give a
// record that encodes back to the very bytes; one that refuses must leave its
// record cleared, but for the fields its contract keeps.
#include <string.h>

#include <vector>

#include "lamp_control/ai_wire.h"
#include "tools/fuzz/fuzz.h"

namespace {

constexpr uint8_t kSentinel = 0xA5;

template <typename T>
void spoil(T* record) {
  memset(record, kSentinel, sizeof *record);
}

uint64_t field(const std::vector<uint8_t>& f, size_t at, size_t n) { return fuzz_input(f.data() + at, n).le(n); }

// Decodes into a spoilt record; an accepted one must encode back to exactly
// the frame it came from.
template <typename T, typename Decode, typename Encode>
bool decoded(const std::vector<uint8_t>& f, Decode decode, Encode encode, T* record) {
  spoil(record);
  if (!decode(f.data(), f.size(), record)) {
    return false;
  }
  uint8_t out[AIW_MAX_PACKET_BYTES];
  size_t written = 0;
  FUZZ_CHECK(encode(record, out, sizeof out, &written));
  FUZZ_CHECK(written == f.size());
  FUZZ_CHECK(memcmp(out, f.data(), written) == 0);
  return true;
}

void check_ticket(const std::vector<uint8_t>& f) {
  aiw_ticket t;
  FUZZ_CHECK(decoded(f, aiw_decode_ticket, aiw_encode_ticket, &t) || fuzz_all_zero(t));
}

void check_result(const std::vector<uint8_t>& f) {
  aiw_result r;
  if (!decoded(f, aiw_decode_result, aiw_encode_result, &r)) {
    FUZZ_CHECK(fuzz_all_zero(r));
    return;
  }
  for (size_t i = r.channels; i < AIW_MAX_CHANNELS; ++i) {
    FUZZ_CHECK(r.pwm[i] == 0u);  // levels beyond the channels are never read
  }
}

void check_session_open(const std::vector<uint8_t>& f) {
  aiw_ui_session_open o;
  FUZZ_CHECK(decoded(f, aiw_decode_ui_session_open, aiw_encode_ui_session_open, &o) || fuzz_all_zero(o));
}

void check_command(const std::vector<uint8_t>& f) {
  aiw_ui_command c;
  if (decoded(f, aiw_decode_ui_command, aiw_encode_ui_command, &c) || fuzz_all_zero(c)) {
    return;
  }
  // An intact frame whose command is invalid keeps its three fields.
  FUZZ_CHECK(f.size() == AIW_UI_COMMAND_PACKET_BYTES);
  FUZZ_CHECK(c.session_id == field(f, 8, 8) && c.sequence == field(f, 16, 4) && c.button == f[20]);
  FUZZ_CHECK(c.session_id == 0u || c.sequence == 0u || c.button > AIW_UI_COMMAND_MAX_BUTTON);
}

void check_ack(const std::vector<uint8_t>& f) {
  aiw_ui_ack a;
  if (decoded(f, aiw_decode_ui_ack, aiw_encode_ui_ack, &a) || fuzz_all_zero(a)) {
    return;
  }
  // An intact frame keeps session and sequence; a status above 7 keeps
  // nothing more, any other invalid ack keeps every field.
  FUZZ_CHECK(f.size() == AIW_UI_ACK_PACKET_BYTES);
  FUZZ_CHECK(a.session_id == field(f, 8, 8) && a.sequence == field(f, 16, 4));
  if (f[20] > AIW_UI_ACK_SESSION_REJECTED) {
    FUZZ_CHECK(a.status == 0u && a.selected_mode == 0u && a.flags == 0u && a.remaining_ms == 0u);
  } else {
    FUZZ_CHECK(a.status == f[20] && a.selected_mode == f[21] && a.flags == f[22] && a.remaining_ms == field(f, 23, 4));
    uint8_t out[AIW_MAX_PACKET_BYTES];
    size_t written = 1;
    FUZZ_CHECK(!aiw_encode_ui_ack(&a, out, sizeof out, &written) && written == 0u);
  }
}

// The message decoder is the type dispatch over the decoders above.
void check_message(const std::vector<uint8_t>& f) {
  aiw_message m;
  spoil(&m);
  const bool ok = aiw_decode_message(f.data(), f.size(), &m);
  if (f.size() < AIW_HEADER_BYTES) {
    aiw_message untouched;
    spoil(&untouched);
    FUZZ_CHECK(!ok && memcmp(&m, &untouched, sizeof m) == 0);
    return;
  }
  // What the decoder that the type byte names gives on its own.
  aiw_message alone;
  memset(&alone, 0, sizeof alone);
  const auto decode_alone = [&](aiw_message_type type, auto decode, auto* value) {
    alone.type = type;
    return decode(f.data(), f.size(), value);
  };
  bool alone_ok = false;
  switch (f[5]) {
    case AIW_TYPE_RESULT: alone_ok = decode_alone(AIW_MESSAGE_RESULT, aiw_decode_result, &alone.value.result); break;
    case AIW_TYPE_UI_SESSION_OPEN:
      alone_ok = decode_alone(AIW_MESSAGE_UI_SESSION_OPEN, aiw_decode_ui_session_open, &alone.value.ui_session_open);
      break;
    case AIW_TYPE_UI_COMMAND:
      alone_ok = decode_alone(AIW_MESSAGE_UI_COMMAND, aiw_decode_ui_command, &alone.value.ui_command);
      break;
    case AIW_TYPE_UI_ACK: alone_ok = decode_alone(AIW_MESSAGE_UI_ACK, aiw_decode_ui_ack, &alone.value.ui_ack); break;
    default: break;
  }
  FUZZ_CHECK(ok == alone_ok);
  FUZZ_CHECK(memcmp(&m, &alone, sizeof m) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0u || size > 2u * AIW_MAX_PACKET_BYTES) {
    return 0;
  }
  std::vector<uint8_t> f(data + 1, data + size);
  if ((data[0] & 1u) != 0u && f.size() >= AIW_CRC_BYTES) {
    const uint16_t crc = aiw_crc16_ccitt_false(f.data(), f.size() - AIW_CRC_BYTES);
    f[f.size() - 2] = static_cast<uint8_t>(crc);
    f[f.size() - 1] = static_cast<uint8_t>(crc >> 8);
  }
  if (f.empty()) {
    f.reserve(1);  // a valid pointer with length 0
  }
  check_ticket(f);
  check_result(f);
  check_session_open(f);
  check_command(f);
  check_ack(f);
  check_message(f);
  return 0;
}
