// The UI wire service bound to a guard, fed session opens and commands (from
// a few session ids, so that they meet), arbitrary message records, and the
// guard's own life between them: configuration under a session, polls with
// fuzzed inputs, stops and time steps.
//
// Checked after every message: an answer is one the wire can carry (the ack
// encoder takes it) and names the message's session and sequence; each open
// and each command counts exactly once and counters only grow; a new session
// opens only while the guard is unarmed and, once it is configured, only
// under its session; the RUNNING flag only on an armed run, within its
// duration; an ack for another session carries nothing but its status; the
// guard's own invariants; repeats, collisions, stale and fresh commands
// follow the session's sequence memory.
#include <string.h>

#include "lamp_control/lamp_ui_wire_service.h"
#include "tools/fuzz/fuzz.h"
#include "tools/fuzz/lamp_guard_checks.h"
#include "tools/models/lamp_guard_config.h"

namespace {

struct harness {
  lg_guard g{};
  lamp_ui_wire_service s{};
  uint32_t now = 0;
  uint32_t last_sequence = 0;
  // The open session's sequence memory as the rules give it: the last fresh
  // command and the status it got.
  struct {
    bool seen;
    uint32_t sequence;
    uint8_t button;
    uint8_t status;
  } fresh{};

  // A command of the open session is a repeat, a collision, stale or fresh.
  void check_sequence(const aiw_ui_command& c, const aiw_ui_ack& ack) {
    const bool duplicate = (ack.flags & AIW_UI_ACK_FLAG_DUPLICATE) != 0u;
    if (fresh.seen && c.sequence == fresh.sequence) {
      if (c.button == fresh.button) {
        FUZZ_CHECK(duplicate && ack.status == fresh.status);
      } else {
        FUZZ_CHECK(!duplicate && ack.status == AIW_UI_ACK_SEQUENCE_COLLISION);
      }
    } else if (fresh.seen && static_cast<int32_t>(c.sequence - fresh.sequence) <= 0) {
      FUZZ_CHECK(!duplicate && ack.status == AIW_UI_ACK_STALE_SEQUENCE);
    } else {
      FUZZ_CHECK(!duplicate && ack.status <= AIW_UI_ACK_INVALID_COMMAND);
      fresh = {true, c.sequence, c.button, ack.status};
    }
  }

  void check_counters(const lamp_ui_wire_service& before, uint32_t opens, uint32_t commands) {
    FUZZ_CHECK(s.session_open_count >= before.session_open_count);
    FUZZ_CHECK(s.rejected_session_count >= before.rejected_session_count);
    FUZZ_CHECK(s.session_open_count - before.session_open_count + s.rejected_session_count -
                   before.rejected_session_count ==
               opens);
    FUZZ_CHECK(s.command_count == before.command_count + commands);
    FUZZ_CHECK(!before.session_open || s.session_open);
  }

  void check_ack(const aiw_ui_ack& ack) {
    uint8_t frame[AIW_MAX_PACKET_BYTES];
    size_t written = 0;
    FUZZ_CHECK(aiw_encode_ui_ack(&ack, frame, sizeof frame, &written));
    if ((ack.flags & AIW_UI_ACK_FLAG_RUNNING) != 0u) {
      FUZZ_CHECK(g.armed && g.mode != LG_FAULT && ack.remaining_ms <= g.run_duration_ms);
    }
  }

