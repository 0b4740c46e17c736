#include "lamp_control/aiw_stream.h"

#include <string.h>

namespace {

constexpr uint8_t k_magic[4] = {AIW_MAGIC_0, AIW_MAGIC_1, AIW_MAGIC_2, AIW_MAGIC_3};
constexpr uint32_t kMaxTimeoutMs = 2147483646u;  // gaps stay below 2^31
constexpr uint16_t kOverhead = AIW_HEADER_BYTES + AIW_CRC_BYTES;
constexpr size_t kVersion = 4;
constexpr size_t kType = 5;
constexpr size_t kPayloadLength = 6;

static_assert(AIW_MAX_PACKET_BYTES <= UINT16_MAX, "used and expected_length are 16-bit");

// The first min(n, 4) bytes are the magic or a prefix of it.
bool magic_prefix(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n && i < sizeof k_magic; ++i) {
    if (p[i] != k_magic[i]) {
      return false;
    }
  }
  return true;
}

// Frame length a buffered header announces, or 0 when the header is refused
// (payload_length_supported). The ticket type never reaches the lamp.
uint16_t announced_length(const uint8_t* h) {
  if (h[kVersion] != AIW_VERSION) {
    return 0u;
  }
  const uint16_t payload = static_cast<uint16_t>(h[kPayloadLength] | h[kPayloadLength + 1u] << 8);
  bool ok = false;
  switch (h[kType]) {
    case AIW_TYPE_RESULT:
      ok = payload >= AIW_RESULT_FIXED_PAYLOAD_BYTES + 1u &&
           payload <= AIW_RESULT_FIXED_PAYLOAD_BYTES + AIW_MAX_CHANNELS;
      break;
    case AIW_TYPE_UI_SESSION_OPEN: ok = payload == AIW_UI_SESSION_OPEN_PAYLOAD_BYTES; break;
    case AIW_TYPE_UI_COMMAND: ok = payload == AIW_UI_COMMAND_PAYLOAD_BYTES; break;
    case AIW_TYPE_UI_ACK: ok = payload == AIW_UI_ACK_PAYLOAD_BYTES; break;
    default: break;
  }
  return ok ? static_cast<uint16_t>(payload + kOverhead) : 0u;
}

// Removes the first `n` bytes and moves the rest to the front. A loop of our
// own: the images have no memmove, and the firmware build keeps the compiler
// from turning this loop into a call to one.
void shift_out(aiw_stream* s, uint16_t n) {
  if (n == 0u) {
    return;
  }
  const uint16_t keep = static_cast<uint16_t>(s->used - n);
  for (uint16_t i = 0; i < keep; ++i) {
    s->bytes[i] = s->bytes[i + n];
  }
  s->used = keep;
}

}  // namespace

bool aiw_stream_init(aiw_stream* stream, uint32_t timeout_ms) {
  if (stream == nullptr || timeout_ms < 1u || timeout_ms > kMaxTimeoutMs) {
    return false;
  }
  memset(stream, 0, sizeof *stream);
  stream->interbyte_timeout_ms = timeout_ms;
  return true;
}

void aiw_stream_abort(aiw_stream* stream) {
  if (stream == nullptr || stream->used == 0u) {
    return;
  }
  stream->discarded_bytes += stream->used;
  stream->used = 0;
  stream->expected_length = 0;
  stream->transport_resets += 1u;
}

bool aiw_stream_push_message(aiw_stream* stream, uint8_t byte, uint32_t now_ms, aiw_message* message) {
  if (stream == nullptr || message == nullptr || stream->interbyte_timeout_ms == 0u) {
    return false;
  }
  aiw_stream* const s = stream;
  if (s->used != 0u) {
    if (now_ms - s->last_byte_ms >= s->interbyte_timeout_ms) {
      s->discarded_bytes += s->used;
      s->used = 0;
      s->expected_length = 0;
      s->timed_out_frames += 1u;
    } else if (s->used == AIW_MAX_PACKET_BYTES) {
      shift_out(s, 1u);
      s->discarded_bytes += 1u;
      s->expected_length = 0;
      s->rejected_headers += 1u;
    }
  }
  s->bytes[s->used] = byte;
  s->used = static_cast<uint16_t>(s->used + 1u);
  s->last_byte_ms = now_ms;

  // A pending header means the front is unchanged since it was accepted
  // (every change of the front clears expected_length): just wait.
  if (s->expected_length != 0u && s->used < s->expected_length) {
    return false;
  }

  // Candidates are searched from `start`; the bytes before it count as
  // dropped one at a time but leave the buffer in one move at the end, so a
  // push costs one pass over the buffer however many bytes it drops.
  uint16_t start = 0;
  bool decoded = false;
  for (;;) {
    // expected_length is already 0 whenever this drops: a pending header
    // keeps the front aligned.
    while (start < s->used && !magic_prefix(s->bytes + start, s->used - start)) {
      ++start;
      s->discarded_bytes += 1u;
    }
    const uint16_t avail = static_cast<uint16_t>(s->used - start);
    if (avail < AIW_HEADER_BYTES) {
      break;
    }
    const uint16_t length = announced_length(s->bytes + start);
    if (length == 0u) {
      s->rejected_headers += 1u;
    } else {
      s->expected_length = length;
      if (avail < length) {
        break;
      }
      if (aiw_decode_message(s->bytes + start, length, message)) {
        s->accepted_frames += 1u;
        s->expected_length = 0;
        start = static_cast<uint16_t>(start + length);  // handed out, not discarded
        decoded = true;
        break;
      }
      s->rejected_frames += 1u;
    }
    // Resynchronise from the refused candidate's second byte, so a frame
    // that starts inside it is still found.
    ++start;
    s->discarded_bytes += 1u;
    s->expected_length = 0;
  }
  shift_out(s, start);
  return decoded;
}

bool aiw_stream_push(aiw_stream* stream, uint8_t byte, uint32_t now_ms, aiw_result* result) {
  if (result == nullptr) {
    return false;
  }
  aiw_message message;
  if (!aiw_stream_push_message(stream, byte, now_ms, &message) || message.type != AIW_MESSAGE_RESULT) {
    return false;
  }
  *result = message.value.result;
  return true;
}
