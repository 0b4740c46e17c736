// Codec cross-check: the frame vectors, then seeded random records encoded
// and decoded, and corrupted frames decoded, every result printed.
#include "lamp_control/ai_wire.h"
#include "tools/xcheck/aiw_print.h"
#include "tools/xcheck/xc.h"

namespace {

// Prints "ok " or "no " for the decode result, then the message's fields; the message is printed
// whether or not decoding succeeded.
void print_message(bool ok, const aiw_message& m) {
  xc_puts(ok ? "ok " : "no ");
  xc_print_message(m);
  xc_nl();
}

// One line per encode: the label, its outcome, the byte count in decimal, then exactly the first
// `written` bytes of the frame.
void print_frame(const char* what, bool ok, const uint8_t* frame, size_t written) {
  xc_puts(what);
  xc_puts(ok ? " ok " : " no ");
  xc_dec(static_cast<uint32_t>(written));
  xc_puts(" ");
  xc_bytes(frame, written);
  xc_nl();
}

// Small values often, so that the validity rules are hit from both sides.
uint64_t field(xc_rng* rng, unsigned bits) {
  // Three low bits choose the shape: 0 gives zero, 1 to 3 give themselves, and 4 to 7 give a full
  // random value cut to `bits` bits; for example bits 8 turns 0x...1234 into 0x34.
  const uint32_t pick = xc_next(rng) & 7u;
  if (pick == 0u) {
    return 0u;
  }
  if (pick < 4u) {
    return pick;
  }
  uint64_t v = (static_cast<uint64_t>(xc_next(rng)) << 32) | xc_next(rng);
  // The 64-bit case is taken apart because shifting a 64-bit one left by 64 is undefined in C++.
  return bits >= 64u ? v : v & ((uint64_t{1} << bits) - 1u);
}

// Channels are 1 + n % 122, so 1 to 122, except 1 in 16 draws where any 16-bit field value may
// appear. The baseline is half the source sequence 3 times in 4, so it never exceeds it. Status
// flags are 0 to 2, and half the records have every PWM level at zero.
void random_result(xc_rng* rng, aiw_result* r) {
  *r = aiw_result{};
  r->session_id = field(rng, 64);
  r->ticket_id = static_cast<uint32_t>(field(rng, 32));
  r->calibration_id = static_cast<uint32_t>(field(rng, 32));
  r->channels = static_cast<uint16_t>((xc_next(rng) & 15u) == 0u ? field(rng, 16) : 1u + xc_next(rng) % 122u);
  r->source_frame_seq = field(rng, 64);
  r->capture_baseline_seq = (xc_next(rng) & 3u) == 0u ? field(rng, 64) : r->source_frame_seq / 2u;
  r->status_flags = static_cast<uint8_t>(xc_next(rng) % 3u);
  const bool dark = (xc_next(rng) & 1u) == 0u;
  for (auto& level : r->pwm) {
    level = dark ? 0u : static_cast<uint8_t>(xc_next(rng));
  }
}

}  // namespace

