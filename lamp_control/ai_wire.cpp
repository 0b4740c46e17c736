#include "lamp_control/ai_wire.h"

#include <string.h>

#include "lamp_control/aiw_crc.h"

static_assert(sizeof(aiw_ui_ack_status) == 1 && sizeof(aiw_message_type) == 1, "one-byte enums");
static_assert(AIW_MAX_PACKET_BYTES == 167u, "longest frame");

namespace {

// Field offsets from the start of a frame.
constexpr size_t kType = 5;
constexpr size_t kPayloadLength = 6;
constexpr size_t kSession = 8;
constexpr size_t kTicketId = 16;
constexpr size_t kSequence = 16;
constexpr size_t kCalibration = 20;
constexpr size_t kChannels = 24;
constexpr size_t kMinSourceSeq = 26;
constexpr size_t kBaselineSeq = 26;
constexpr size_t kSourceSeq = 34;
constexpr size_t kStatusFlags = 42;
constexpr size_t kLevels = 43;
constexpr size_t kButton = 20;
constexpr size_t kAckStatus = 20;
constexpr size_t kAckMode = 21;
constexpr size_t kAckFlags = 22;
constexpr size_t kAckRemaining = 23;

constexpr size_t kFrameOverhead = AIW_HEADER_BYTES + AIW_CRC_BYTES;
constexpr uint8_t kMaxAckStatus = AIW_UI_ACK_SESSION_REJECTED;
constexpr uint8_t kMaxMode = 2;

uint64_t get(const uint8_t* p, size_t bytes) {
  uint64_t v = 0;
  while (bytes-- != 0u) {
    v = (v << 8) | p[bytes];
  }
  return v;
}

void put(uint8_t* p, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8u * i));
  }
}

bool valid_ticket(const aiw_ticket& t) {
  return t.session_id != 0u && t.ticket_id != 0u && t.calibration_id != 0u && t.channels >= 1u &&
         t.channels <= AIW_MAX_CHANNELS && t.min_source_frame_seq != 0u;
}

bool valid_result(const aiw_result& r) {
  if (r.session_id == 0u || r.ticket_id == 0u || r.calibration_id == 0u || r.source_frame_seq == 0u ||
      r.capture_baseline_seq >= r.source_frame_seq || r.channels < 1u || r.channels > AIW_MAX_CHANNELS ||
      (r.status_flags & ~AIW_RESULT_ALLOWED_FLAGS) != 0u) {
    return false;
  }
  if (r.status_flags == 0u) {
    for (size_t i = 0; i < r.channels; ++i) {
      if (r.pwm[i] != 0u) {
        return false;
      }
    }
  }
  return true;
}

bool valid_ui_command(const aiw_ui_command& c) {
  return c.session_id != 0u && c.sequence != 0u && c.button <= AIW_UI_COMMAND_MAX_BUTTON;
}

bool valid_ui_ack(const aiw_ui_ack& a) {
  const uint8_t status = a.status;
  if (a.session_id == 0u || a.selected_mode > kMaxMode || a.flags > AIW_UI_ACK_ALLOWED_FLAGS ||
      status > kMaxAckStatus) {
    return false;
  }
  if (a.sequence == 0u) {
    return (status == AIW_UI_ACK_SESSION_OPENED || status == AIW_UI_ACK_SESSION_REJECTED) && a.selected_mode == 0u &&
           a.flags == 0u && a.remaining_ms == 0u;
  }
  return status <= AIW_UI_ACK_SEQUENCE_COLLISION && ((a.flags & AIW_UI_ACK_FLAG_RUNNING) != 0u || a.remaining_ms == 0u);
}

// Steps 1 to 5 of every encoder; true when the frame may be written.
bool encode_allowed(bool message_valid, const uint8_t* out, size_t capacity, size_t* written, size_t frame) {
  if (written == nullptr) {
    return false;
  }
  *written = 0;
  return out != nullptr && message_valid && capacity >= frame;
}

