// Receive framer and guard cross-check. First seeded byte streams (frames of
// every type, corrupted and cut frames, magic fragments, noise, inter-byte
// gaps, aborts) through the framer, every decoded message and the counters
// printed. Then seeded guard sessions on the lamp's road: tickets through the
// dispatch, answers (good and spoilt, within and beyond budgets whose sums
// need 64 bits) encoded, framed byte by byte and offered through the wire
// adapter, with manual levels, late polls, lost hands and failed interlocks;
// every result and the guard's state printed.
#include "lamp_control/ai_wire.h"
#include "lamp_control/aiw_stream.h"
#include "lamp_control/lamp_guard.h"
#include "lamp_control/lamp_guard_wire_adapter.h"
#include "lamp_control/lamp_ticket_dispatch.h"
#include "tools/xcheck/aiw_print.h"
#include "tools/xcheck/xc.h"

namespace {

// Prints the framer's fill level and counters, then a CRC-16/CCITT-FALSE over the `used` bytes
// still buffered, so partial frames can be compared without printing their bytes.
void print_stream(const aiw_stream& s) {
  xc_puts("stream ");
  xc_dec(s.used);
  xc_field_dec(s.expected_length);
  xc_field_dec(s.accepted_frames);
  xc_field_dec(s.rejected_headers);
  xc_field_dec(s.rejected_frames);
  xc_field_dec(s.timed_out_frames);
  xc_field_dec(s.discarded_bytes);
  xc_field_dec(s.transport_resets);
  xc_field_hex(aiw_crc16_ccitt_false(s.bytes, s.used), 4);
  xc_nl();
}

// Prints the guard's flags and counters, the remaining time as lg_remaining_ms reports it at
// `now`, and a checksum over the whole `pwm` array, including entries beyond the configured
// channels.
void print_guard(const lg_guard& g, uint32_t now) {
  xc_puts("guard ");
  xc_hex(g.mode, 1);
  xc_dec(g.configured);
  xc_dec(g.armed);
  xc_dec(g.output_enable);
  xc_dec(g.frame_active);
  xc_dec(g.hand_present);
  xc_dec(g.vision_status_seen);
  xc_dec(g.pending_ticket);
  xc_dec(g.source_frame_seen);
  xc_field_hex(g.ticket_counter, 8);
  xc_field_hex(g.last_source_frame_seq, 16);
  xc_field_hex(g.vision_status_ms, 8);
  xc_field_hex(lg_remaining_ms(&g, now), 8);
  xc_field_hex(aiw_crc16_ccitt_false(g.pwm, sizeof g.pwm), 4);
  xc_nl();
}

// A random valid frame of a type the lamp receives; returns its size.
size_t random_frame(xc_rng* rng, uint8_t* out) {
  // The encoders' results are discarded; the size returned is whatever `written` holds after the
  // call.
  size_t written = 0;
  switch (xc_below(rng, 4)) {
    case 0: {
      // Session number 1 to 3.
      const aiw_ui_session_open o{1u + xc_below(rng, 3)};
      (void)aiw_encode_ui_session_open(&o, out, AIW_MAX_PACKET_BYTES, &written);
      break;
    }
    case 1: {
      const aiw_ui_command c{7, 1u + xc_below(rng, 5), static_cast<uint8_t>(xc_below(rng, 9))};
      (void)aiw_encode_ui_command(&c, out, AIW_MAX_PACKET_BYTES, &written);
      break;
    }
    case 2: {
      const aiw_ui_ack a{9, 1u + xc_below(rng, 5),   AIW_UI_ACK_ACCEPTED,
                         1, AIW_UI_ACK_FLAG_RUNNING, xc_below(rng, 90000)};
      (void)aiw_encode_ui_ack(&a, out, AIW_MAX_PACKET_BYTES, &written);
      break;
    }
    default: {
      // Result with 1 to AIW_MAX_CHANNELS channels; levels past `channels` keep the zero from
      // value-initialisation.
      aiw_result r{};
      r.session_id = 0x0102030405060708u;
      r.ticket_id = 1u + xc_below(rng, 9);
      r.calibration_id = 3;
      r.channels = static_cast<uint16_t>(1u + xc_below(rng, AIW_MAX_CHANNELS));
      r.source_frame_seq = 2u + xc_below(rng, 100);
      // The frame sequence is at least 2, so the baseline is at least 1 and one below it, e.g. 2
      // gives 1.
      r.capture_baseline_seq = r.source_frame_seq - 1u;
      r.status_flags = AIW_RESULT_FLAG_HAND_PRESENT;
      for (size_t i = 0; i < r.channels; ++i) {
        r.pwm[i] = static_cast<uint8_t>(xc_next(rng));
      }
      (void)aiw_encode_result(&r, out, AIW_MAX_PACKET_BYTES, &written);
      break;
    }
  }
  return written;
}

// 24 streams of 200 pieces each; every byte of a piece is pushed with its own time, and the
// counters are printed once per piece.
void framer_streams() {
  xc_rng rng{0x5EED0001u};
  uint8_t piece[2 * AIW_MAX_PACKET_BYTES];
  for (int stream_no = 0; stream_no < 24; ++stream_no) {
    aiw_stream s;
    if (!aiw_stream_init(&s, AIW_STREAM_DEFAULT_TIMEOUT_MS)) {
      xc_puts("init failed\n");
      return;
    }
    // Half the streams start between 0x1000 ms before the 32-bit wrap and 0x0FFF ms after it, so
    // arrival times cross the wrap.
    uint32_t now = xc_one_in(&rng, 2) ? 0xFFFFF000u + xc_below(&rng, 0x2000u) : xc_next(&rng);
    // Counts bytes across all pieces of a stream, so "msg N" names the byte that completed a
    // message.
    uint32_t pushed = 0;
    for (int n = 0; n < 200; ++n) {
      size_t length = 0;
      // Draws 0 and 1 give good frames, 5 and 6 nested frames, so each of these makes up 2 in 7
      // pieces.
      switch (xc_below(&rng, 7)) {
        case 0:
        case 1: length = random_frame(&rng, piece); break;
        case 2:  // one bit flipped or cut short
          length = random_frame(&rng, piece);
          if (xc_one_in(&rng, 2)) {
            piece[xc_below(&rng, static_cast<uint32_t>(length))] ^= static_cast<uint8_t>(1u << xc_below(&rng, 8));
          } else {
            // Keeps 1 to length-1 bytes: at least one byte is dropped and at least one is pushed.
            length = 1u + xc_below(&rng, static_cast<uint32_t>(length - 1u));
          }
          break;
        case 3:  // magic fragments
          piece[0] = AIW_MAGIC_0;
          piece[1] = AIW_MAGIC_1;
          piece[2] = AIW_MAGIC_2;
          piece[3] = AIW_MAGIC_3;
          piece[4] = AIW_VERSION;
          // One to five bytes of the header, never a full frame.
          length = 1u + xc_below(&rng, 5);
          break;
        case 4:  // noise
          length = 1u + xc_below(&rng, 16);
          for (size_t i = 0; i < length; ++i) {
            piece[i] = static_cast<uint8_t>(xc_next(&rng));
          }
          break;
        default: {  // a good frame inside a longest frame with a bad CRC
          length = random_frame(&rng, piece);
          uint8_t inner[AIW_MAX_PACKET_BYTES];
          const size_t inner_length = random_frame(&rng, inner);
          // `at` runs from 0 to length-inner_length, so the inner frame ends inside the outer one,
          // e.g. lengths 40 and 20 give 0 to 20; if the inner frame is not shorter, the outer
          // frame is pushed unchanged.
          if (length > inner_length) {
            const size_t at = xc_below(&rng, static_cast<uint32_t>(length - inner_length + 1u));
            for (size_t i = 0; i < inner_length; ++i) {
              piece[at + i] = inner[i];
            }
          }
          break;
        }
      }
      for (size_t i = 0; i < length; ++i) {
        const uint32_t r = xc_below(&rng, 64);
        // r is 0 to 63: r 0 (1 in 64) adds 20 to 22 ms, r 1 or 2 adds 19 ms, anything else 0 or 1
        // ms.
        now += r == 0u ? 20u + xc_below(&rng, 3) : r < 3u ? 19u : xc_below(&rng, 2);
        if (xc_one_in(&rng, 400)) {
          // The abort comes before this byte is pushed, so the byte lands in a freshly aborted
          // framer.
          aiw_stream_abort(&s);
          xc_puts("abort\n");
        }
        aiw_message m;
        // `m` is read only when the push reports a completed message.
        if (aiw_stream_push_message(&s, piece[i], now, &m)) {
          xc_puts("msg ");
          xc_dec(pushed);
          xc_puts(" ");
          xc_print_message(m);
          xc_nl();
        }
        ++pushed;
      }
      print_stream(s);
    }
  }
}

// Captures the last packet handed to `send`; `take` is the answer `send` gives, letting a session
// make the transport refuse.
struct Outbox {
  uint8_t frame[AIW_TICKET_PACKET_BYTES];
  size_t length;
  bool take;
};

bool send(void* context, const uint8_t* packet, size_t length) {
  auto* box = static_cast<Outbox*>(context);
  // Reset first so a zero-length packet leaves `length` at 0; longer packets are cut to
  // AIW_TICKET_PACKET_BYTES.
  box->length = 0;
  for (size_t i = 0; i < length && i < sizeof box->frame; ++i) {
    box->frame[i] = packet[i];
    box->length = i + 1u;
  }
  // Returned whatever was copied.
  return box->take;
}

void random_config(xc_rng* rng, lg_config* c) {
  *c = lg_config{};
  // Channels 1 to LG_MAX_CHANNELS, run limit 1000 to 130999 ms, ticket lifetime 20 to 219 ms, poll
  // gap 1 to 20 ms.
  c->channels = static_cast<uint16_t>(1u + xc_below(rng, LG_MAX_CHANNELS));
  c->max_run_ms = 1000u + xc_below(rng, 130000);
  c->ticket_lifetime_ms = 20u + xc_below(rng, 200);
  c->max_poll_gap_ms = 1u + xc_below(rng, 20);
  const bool huge = xc_one_in(rng, 3);  // channel powers whose products overflow 32 bits
  for (uint16_t i = 0; i < c->channels; ++i) {
    // OR-ing 1 keeps every huge channel power nonzero.
    c->channel_input_mw[i] = huge ? xc_next(rng) | 1u : 1u + xc_below(rng, 3000);
  }
  c->fixed_input_mw = xc_below(rng, 2000);
  // Two times in three the budget exceeds the fixed draw by 1 to 200000, e.g. fixed 1500 gives
  // 1501 to 201500; otherwise any 32-bit value.
  c->input_budget_mw = xc_one_in(rng, 3) ? xc_next(rng) : c->fixed_input_mw + 1u + xc_below(rng, 200000);
  c->calibration_id = 1u + xc_below(rng, 3);
}

// An answer to `t`, good or spoilt in one of many ways.
void random_answer(xc_rng* rng, const aiw_ticket& t, lg_mode mode, aiw_result* r) {
  *r = aiw_result{};
  r->session_id = t.session_id;
  r->ticket_id = t.ticket_id;
  r->calibration_id = t.calibration_id;
  r->channels = t.channels;
  // Frame sequence is the ticket's minimum plus 0 to 2.
  r->source_frame_seq = t.min_source_frame_seq + xc_below(rng, 3);
  // Baseline one or two below the frame, e.g. frame 11 gives 10 or 9.
  r->capture_baseline_seq = r->source_frame_seq - 1u - xc_below(rng, 2);
  r->status_flags = xc_one_in(rng, 5) ? 0u : AIW_RESULT_FLAG_HAND_PRESENT;
  const uint32_t caps[] = {0, 2, 40, 255};
  // In manual mode five answers in six have cap 0, so every level they carry is zero.
  const uint32_t cap = mode == LG_MANUAL && !xc_one_in(rng, 6) ? 0u : caps[xc_below(rng, 4)];
  // Without the hand flag the levels stay zero.
  if (r->status_flags != 0u) {
    for (size_t i = 0; i < r->channels; ++i) {
      r->pwm[i] = static_cast<uint8_t>(xc_below(rng, cap + 1u));
    }
  }
  // Draws 0 to 7 each spoil one field; the other 8 of 16 leave the answer as made.
  switch (xc_below(rng, 16)) {
    case 0: r->ticket_id -= 1u; break;
    case 1: r->session_id ^= 1u; break;
    case 2: r->calibration_id += 1u; break;
    // Shifts to another count in 1 to AIW_MAX_CHANNELS: c becomes c+1 and AIW_MAX_CHANNELS wraps
    // to 1.
    case 3: r->channels = static_cast<uint16_t>(r->channels % AIW_MAX_CHANNELS + 1u); break;
    case 4: r->capture_baseline_seq = r->source_frame_seq; break;
    // Three below the minimum, held at 0 when the minimum is 2 or less so the unsigned value does
    // not wrap.
    case 5: r->capture_baseline_seq = t.min_source_frame_seq > 2u ? t.min_source_frame_seq - 3u : 0u; break;
    case 6:
      // No hand, yet a nonzero level.
      r->status_flags = 0;
      r->pwm[0] = 1;
      break;
    case 7: r->channels = 0; break;
    default: break;
  }
}

// 24 sessions of 300 steps; each step polls, may re-initialise, arm, issue and answer a ticket,
// set manual levels or stop, then prints the guard.
void guard_sessions() {
  xc_rng rng{0x6A4D0001u};
  for (int session_no = 0; session_no < 24; ++session_no) {
    lg_config cfg;
    random_config(&rng, &cfg);
    lg_guard g;
    aiw_stream s;
    Outbox box{};
    // Starts within 256 ms of the wrap; 300 steps of at least 1 ms add at least 300 ms, so these
    // sessions cross it.
    uint32_t now = xc_one_in(&rng, 2) ? 0xFFFFFF00u + xc_below(&rng, 0x100u) : xc_next(&rng);
    // OR-ing 1 keeps the session number odd and nonzero.
    const uint64_t session = (static_cast<uint64_t>(xc_next(&rng)) << 32) | xc_next(&rng) | 1u;
    (void)aiw_stream_init(&s, AIW_STREAM_DEFAULT_TIMEOUT_MS);
    xc_dec_line("init ", lg_init(&g, &cfg, session, now));
    // Only hand presence and supply are redrawn below; the other three inputs stay true for the
    // whole session.
    lg_inputs in{true, true, true, true, true};
    for (int step = 0; step < 300; ++step) {
      // About one step in 150 is one past the configured gap, e.g. gap 5 gives 6; otherwise 1 to
      // the gap.
      now += xc_one_in(&rng, 150) ? cfg.max_poll_gap_ms + 1u : 1u + xc_below(&rng, cfg.max_poll_gap_ms);
      in.infrared_hand_present = !xc_one_in(&rng, 40);
      in.supply_ok = !xc_one_in(&rng, 400);
      lg_poll(&g, now, in);
      if (g.mode == LG_FAULT && xc_one_in(&rng, 4)) {
        // Re-initialises from the configuration the guard already holds.
        xc_dec_line("reinit ", lg_init(&g, &g.cfg, session, now));
      }
      if (!g.armed && xc_one_in(&rng, 3)) {
        const lg_mode mode = xc_one_in(&rng, 2) ? LG_AI : LG_MANUAL;
        // One arm in five asks for 120000 or 120001 ms; the rest 50 to 3049 ms.
        const uint32_t duration = xc_one_in(&rng, 5) ? 120000u + xc_below(&rng, 2u) : 50u + xc_below(&rng, 3000);
        xc_puts("arm ");
        xc_hex(mode, 1);
        xc_field_dec(lg_arm(&g, mode, duration, now));
        xc_nl();
      }
      if (xc_one_in(&rng, 3)) {
        // The transport refuses about one ticket in 30.
        box.take = !xc_one_in(&rng, 30);
        const lamp_ticket_dispatch_status status = lamp_ticket_dispatch_issue(&g, now, send, &box);
        xc_puts("ticket ");
        xc_hex(status, 1);
        xc_nl();
        aiw_ticket t;
        // Answers only tickets the dispatch reports queued and whose captured bytes decode.
        if (status == LAMP_TICKET_DISPATCH_QUEUED && aiw_decode_ticket(box.frame, box.length, &t)) {
          aiw_result r;
          random_answer(&rng, t, g.mode, &r);
          uint8_t frame[AIW_MAX_PACKET_BYTES];
          size_t written = 0;
          bool accepted = false;
          // An answer the encoder refuses goes straight to the guard as a decoded result.
          if (!aiw_encode_result(&r, frame, sizeof frame, &written)) {
            accepted = lg_accept_ai_decoded_result(&g, &r, now);  // as a direct caller would
            xc_puts("direct ");
          } else if (xc_one_in(&rng, 4)) {
            if (xc_one_in(&rng, 2)) {
              frame[xc_below(&rng, static_cast<uint32_t>(written))] ^= 0x04u;
            }
            accepted = lg_accept_ai_packet(&g, frame, written, now);
            xc_puts("packet ");
          } else {
            aiw_message m;
            for (size_t i = 0; i < written; ++i) {
              // Every byte is pushed at the same `now`; only result messages reach the guard, and
              // `accepted` keeps the last one's verdict.
              if (aiw_stream_push_message(&s, frame[i], now, &m) && m.type == AIW_MESSAGE_RESULT) {
                accepted = lg_accept_ai_decoded_result(&g, &m.value.result, now);
              }
            }
            xc_puts("wire ");
          }
          xc_dec(accepted);
          xc_nl();
        }
      }
      if (g.mode == LG_MANUAL && xc_one_in(&rng, 4)) {
        uint8_t levels[LG_MAX_CHANNELS];
        const uint32_t cap = xc_one_in(&rng, 2) ? 255u : 3u;
        for (auto& level : levels) {
          level = static_cast<uint8_t>(xc_below(&rng, cap + 1u));
        }
        // One call in eight gives one channel more than configured.
        const uint16_t count = xc_one_in(&rng, 8) ? static_cast<uint16_t>(g.cfg.channels + 1u) : g.cfg.channels;
        xc_dec_line("manual ", lg_set_manual(&g, levels, count, now));
      }
      if (xc_one_in(&rng, 60)) {
        lg_stop(&g);
        xc_puts("stop\n");
      }
      print_guard(g, now);
    }
    // The stream lives for the whole session, so these counters sum every wire answer in it.
    print_stream(s);
  }
}

}  // namespace

// Both parts use fixed seeds; "end" marks a complete run.
int xc_main() {
  framer_streams();
  guard_sessions();
  xc_puts("end\n");
  return 0;
}
