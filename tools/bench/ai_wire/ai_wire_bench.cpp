// Codec hot paths on the lamp's Cortex-M0+: CRC per byte, and decoding the
// longest result frame.
#include "lamp_control/ai_wire.h"
#include "tools/bench/bench.h"
#include "tools/xcheck/xc.h"

// Times 64 CRC passes over a 1 KiB buffer, reported per byte, then encodes one result with every
// channel, requires it to fill the largest packet, and times 256 decodes of that frame; returns 1
// if the encode or any decode fails.
int xc_main() {
  bench_clock_start();
  static uint8_t data[1024];
  for (size_t i = 0; i < sizeof data; ++i) {
    data[i] = static_cast<uint8_t>(i * 7u);
  }
  constexpr uint32_t kCrcRounds = 64;
  // Volatile, so the timed CRC calls cannot be dropped as unused.
  volatile uint16_t sink = 0;
  uint64_t t0 = bench_ticks();
  for (uint32_t i = 0; i < kCrcRounds; ++i) {
    sink = aiw_crc16_ccitt_false(data, sizeof data);
  }
  uint64_t t1 = bench_ticks();
  bench_report("aiw_crc16_ccitt_false", t1 - t0, kCrcRounds * sizeof data, "byte");

  aiw_result r{};
  r.session_id = 0x1122334455667788u;
  r.ticket_id = 7;
  r.calibration_id = 9;
  r.channels = AIW_MAX_CHANNELS;
  r.capture_baseline_seq = 10;
  r.source_frame_seq = 11;
  r.status_flags = AIW_RESULT_FLAG_HAND_PRESENT;
  for (size_t i = 0; i < AIW_MAX_CHANNELS; ++i) {
    r.pwm[i] = static_cast<uint8_t>(i);
  }
  uint8_t frame[AIW_MAX_PACKET_BYTES];
  size_t written = 0;
  if (!aiw_encode_result(&r, frame, sizeof frame, &written) || written != AIW_MAX_PACKET_BYTES) {
    return 1;
  }
  constexpr uint32_t kDecodes = 256;
  aiw_result out;
  bool ok = true;
  t0 = bench_ticks();
  for (uint32_t i = 0; i < kDecodes; ++i) {
    // The call comes before the && so every decode runs even after a failure.
    ok = aiw_decode_result(frame, written, &out) && ok;
  }
  t1 = bench_ticks();
  bench_report("aiw_decode_result, 167-byte frame", t1 - t0, kDecodes, "frame");
  (void)sink;
  return ok ? 0 : 1;
}