void put_header(uint8_t* out, uint8_t type, size_t payload) {
  out[0] = AIW_MAGIC_0;
  out[1] = AIW_MAGIC_1;
  out[2] = AIW_MAGIC_2;
  out[3] = AIW_MAGIC_3;
  out[4] = AIW_VERSION;
  out[kType] = type;
  put(out + kPayloadLength, payload, 2);
}

bool finish(uint8_t* out, size_t frame, size_t* written) {
  put(out + frame - AIW_CRC_BYTES, aiw_crc16_ccitt_false(out, frame - AIW_CRC_BYTES), 2);
  *written = frame;
  return true;
}

bool header_matches(const uint8_t* p, uint8_t type) {
  return p[0] == AIW_MAGIC_0 && p[1] == AIW_MAGIC_1 && p[2] == AIW_MAGIC_2 && p[3] == AIW_MAGIC_3 &&
         p[4] == AIW_VERSION && p[kType] == type;
}

// How a decoder takes a frame's CRC: checked by the decoder, or already
// found good by its caller.
enum class crc : uint8_t { check, known_good };

bool crc_matches(const uint8_t* p, size_t length, crc how) {
  return how == crc::known_good ||
         get(p + length - AIW_CRC_BYTES, 2) == aiw_crc16_ccitt_false(p, length - AIW_CRC_BYTES);
}

// A fixed-length frame of the given type and payload length, intact.
bool packet_matches(const uint8_t* p, size_t length, uint8_t type, size_t payload, crc how) {
  return p != nullptr && length == payload + kFrameOverhead && header_matches(p, type) &&
         get(p + kPayloadLength, 2) == payload && crc_matches(p, length, how);
}

template <typename T>
void clear(T* record) {
  memset(record, 0, sizeof *record);
}

}  // namespace

