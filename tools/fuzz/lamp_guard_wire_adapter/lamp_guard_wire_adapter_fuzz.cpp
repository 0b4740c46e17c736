// The guard's accept road: a configured, armed guard with tickets dispatched
// the way the lamp sends them, offered result frames (raw bytes, optionally
// resealed with a good CRC, or answers to the pending ticket with fuzzed
// changes) and decoded results, between polls with fuzzed inputs and time
// steps.
//
// Checked after every step: the guard's own invariants; a refused result
// leaves the output dark; the output is lit only with exactly the levels of
// the last accepted result, in an AI run, and no later than the ticket
// lifetime after that result's ticket was issued; an accepted result
// answered the newest ticket of the session with its calibration and
// channel count; a queued ticket frame is the guard's newest ticket; the
// ticket counter and the last source frame only grow.
#include <string.h>

#include <vector>

#include "lamp_control/lamp_guard_wire_adapter.h"
#include "lamp_control/lamp_ticket_dispatch.h"
#include "tools/fuzz/fuzz.h"
#include "tools/fuzz/lamp_guard_checks.h"
#include "tools/models/lamp_guard_config.h"

namespace {

struct harness {
  lg_guard g{};
  uint32_t now = 0;
  std::vector<uint8_t> sent;  // the last ticket frame dispatched
  bool hook_takes = true;
  uint8_t accepted_levels[LG_MAX_CHANNELS] = {};
  bool accepted_lit = false;  // the last accepted result lit an AI run
  uint32_t last_counter = 0;
  uint64_t last_source = 0;

  static bool send(void* context, const uint8_t* packet, size_t length) {
    auto* self = static_cast<harness*>(context);
    self->sent.assign(packet, packet + length);
    return self->hook_takes;
  }

  // After every step that ran the guard's service.
  void check(bool serviced) {
    check_guard(g);
    FUZZ_CHECK(g.ticket_counter >= last_counter);
    FUZZ_CHECK(!g.source_frame_seen || g.last_source_frame_seq >= last_source);
    last_counter = g.ticket_counter;
    last_source = g.last_source_frame_seq;
    if (g.output_enable) {
      FUZZ_CHECK(accepted_lit && g.mode == LG_AI && g.frame_active);
      FUZZ_CHECK(memcmp(g.pwm, accepted_levels, sizeof g.pwm) == 0);
      FUZZ_CHECK(!serviced || now - g.frame_issued_ms < g.cfg.ticket_lifetime_ms);
    }
  }

  // One result offered by `offer`, `r` as decoded (null when the frame does
  // not decode); the outcome is checked against the guard as it stood
  // before.
  template <typename Offer>
  void offer_result(const aiw_result* r, Offer offer) {
    const lg_guard before = g;
    const bool ok = offer();
    if (!ok) {
      FUZZ_CHECK(!g.output_enable);
      accepted_lit = false;
      check(true);
      return;
    }
    FUZZ_CHECK(r != nullptr);
    FUZZ_CHECK(before.pending_ticket && !g.pending_ticket);
    FUZZ_CHECK(r->session_id == g.session_id && r->ticket_id == before.ticket_counter);
    FUZZ_CHECK(r->calibration_id == g.cfg.calibration_id && r->channels == g.cfg.channels);
    FUZZ_CHECK(g.frame_issued_ms == before.ticket_issued_ms);
    FUZZ_CHECK(g.hand_present == ((r->status_flags & AIW_RESULT_FLAG_HAND_PRESENT) != 0u));
    if (g.mode == LG_MANUAL) {
      for (uint16_t i = 0; i < r->channels; ++i) {
        FUZZ_CHECK(r->pwm[i] == 0u);  // a manual run takes only a dark confirmation
      }
      FUZZ_CHECK(memcmp(g.pwm, before.pwm, sizeof g.pwm) == 0);
    } else {
      FUZZ_CHECK(g.mode == LG_AI);
      if (g.hand_present) {
        FUZZ_CHECK(memcmp(g.pwm, r->pwm, r->channels) == 0);
      }
    }
    accepted_lit = g.output_enable;
    if (accepted_lit) {
      memcpy(accepted_levels, g.pwm, sizeof accepted_levels);
    }
    check(true);
  }

