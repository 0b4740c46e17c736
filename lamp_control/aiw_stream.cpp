#include "lamp_control/aiw_stream.h"

#include <stddef.h>
#include <string.h>

#include "lamp_control/aiw_crc.h"

namespace {

constexpr uint8_t k_magic[4] = {AIW_MAGIC_0, AIW_MAGIC_1, AIW_MAGIC_2, AIW_MAGIC_3};
constexpr uint32_t kMaxTimeoutMs = 2147483646u;  // gaps stay below 2^31
constexpr uint16_t kOverhead = AIW_HEADER_BYTES + AIW_CRC_BYTES;
constexpr size_t kVersion = 4;
constexpr size_t kType = 5;
constexpr size_t kPayloadLength = 6;

static_assert(AIW_MAX_PACKET_BYTES <= UINT16_MAX, "used and expected_length are 16-bit");
static_assert(offsetof(aiw_stream, bytes) == 0 && alignof(aiw_stream) >= 4, "the buffer starts on a word boundary");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a word's first byte is its lowest");
static_assert(AIW_MAX_PACKET_BYTES < sizeof aiw_stream::crc_prefix / sizeof(uint16_t),
              "the registers of a full buffer stay apart in their ring");

// A frame check's share of a push's work, in byte steps: a fixed share for
// its multiplication, whatever the frame's length.
constexpr uint32_t kCheckWork = 24;

// What n zero bytes do to a register: multiply it by x^(8n) modulo the
// polynomial. Entry n is that factor, for every CRC span a frame may have.
struct zero_runs {
  uint16_t factor[AIW_MAX_PACKET_BYTES - AIW_CRC_BYTES + 1];
};
constexpr zero_runs make_zero_runs() {
  zero_runs t{};
  uint32_t r = 1;
  for (uint16_t& f : t.factor) {
    f = static_cast<uint16_t>(r);
    r = aiw_crc::step(r, 0);
  }
  return t;
}
constexpr zero_runs kZeroRuns = make_zero_runs();

// a times b modulo the polynomial, both 16-bit register values.
uint32_t times(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 0x8000u; bit != 0u; bit >>= 1) {
    product = (product << 1) ^ ((product & 0x8000u) != 0u ? (0x10000u | aiw_crc::kPolynomial) : 0u);
    if ((a & bit) != 0u) {
      product ^= b;
    }
  }
  return product;
}

// The register before buffered byte i.
uint32_t register_before(const aiw_stream* s, uint32_t i) { return s->crc_prefix[(s->crc_at + i) & 0xFFu]; }

// The CRC of the `length`-byte frame buffered from `start` matches the one
// it carries. The registers before its first byte (p) and after its last
// covered byte (q) differ by the frame's own bytes entered into zero, plus p
// carried over them: so the CRC from the initial value is q, less p carried
// over the span, plus the initial value carried over it.
bool crc_good(const aiw_stream* s, uint16_t start, uint16_t length) {
  const uint16_t span = static_cast<uint16_t>(length - AIW_CRC_BYTES);
  const uint32_t crc =
      register_before(s, start + span) ^ times(register_before(s, start) ^ aiw_crc::kInitial, kZeroRuns.factor[span]);
  const uint8_t* const carried = s->bytes + start + span;
  return crc == (carried[0] | static_cast<uint32_t>(carried[1]) << 8);
}

// The first min(n, 4) bytes are the magic or a prefix of it.
bool magic_prefix(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n && i < sizeof k_magic; ++i) {
    if (p[i] != k_magic[i]) {
      return false;
    }
  }
  return true;
}

// The first position from `from` on where the buffer holds the magic, or a
// prefix of it that reaches the buffer's end; `used` when there is none.
// Most positions fail on their first byte, so that is tested alone first.
uint16_t align(const aiw_stream* s, uint16_t from) {
  uint16_t at = from;
  for (; at < s->used; ++at) {
    if (s->bytes[at] == k_magic[0] && magic_prefix(s->bytes + at, s->used - at)) {
      break;
    }
  }
  return at;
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

// An aligned word of the buffer, loaded or stored whole.
uint32_t word_at(const uint8_t* p) {
  uint32_t w;
  __builtin_memcpy(&w, __builtin_assume_aligned(p, 4), sizeof w);
  return w;
}
void put_word(uint8_t* p, uint32_t w) { __builtin_memcpy(__builtin_assume_aligned(p, 4), &w, sizeof w); }

// Removes the first `n` bytes and moves the rest to the front; their
// registers stay where they are. The front is a word boundary, so the move
// stores whole words, each joined from the two aligned words of the source
// it straddles, and loads none beyond the buffered bytes; the last few go
// one at a time. A loop of our own: the images have no memmove, and the
// firmware build keeps the compiler from turning this loop into a call to
// one.
void shift_out(aiw_stream* s, uint16_t n) {
  if (n == 0u) {
    return;
  }
  const uint32_t keep = s->used - n;
  const uint32_t skew = n & 3u;  // bytes from the word boundary below the first kept byte
  const uint8_t* source = s->bytes + (n - skew);
  uint8_t* to = s->bytes;
  uint32_t done = 0;
  if (skew == 0u) {
    for (; keep - done >= 4u; done += 4u) {
      put_word(to + done, word_at(source + done));
    }
  } else {
    const uint32_t low = 8u * skew;
    uint32_t here = word_at(source);
    for (; keep - done >= 8u - skew; done += 4u) {
      const uint32_t next = word_at(source + done + 4u);
      put_word(to + done, here >> low | next << (32u - low));
      here = next;
    }
  }
  for (; done < keep; ++done) {
    to[done] = s->bytes[n + done];
  }
  s->crc_at = static_cast<uint8_t>(s->crc_at + n);
  s->work += s->used;  // each byte dropped was looked at, each kept is moved
  s->used = static_cast<uint16_t>(keep);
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
  s->crc_prefix[(s->crc_at + s->used + 1u) & 0xFFu] =
      static_cast<uint16_t>(aiw_crc::step(register_before(s, s->used), byte));
  s->used = static_cast<uint16_t>(s->used + 1u);
  s->last_byte_ms = now_ms;
  s->work += 1u;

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
    const uint16_t aligned = align(s, start);
    s->discarded_bytes += aligned - start;
    start = aligned;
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
      // The decoder reads the frame only once its CRC is known good.
      s->work += kCheckWork;
      if (crc_good(s, start, length)) {
        s->work += length;
        if (aiw_decode_message_crc_checked(s->bytes + start, length, message)) {
          s->accepted_frames += 1u;
          s->expected_length = 0;
          start = static_cast<uint16_t>(start + length);  // handed out, not discarded
          decoded = true;
          break;
        }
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