extern "C" {

uint16_t aiw_crc16_ccitt_false(const uint8_t* data, size_t length) {
  if (data == nullptr) {
    return length == 0u ? 0xFFFFu : 0u;
  }
  uint32_t crc = aiw_crc::kInitial;
  for (size_t i = 0; i < length; ++i) {
    crc = aiw_crc::step(crc, data[i]);
  }
  return static_cast<uint16_t>(crc);
}

bool aiw_encode_ticket(const aiw_ticket* t, uint8_t* out, size_t capacity, size_t* written) {
  if (!encode_allowed(t != nullptr && valid_ticket(*t), out, capacity, written, AIW_TICKET_PACKET_BYTES)) {
    return false;
  }
  put_header(out, AIW_TYPE_REQUEST, AIW_TICKET_PAYLOAD_BYTES);
  put(out + kSession, t->session_id, 8);
  put(out + kTicketId, t->ticket_id, 4);
  put(out + kCalibration, t->calibration_id, 4);
  put(out + kChannels, t->channels, 2);
  put(out + kMinSourceSeq, t->min_source_frame_seq, 8);
  return finish(out, AIW_TICKET_PACKET_BYTES, written);
}

bool aiw_encode_result(const aiw_result* r, uint8_t* out, size_t capacity, size_t* written) {
  const bool valid = r != nullptr && valid_result(*r);
  const size_t frame = valid ? kLevels + r->channels + AIW_CRC_BYTES : 0u;
  if (!encode_allowed(valid, out, capacity, written, frame)) {
    return false;
  }
  put_header(out, AIW_TYPE_RESULT, AIW_RESULT_FIXED_PAYLOAD_BYTES + r->channels);
  put(out + kSession, r->session_id, 8);
  put(out + kTicketId, r->ticket_id, 4);
  put(out + kCalibration, r->calibration_id, 4);
  put(out + kChannels, r->channels, 2);
  put(out + kBaselineSeq, r->capture_baseline_seq, 8);
  put(out + kSourceSeq, r->source_frame_seq, 8);
  out[kStatusFlags] = r->status_flags;
  for (size_t i = 0; i < r->channels; ++i) {
    out[kLevels + i] = r->pwm[i];
  }
  return finish(out, frame, written);
}

bool aiw_encode_ui_session_open(const aiw_ui_session_open* o, uint8_t* out, size_t capacity, size_t* written) {
  if (!encode_allowed(o != nullptr && o->session_id != 0u, out, capacity, written, AIW_UI_SESSION_OPEN_PACKET_BYTES)) {
    return false;
  }
  put_header(out, AIW_TYPE_UI_SESSION_OPEN, AIW_UI_SESSION_OPEN_PAYLOAD_BYTES);
  put(out + kSession, o->session_id, 8);
  return finish(out, AIW_UI_SESSION_OPEN_PACKET_BYTES, written);
}

bool aiw_encode_ui_command(const aiw_ui_command* c, uint8_t* out, size_t capacity, size_t* written) {
  if (!encode_allowed(c != nullptr && valid_ui_command(*c), out, capacity, written, AIW_UI_COMMAND_PACKET_BYTES)) {
    return false;
  }
  put_header(out, AIW_TYPE_UI_COMMAND, AIW_UI_COMMAND_PAYLOAD_BYTES);
  put(out + kSession, c->session_id, 8);
  put(out + kSequence, c->sequence, 4);
  out[kButton] = c->button;
  return finish(out, AIW_UI_COMMAND_PACKET_BYTES, written);
}

bool aiw_encode_ui_ack(const aiw_ui_ack* a, uint8_t* out, size_t capacity, size_t* written) {
  if (!encode_allowed(a != nullptr && valid_ui_ack(*a), out, capacity, written, AIW_UI_ACK_PACKET_BYTES)) {
    return false;
  }
  put_header(out, AIW_TYPE_UI_ACK, AIW_UI_ACK_PAYLOAD_BYTES);
  put(out + kSession, a->session_id, 8);
  put(out + kSequence, a->sequence, 4);
  out[kAckStatus] = a->status;
  out[kAckMode] = a->selected_mode;
  out[kAckFlags] = a->flags;
  put(out + kAckRemaining, a->remaining_ms, 4);
  return finish(out, AIW_UI_ACK_PACKET_BYTES, written);
}

bool aiw_decode_ticket(const uint8_t* p, size_t length, aiw_ticket* out) {
  if (out == nullptr) {
    return false;
  }
  clear(out);
  if (!packet_matches(p, length, AIW_TYPE_REQUEST, AIW_TICKET_PAYLOAD_BYTES, crc::check)) {
    return false;
  }
  aiw_ticket t{};
  t.session_id = get(p + kSession, 8);
  t.ticket_id = static_cast<uint32_t>(get(p + kTicketId, 4));
  t.calibration_id = static_cast<uint32_t>(get(p + kCalibration, 4));
  t.channels = static_cast<uint16_t>(get(p + kChannels, 2));
  t.min_source_frame_seq = get(p + kMinSourceSeq, 8);
  if (!valid_ticket(t)) {
    return false;
  }
  *out = t;
  return true;
}

}  // extern "C"

