// Lamp programs and UI cross-check: the recipe and button tables in full,
// then a seeded stream of session opens, commands, guard set-ups and polls
// through the UI wire service, every answer encoded and printed with the
// guard's run.
#include "lamp_control/ai_wire.h"
#include "lamp_control/lamp_guard.h"
#include "lamp_control/lamp_program.h"
#include "lamp_control/lamp_ui_policy.h"
#include "lamp_control/lamp_ui_wire_service.h"
#include "tools/models/lamp_guard_config.h"
#include "tools/xcheck/xc.h"

namespace {

constexpr uint8_t kModes = 5;    // the four modes and one out of range
constexpr uint8_t kRecipes = 8;  // the six recipes, LP_RECIPE_COUNT and one beyond
constexpr uint8_t kButtons = 10;

void print_tables() {
  for (uint8_t m = 0; m < kModes; ++m) {
    const lg_mode mode = static_cast<lg_mode>(m);
    for (uint8_t r = 0; r < kRecipes; ++r) {
      const lp_recipe recipe = static_cast<lp_recipe>(r);
      uint32_t duration = 0;
      lg_mode resolved = LG_OFF;
      uint32_t one_touch = 0;
      xc_puts("recipe ");
      xc_hex(m, 2);
      xc_hex(r, 2);
      xc_puts(lp_resolve_duration(mode, recipe, &duration) ? " ok " : " no ");
      xc_hex(duration, 8);
      xc_puts(lp_resolve_one_touch_mode(mode, recipe, &resolved, &one_touch) ? " ok " : " no ");
      xc_hex(resolved, 2);
      xc_hex(one_touch, 8);
      xc_nl();
    }
    for (uint8_t b = 0; b < kButtons; ++b) {
      lamp_ui_command c{LUI_COMMAND_NONE, LG_OFF, LP_RECIPE_COUNT, 0};
      xc_puts("button ");
      xc_hex(m, 2);
      xc_hex(b, 2);
      xc_puts(lamp_ui_resolve_button(mode, static_cast<lamp_ui_button>(b), &c) ? " ok " : " no ");
      xc_hex(c.kind, 2);
      xc_hex(c.mode, 2);
      xc_hex(c.recipe, 2);
      xc_hex(c.duration_ms, 8);
      xc_nl();
    }
  }
}

void configure(lg_guard* guard, uint64_t session, uint32_t max_run_ms, uint32_t now) {
  lg_config cfg = valid_lg_config(1);
  cfg.max_run_ms = max_run_ms;
  lg_init(guard, &cfg, session, now);
}

// Sequences mostly near the last one, so that duplicates, collisions, stale
// numbers and the wrap all come up; sometimes anywhere.
uint32_t next_sequence(xc_rng* rng, uint32_t last) {
  const uint32_t pick = xc_next(rng) & 15u;
  if (pick == 0u) {
    return xc_next(rng);
  }
  if (pick == 1u) {
    return last + 0x7FFFFFFFu + (xc_next(rng) & 3u);
  }
  return last + (xc_next(rng) % 6u) - 2u;
}

void print_state(const lamp_ui_wire_service& s, const lg_guard& g, uint32_t now) {
  xc_puts(" | ");
  xc_hex(g.mode, 2);
  xc_hex(g.armed ? 1u : 0u, 2);
  xc_hex(lg_remaining_ms(&g, now), 8);
  xc_field_hex(s.session_open ? 1u : 0u, 2);
  xc_hex(s.dispatcher.session_id, 16);
  xc_hex(s.dispatcher.last_sequence, 8);
  xc_hex(s.dispatcher.last_button, 2);
  xc_hex(s.dispatcher.selected_mode, 2);
  xc_field_hex(s.session_open_count, 8);
  xc_hex(s.rejected_session_count, 8);
  xc_hex(s.command_count, 8);
  xc_nl();
}

}  // namespace

int xc_main() {
  print_tables();

  lg_guard guard{};
  lamp_ui_wire_service service;
  if (!lamp_ui_wire_service_init(&service, &guard)) {
    return 1;
  }
  xc_rng rng{0x2468ACE1u};
  uint32_t now = 0xFFFF0000u;  // the clock wraps during the run
  for (int i = 0; i < 6000; ++i) {
    now += xc_next(&rng) % 3000u;
    const uint32_t pick = xc_next(&rng) & 31u;
    if (pick == 0u) {
      xc_puts("guard ");
      const uint32_t session = xc_next(&rng) & 3u;
      if (session == 0u) {
        guard = lg_guard{};
      } else {
        configure(&guard, session, (xc_next(&rng) & 1u) != 0u ? 60000u : 120000u, now);
      }
      xc_hex(session, 2);
    } else {
      // Keep the guard polled; now and then an interlock drops.
      const bool interlocks = (xc_next(&rng) & 63u) != 0u;
      lg_poll(&guard, now, lg_inputs{interlocks, true, true, true, true});
      aiw_message m{};
      if (pick < 6u) {
        m.type = AIW_MESSAGE_UI_SESSION_OPEN;
        m.value.ui_session_open.session_id = xc_next(&rng) & 3u;
      } else {
        m.type = AIW_MESSAGE_UI_COMMAND;
        m.value.ui_command.session_id =
            (xc_next(&rng) & 7u) == 0u ? (xc_next(&rng) & 3u) : service.dispatcher.session_id;
        m.value.ui_command.sequence = next_sequence(&rng, service.dispatcher.last_sequence);
        m.value.ui_command.button = static_cast<uint8_t>(xc_next(&rng) % kButtons);
      }
      aiw_ui_ack ack{};
      const bool answered = lamp_ui_wire_service_handle(&service, &m, now, &ack);
      uint8_t frame[AIW_MAX_PACKET_BYTES];
      size_t written = 0;
      const bool encoded = answered && aiw_encode_ui_ack(&ack, frame, sizeof frame, &written);
      if (answered && !encoded) {
        return 2;  // every answer must be one the wire can carry
      }
      xc_puts(m.type == AIW_MESSAGE_UI_SESSION_OPEN ? "open " : "command ");
      xc_puts(answered ? "ok " : "no ");
      xc_bytes(frame, written);
    }
    print_state(service, guard, now);
  }
  xc_puts("end\n");
  return 0;
}