  // A result answering the last dispatched ticket, each field perhaps
  // changed as the input says.
  aiw_result answer(fuzz_input& in) {
    aiw_ticket t{};
    (void)aiw_decode_ticket(sent.data(), sent.size(), &t);
    aiw_result r{};
    const uint8_t change = in.u8();
    r.session_id = (change & 0x01u) != 0u ? in.u64() : t.session_id;
    r.ticket_id = (change & 0x02u) != 0u ? t.ticket_id + static_cast<int8_t>(in.u8()) : t.ticket_id;
    r.calibration_id = (change & 0x04u) != 0u ? in.u32() : t.calibration_id;
    r.channels = (change & 0x08u) != 0u ? static_cast<uint16_t>(in.u8()) : t.channels;
    r.capture_baseline_seq = t.min_source_frame_seq - 1u + static_cast<int8_t>(in.u8());
    r.source_frame_seq = t.min_source_frame_seq + static_cast<int8_t>(in.u8());
    r.status_flags = (change & 0x10u) != 0u ? in.u8() : AIW_RESULT_FLAG_HAND_PRESENT;
    const uint8_t fill = in.u8();
    for (uint16_t i = 0; i < LG_MAX_CHANNELS; ++i) {
      r.pwm[i] = (change & 0x20u) != 0u ? in.u8() : fill;
    }
    return r;
  }
};

void offer_packet(harness& h, std::vector<uint8_t> f, bool reseal) {
  if (reseal && f.size() >= AIW_CRC_BYTES) {
    const uint16_t crc = aiw_crc16_ccitt_false(f.data(), f.size() - AIW_CRC_BYTES);
    f[f.size() - 2] = static_cast<uint8_t>(crc);
    f[f.size() - 1] = static_cast<uint8_t>(crc >> 8);
  }
  f.reserve(1);
  aiw_result r;
  const bool decodes = aiw_decode_result(f.data(), f.size(), &r);
  h.offer_result(decodes ? &r : nullptr, [&] { return lg_accept_ai_packet(&h.g, f.data(), f.size(), h.now); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  harness h;
  h.now = in.u32();
  const uint16_t channels = static_cast<uint16_t>(1u + in.u8() % LG_MAX_CHANNELS);
  lg_config cfg = valid_lg_config(channels, 1u + in.u8() * 40u, 1u + in.u8());
  // A budget from the least that takes every channel at full down to the
  // fixed power alone, so the budget test refuses results too.
  cfg.input_budget_mw =
      cfg.fixed_input_mw + 1u + (cfg.input_budget_mw - cfg.fixed_input_mw - 1u) * (255u - in.u8()) / 255u;
  cfg.ticket_lifetime_ms = 20u + in.u8() * 4u;
  cfg.max_poll_gap_ms = cfg.ticket_lifetime_ms;
  FUZZ_CHECK(lg_init(&h.g, &cfg, 1u + in.u8(), h.now));
  lg_poll(&h.g, h.now, inputs_from(0));
  FUZZ_CHECK(lg_arm(&h.g, (in.u8() & 1u) != 0u ? LG_MANUAL : LG_AI, LG_AI_MAX_RUN_MS, h.now));
  h.check(true);

  while (in.more()) {
    switch (in.u8() % 8u) {
      case 0:
        h.now += in.u8();
        lg_poll(&h.g, h.now, inputs_from(in.u8()));
        h.check(true);
        break;
      case 1: {
        h.hook_takes = (in.u8() & 0x0Fu) != 0u;
        const lamp_ticket_dispatch_status st = lamp_ticket_dispatch_issue(&h.g, h.now, harness::send, &h);
        FUZZ_CHECK(st != LAMP_TICKET_DISPATCH_INVALID_ARGUMENT);
        if (st == LAMP_TICKET_DISPATCH_SEND_FAILED) {
          FUZZ_CHECK(!h.g.armed && !h.g.pending_ticket);
        }
        if (st == LAMP_TICKET_DISPATCH_QUEUED) {  // the guard's newest ticket, framed
          aiw_ticket t;
          FUZZ_CHECK(aiw_decode_ticket(h.sent.data(), h.sent.size(), &t));
          FUZZ_CHECK(h.g.pending_ticket && t.ticket_id == h.g.ticket_counter && t.session_id == h.g.session_id);
          FUZZ_CHECK(t.calibration_id == cfg.calibration_id && t.channels == cfg.channels);
          FUZZ_CHECK(t.min_source_frame_seq == h.g.ticket_min_source_frame_seq &&
                     t.min_source_frame_seq == (h.g.source_frame_seen ? h.g.last_source_frame_seq + 1u : 1u));
        }
        h.check(true);
        break;
      }
      case 2: {  // raw frame bytes
        const uint8_t n = in.u8();
        std::vector<uint8_t> f(n);
        in.bytes(f.data(), n);
        offer_packet(h, f, (n & 1u) != 0u);
        break;
      }
      case 3: {  // an answer to the pending ticket, encoded when valid
        const aiw_result r = h.answer(in);
        uint8_t frame[AIW_MAX_PACKET_BYTES];
        size_t length = 0;
        if (aiw_encode_result(&r, frame, sizeof frame, &length)) {
          offer_packet(h, std::vector<uint8_t>(frame, frame + length), false);
        } else {
          h.offer_result(&r, [&] { return lg_accept_ai_decoded_result(&h.g, &r, h.now); });
        }
        break;
      }
      case 4: {  // a decoded result as the framer hands it over
        const aiw_result r = h.answer(in);
        h.offer_result(&r, [&] { return lg_accept_ai_decoded_result(&h.g, &r, h.now); });
        break;
      }
      case 5:
        lg_stop(&h.g);
        h.check(false);
        break;
      case 6:
        (void)lg_arm(&h.g, static_cast<lg_mode>(in.u8() % 4u), in.u32() % (LG_MANUAL_MAX_RUN_MS + 2u), h.now);
        h.check(true);
        break;
      default:
        h.now += in.u32() % (4u * cfg.ticket_lifetime_ms);
        h.check(false);
        break;
    }
  }
  return 0;
}