  void handle(const aiw_message& m) {
    const lamp_ui_wire_service before = s;
    const lg_guard guard_before = g;
    aiw_ui_ack ack;
    memset(&ack, 0x5A, sizeof ack);
    const bool answered = lamp_ui_wire_service_handle(&s, &m, now, &ack);
    check_guard(g);
    if (m.type == AIW_MESSAGE_UI_SESSION_OPEN) {
      const uint64_t id = m.value.ui_session_open.session_id;
      check_counters(before, id != 0u ? 1u : 0u, 0u);
      FUZZ_CHECK(answered == (id != 0u));
      FUZZ_CHECK(memcmp(&g, &guard_before, sizeof g) == 0);  // an open never touches the guard
      if (!answered) {
        return;
      }
      check_ack(ack);
      FUZZ_CHECK(ack.session_id == id && ack.sequence == 0u);
      const bool reopen = before.session_open && before.dispatcher.session_id == id;
      if (ack.status == AIW_UI_ACK_SESSION_OPENED) {
        FUZZ_CHECK(s.session_open && s.dispatcher.session_id == id);
        FUZZ_CHECK(reopen || (!g.armed && (!g.configured || g.session_id == id)));
        if (reopen) {
          FUZZ_CHECK(memcmp(&s.dispatcher, &before.dispatcher, sizeof s.dispatcher) == 0);
        } else {
          fresh = {};
        }
      } else {
        FUZZ_CHECK(ack.status == AIW_UI_ACK_SESSION_REJECTED && !reopen);
        FUZZ_CHECK(memcmp(&s.dispatcher, &before.dispatcher, sizeof s.dispatcher) == 0);
      }
    } else if (m.type == AIW_MESSAGE_UI_COMMAND) {
      const aiw_ui_command& c = m.value.ui_command;
      check_counters(before, 0u, 1u);
      if (!answered) {
        FUZZ_CHECK(c.session_id == 0u || c.sequence == 0u);
        return;
      }
      check_ack(ack);
      FUZZ_CHECK(ack.session_id == c.session_id && ack.sequence == c.sequence);
      if (!before.session_open || c.session_id != before.dispatcher.session_id) {
        FUZZ_CHECK(ack.status == AIW_UI_ACK_BAD_SESSION && ack.selected_mode == 0u && ack.flags == 0u &&
                   ack.remaining_ms == 0u);
        FUZZ_CHECK(memcmp(&g, &guard_before, sizeof g) == 0);
      } else {
        check_sequence(c, ack);
      }
      if (ack.status != AIW_UI_ACK_ACCEPTED) {
        FUZZ_CHECK(!g.armed || guard_before.armed);  // only an accepted command starts a run
      }
    } else {
      FUZZ_CHECK(!answered);
      check_counters(before, 0u, 0u);
    }
  }
};

// Session ids from a small set, so opens, commands and the guard meet;
// now and then any id.
uint64_t session(fuzz_input& in) {
  const uint8_t b = in.u8();
  return b < 0xF0u ? b % 4u : in.u64();
}

uint32_t sequence(fuzz_input& in, uint32_t last) {
  const uint8_t b = in.u8();
  switch (b >> 6) {
    case 0: return last + static_cast<int8_t>(b << 2) / 4;
    case 1: return b & 0x3Fu;
    case 2: return 0x80000000u + last + (b & 0x3Fu) - 32u;
    default: return in.u32();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  harness h;
  h.now = in.u32();
  FUZZ_CHECK(lamp_ui_wire_service_init(&h.s, &h.g));
  while (in.more()) {
    aiw_message m;
    memset(&m, 0, sizeof m);
    switch (in.u8() % 8u) {
      case 0:
        m.type = AIW_MESSAGE_UI_SESSION_OPEN;
        m.value.ui_session_open.session_id = session(in);
        h.handle(m);
        break;
      case 1:
      case 2:
        m.type = AIW_MESSAGE_UI_COMMAND;
        m.value.ui_command.session_id = session(in);
        m.value.ui_command.sequence = sequence(in, h.last_sequence);
        m.value.ui_command.button = in.u8() % 10u;
        h.last_sequence = m.value.ui_command.sequence;
        h.handle(m);
        break;
      case 3: {  // any record at all
        m.type = static_cast<aiw_message_type>(in.u8() % 6u);
        in.bytes(reinterpret_cast<uint8_t*>(&m.value), sizeof m.value);
        h.handle(m);
        break;
      }
      case 4: {
        lg_config cfg = valid_lg_config(static_cast<uint16_t>(1u + in.u8() % LG_MAX_CHANNELS));
        cfg.max_poll_gap_ms = 1u + in.u8() * 8u;
        cfg.ticket_lifetime_ms = cfg.max_poll_gap_ms;
        (void)lg_init(&h.g, &cfg, session(in), h.now);
        check_guard(h.g);
        break;
      }
      case 5:
        h.now += in.u8() * 16u;
        lg_poll(&h.g, h.now, inputs_from(in.u8()));
        check_guard(h.g);
        break;
      case 6:
        lg_stop(&h.g);
        check_guard(h.g);
        break;
      default: h.now += in.u32(); break;
    }
  }
  return 0;
}