namespace {

bool decode_result(const uint8_t* p, size_t length, aiw_result* out, crc how) {
  if (out == nullptr) {
    return false;
  }
  clear(out);
  if (p == nullptr || length < kLevels + AIW_CRC_BYTES || length > AIW_MAX_PACKET_BYTES ||
      !header_matches(p, AIW_TYPE_RESULT)) {
    return false;
  }
  const size_t payload = static_cast<size_t>(get(p + kPayloadLength, 2));
  const size_t channels = static_cast<size_t>(get(p + kChannels, 2));
  if (length != payload + kFrameOverhead || channels < 1u || channels > AIW_MAX_CHANNELS ||
      payload != channels + AIW_RESULT_FIXED_PAYLOAD_BYTES || !crc_matches(p, length, how)) {
    return false;
  }
  // Decoded in place: `out` is cleared again below unless the result is valid.
  out->session_id = get(p + kSession, 8);
  out->ticket_id = static_cast<uint32_t>(get(p + kTicketId, 4));
  out->calibration_id = static_cast<uint32_t>(get(p + kCalibration, 4));
  out->channels = static_cast<uint16_t>(channels);
  out->capture_baseline_seq = get(p + kBaselineSeq, 8);
  out->source_frame_seq = get(p + kSourceSeq, 8);
  out->status_flags = p[kStatusFlags];
  for (size_t i = 0; i < channels; ++i) {
    out->pwm[i] = p[kLevels + i];
  }
  if (!valid_result(*out)) {
    clear(out);
    return false;
  }
  return true;
}

bool decode_ui_session_open(const uint8_t* p, size_t length, aiw_ui_session_open* out, crc how) {
  if (out == nullptr) {
    return false;
  }
  clear(out);
  if (!packet_matches(p, length, AIW_TYPE_UI_SESSION_OPEN, AIW_UI_SESSION_OPEN_PAYLOAD_BYTES, how)) {
    return false;
  }
  out->session_id = get(p + kSession, 8);
  return out->session_id != 0u;
}

bool decode_ui_command(const uint8_t* p, size_t length, aiw_ui_command* out, crc how) {
  if (out == nullptr) {
    return false;
  }
  clear(out);
  if (!packet_matches(p, length, AIW_TYPE_UI_COMMAND, AIW_UI_COMMAND_PAYLOAD_BYTES, how)) {
    return false;
  }
  out->session_id = get(p + kSession, 8);
  out->sequence = static_cast<uint32_t>(get(p + kSequence, 4));
  out->button = p[kButton];
  return valid_ui_command(*out);
}

bool decode_ui_ack(const uint8_t* p, size_t length, aiw_ui_ack* out, crc how) {
  if (out == nullptr) {
    return false;
  }
  clear(out);
  if (!packet_matches(p, length, AIW_TYPE_UI_ACK, AIW_UI_ACK_PAYLOAD_BYTES, how)) {
    return false;
  }
  out->session_id = get(p + kSession, 8);
  out->sequence = static_cast<uint32_t>(get(p + kSequence, 4));
  if (p[kAckStatus] > kMaxAckStatus) {
    return false;
  }
  out->status = static_cast<aiw_ui_ack_status>(p[kAckStatus]);
  out->selected_mode = p[kAckMode];
  out->flags = p[kAckFlags];
  out->remaining_ms = static_cast<uint32_t>(get(p + kAckRemaining, 4));
  return valid_ui_ack(*out);
}

bool decode_message(const uint8_t* p, size_t length, aiw_message* out, crc how) {
  if (out == nullptr || p == nullptr || length < AIW_HEADER_BYTES) {
    return false;
  }
  clear(out);
  switch (p[kType]) {
    case AIW_TYPE_RESULT: out->type = AIW_MESSAGE_RESULT; return decode_result(p, length, &out->value.result, how);
    case AIW_TYPE_UI_SESSION_OPEN:
      out->type = AIW_MESSAGE_UI_SESSION_OPEN;
      return decode_ui_session_open(p, length, &out->value.ui_session_open, how);
    case AIW_TYPE_UI_COMMAND:
      out->type = AIW_MESSAGE_UI_COMMAND;
      return decode_ui_command(p, length, &out->value.ui_command, how);
    case AIW_TYPE_UI_ACK: out->type = AIW_MESSAGE_UI_ACK; return decode_ui_ack(p, length, &out->value.ui_ack, how);
    default: return false;
  }
}

}  // namespace

extern "C" {

bool aiw_decode_result(const uint8_t* p, size_t length, aiw_result* out) {
  return decode_result(p, length, out, crc::check);
}

bool aiw_decode_ui_session_open(const uint8_t* p, size_t length, aiw_ui_session_open* out) {
  return decode_ui_session_open(p, length, out, crc::check);
}

bool aiw_decode_ui_command(const uint8_t* p, size_t length, aiw_ui_command* out) {
  return decode_ui_command(p, length, out, crc::check);
}

bool aiw_decode_ui_ack(const uint8_t* p, size_t length, aiw_ui_ack* out) {
  return decode_ui_ack(p, length, out, crc::check);
}

bool aiw_decode_message(const uint8_t* p, size_t length, aiw_message* out) {
  return decode_message(p, length, out, crc::check);
}

bool aiw_decode_message_crc_checked(const uint8_t* p, size_t length, aiw_message* out) {
  return decode_message(p, length, out, crc::known_good);
}

}  // extern "C"
