// The lamp's receive path on its Cortex-M0+: instructions per byte through
// aiw_stream_push_message for back-to-back longest result frames, the share
// of a 16 MHz core that takes at 460800 baud, and the costliest single push
// when a corrupted frame resynchronises.
#include "lamp_control/ai_wire.h"
#include "lamp_control/aiw_stream.h"
#include "tools/bench/bench.h"
#include "tools/xcheck/xc.h"

namespace {

constexpr uint32_t kLineBytesPerSecond = 46080;  // 460800 baud, 10 bits a byte
constexpr uint32_t kCoreHz = 16000000;

uint8_t g_frame[AIW_MAX_PACKET_BYTES];

bool longest_result(uint8_t* out) {
  aiw_result r{};
  r.session_id = 0x1122334455667788u;
  r.ticket_id = 7;
  r.calibration_id = 9;
  r.channels = AIW_MAX_CHANNELS;
  r.capture_baseline_seq = 10;
  r.source_frame_seq = 11;
  r.status_flags = AIW_RESULT_FLAG_HAND_PRESENT;
  for (size_t i = 0; i < AIW_MAX_CHANNELS; ++i) {
    r.pwm[i] = static_cast<uint8_t>(0x80u + i);  // no magic inside
  }
  size_t written = 0;
  return aiw_encode_result(&r, out, AIW_MAX_PACKET_BYTES, &written) && written == AIW_MAX_PACKET_BYTES;
}

void put_header(uint8_t* p, uint8_t type, uint16_t payload) {
  p[0] = AIW_MAGIC_0;
  p[1] = AIW_MAGIC_1;
  p[2] = AIW_MAGIC_2;
  p[3] = AIW_MAGIC_3;
  p[4] = AIW_VERSION;
  p[5] = type;
  p[6] = static_cast<uint8_t>(payload);
  p[7] = static_cast<uint8_t>(payload >> 8);
}

// Pushes `frame` byte by byte; returns the instructions of its costliest push.
uint64_t worst_push(aiw_stream* s, const uint8_t* frame, size_t length, uint32_t* decoded) {
  uint64_t worst = 0;
  aiw_message m;
  for (size_t i = 0; i < length; ++i) {
    const uint64_t t0 = bench_ticks();
    const bool ok = aiw_stream_push_message(s, frame[i], 0, &m);
    const uint64_t t = bench_ticks() - t0;
    *decoded += ok ? 1u : 0u;
    worst = t > worst ? t : worst;
  }
  return worst * kBenchInstructionsPerTick;
}

void report_worst(const char* what, uint64_t instructions) {
  xc_puts(what);
  xc_puts(": ");
  xc_dec(static_cast<uint32_t>(instructions));
  xc_puts(" instructions (");
  xc_dec(static_cast<uint32_t>(instructions * 1000000u / kCoreHz));
  xc_puts(" us at 16 MHz, one instruction a cycle)\n");
}

}  // namespace

int xc_main() {
  bench_clock_start();
  if (!longest_result(g_frame)) {
    return 1;
  }
  aiw_stream s;
  if (!aiw_stream_init(&s, AIW_STREAM_DEFAULT_TIMEOUT_MS)) {
    return 1;
  }

  // Back-to-back longest results, the line's heaviest steady load.
  constexpr uint32_t kFrames = 64;
  aiw_message m;
  uint32_t decoded = 0;
  const uint64_t t0 = bench_ticks();
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (size_t i = 0; i < AIW_MAX_PACKET_BYTES; ++i) {
      decoded += aiw_stream_push_message(&s, g_frame[i], f, &m) ? 1u : 0u;
    }
  }
  const uint64_t ticks = bench_ticks() - t0;
  const uint32_t bytes = kFrames * AIW_MAX_PACKET_BYTES;
  bench_report("aiw_stream_push_message, back-to-back 167-byte results", ticks, bytes, "byte");
  // Share of the core at line rate, counting one cycle per instruction (the
  // Cortex-M0+ needs more for loads and taken branches, so this is a floor).
  const uint64_t permille = ticks * kBenchInstructionsPerTick * kLineBytesPerSecond * 1000u / bytes / kCoreHz;
  xc_puts("receive path at 46080 bytes/s on a 16 MHz core: ");
  xc_dec(static_cast<uint32_t>(permille / 10u));
  xc_puts(".");
  xc_dec(static_cast<uint32_t>(permille % 10u));
  xc_puts(" % of the core\n");
  if (decoded != kFrames) {
    return 1;
  }

  // The longest frame with a bad CRC: its last byte decodes and refuses it,
  // then resynchronises over the 166 bytes behind its first.
  uint8_t bad[AIW_MAX_PACKET_BYTES];
  for (size_t i = 0; i < sizeof bad; ++i) {
    bad[i] = g_frame[i];
  }
  bad[AIW_MAX_PACKET_BYTES - 1u] ^= 0x01u;
  decoded = 0;
  report_worst("worst push, corrupted 167-byte result", worst_push(&s, bad, sizeof bad, &decoded));

  // The same frame packed with candidates the framer must decode in that one
  // push: result headers every 26 bytes whose channel counts match their
  // length to the end of the buffer, a session-open header after each.
  for (size_t at = 0; at + AIW_RESULT_MIN_PACKET_BYTES <= sizeof bad; at += 26u) {
    const uint16_t length = static_cast<uint16_t>(sizeof bad - at);
    put_header(bad + at, AIW_TYPE_RESULT, static_cast<uint16_t>(length - 10u));
    bad[at + 24u] = static_cast<uint8_t>(length - 45u);
    bad[at + 25u] = 0u;
    put_header(bad + at + 8u, AIW_TYPE_UI_SESSION_OPEN, AIW_UI_SESSION_OPEN_PAYLOAD_BYTES);
  }
  const uint32_t refused_before = s.rejected_frames;
  const uint64_t packed = worst_push(&s, bad, sizeof bad, &decoded);
  report_worst("worst push, corrupted 167-byte result packed with candidates", packed);
  xc_puts("  candidates refused in that push: ");
  xc_dec(s.rejected_frames - refused_before);
  xc_nl();
  return decoded == 0u ? 0 : 1;
}