int xc_main() {
  // The nine ASCII digits are the usual check input for this CRC parameter set, so the first
  // printed line can be compared against that check value.
  static const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  xc_puts("crc ");
  xc_hex(aiw_crc16_ccitt_false(kCheck, sizeof kCheck), 4);
  xc_nl();

  // One byte more than the largest packet, so the garbage length, taken modulo sizeof frame, can
  // reach AIW_MAX_PACKET_BYTES itself.
  uint8_t frame[AIW_MAX_PACKET_BYTES + 1];
  size_t written = 0;
  aiw_message msg;
  // A fixed seed makes every run draw the same sequence, so the printed output of two builds can
  // be compared line by line.
  xc_rng rng{0x12345678u};

  // The reference records, encoded and decoded back.
  bool ok;
  const aiw_ticket ticket1{1, 1, 1, 1, 1};
  ok = aiw_encode_ticket(&ticket1, frame, sizeof frame, &written);
  print_frame("ticket", ok, frame, written);
  const aiw_ui_session_open open1{1};
  ok = aiw_encode_ui_session_open(&open1, frame, sizeof frame, &written);
  print_frame("open", ok, frame, written);
  print_message(aiw_decode_message(frame, written, &msg), msg);
  const aiw_ui_command command1{1, 1, 7};
  ok = aiw_encode_ui_command(&command1, frame, sizeof frame, &written);
  print_frame("command", ok, frame, written);
  print_message(aiw_decode_message(frame, written, &msg), msg);
  // Two acknowledgements: a session-opened one with every other field zero, and an accepted one
  // carrying the running flag and 500 remaining.
  const aiw_ui_ack acks[] = {{1, 0, AIW_UI_ACK_SESSION_OPENED, 0, 0, 0},
                             {1, 1, AIW_UI_ACK_ACCEPTED, 1, AIW_UI_ACK_FLAG_RUNNING, 500}};
  for (const auto& a : acks) {
    ok = aiw_encode_ui_ack(&a, frame, sizeof frame, &written);
    print_frame("ack", ok, frame, written);
    print_message(aiw_decode_message(frame, written, &msg), msg);
  }
  aiw_result result1{};
  // The chained assignment sets all three identifiers to 1.
  result1.session_id = result1.ticket_id = result1.calibration_id = 1;
  result1.channels = 1;
  result1.source_frame_seq = 1;
  result1.status_flags = AIW_RESULT_FLAG_HAND_PRESENT;
  result1.pwm[0] = 0xFF;
  ok = aiw_encode_result(&result1, frame, sizeof frame, &written);
  print_frame("result", ok, frame, written);
  print_message(aiw_decode_message(frame, written, &msg), msg);

  for (int i = 0; i < 3000; ++i) {
    aiw_result r;
    random_result(&rng, &r);
    // One record in 8 is encoded into a capacity of 0 to 167 bytes, so short buffers are tried;
    // the rest get the whole frame.
    const size_t capacity = (xc_next(&rng) & 7u) == 0u ? xc_next(&rng) % 168u : sizeof frame;
    ok = aiw_encode_result(&r, frame, capacity, &written);
    print_frame("result", ok, frame, written);
    // Only a successful encode is decoded; half of those first get a single bit flipped at a
    // random byte within the written length.
    if (ok) {
      if ((xc_next(&rng) & 1u) != 0u) {
        frame[xc_next(&rng) % written] ^= static_cast<uint8_t>(1u << (xc_next(&rng) & 7u));
      }
      print_message(aiw_decode_message(frame, written, &msg), msg);
    }

    // Channels come from an 8-bit field, so values up to 255 appear, beyond the 122 that
    // random_result keeps to.
    aiw_ticket t{field(&rng, 64), static_cast<uint32_t>(field(&rng, 32)), static_cast<uint32_t>(field(&rng, 32)),
                 static_cast<uint16_t>(field(&rng, 8)), field(&rng, 64)};
    ok = aiw_encode_ticket(&t, frame, sizeof frame, &written);
    print_frame("ticket", ok, frame, written);
    aiw_ticket back;
    // The decoded ticket is printed even when decoding failed, so the output also shows what the
    // decoder leaves in it then.
    ok = aiw_decode_ticket(frame, written, &back);
    xc_puts(ok ? "ticket-back ok " : "ticket-back no ");
    xc_hex(back.session_id, 16);
    xc_hex(back.ticket_id, 8);
    xc_hex(back.calibration_id, 8);
    xc_hex(back.channels, 4);
    xc_hex(back.min_source_frame_seq, 16);
    xc_nl();

    aiw_ui_command c{field(&rng, 64), static_cast<uint32_t>(field(&rng, 32)),
                     static_cast<uint8_t>(xc_next(&rng) % 10u)};
    ok = aiw_encode_ui_command(&c, frame, sizeof frame, &written);
    print_frame("command", ok, frame, written);

    // Sequence and remaining time take only 0 to 3, status 0 to 8, selected mode 0 to 3 and flags
    // 0 to 4.
    aiw_ui_ack a{field(&rng, 64),
                 static_cast<uint32_t>(field(&rng, 2)),
                 static_cast<aiw_ui_ack_status>(xc_next(&rng) % 9u),
                 static_cast<uint8_t>(xc_next(&rng) % 4u),
                 static_cast<uint8_t>(xc_next(&rng) % 5u),
                 static_cast<uint32_t>(field(&rng, 2))};
    ok = aiw_encode_ui_ack(&a, frame, sizeof frame, &written);
    print_frame("ack", ok, frame, written);

    // Garbage: a random frame with a correct CRC, then through the decoder.
    const size_t length = xc_next(&rng) % (sizeof frame);
    for (size_t k = 0; k < length; ++k) {
      frame[k] = static_cast<uint8_t>(xc_next(&rng));
    }
    // Frames of at least 10 bytes get byte 5 forced into 0x30 to 0x35 and a CRC over all but the
    // last two bytes, stored low byte first; shorter frames stay raw random bytes.
    if (length >= 10u) {
      frame[5] = static_cast<uint8_t>(0x30u + xc_next(&rng) % 6u);
      const uint16_t crc = aiw_crc16_ccitt_false(frame, length - 2u);
      frame[length - 2u] = static_cast<uint8_t>(crc);
      frame[length - 1u] = static_cast<uint8_t>(crc >> 8);
    }
    print_message(aiw_decode_message(frame, length, &msg), msg);
  }
  // The closing marker shows the run got through all 3000 iterations.
  xc_puts("end\n");
  return 0;
}
