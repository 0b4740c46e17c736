// IS31FL3236A backend, driver and output adapter cross-check: seeded runs of
// the backend over the chip model in both layouts, with random guard states
// and frames (a 62nd channel now and then), faults injected at random
// transactions (NACK, supply and permit changes, a stuck SDB, a failing rail
// or pin command), recoveries in old and new sessions, and direct group
// updates. Every step prints its result, the backend's and adapter's flags,
// the event log's length and hash, the lit outputs and the invariant's count.
#include "lamp_control/is31fl3236a.h"
#include "lamp_control/is31fl3236a_lamp_backend.h"
#include "lamp_control/lamp_output_adapter.h"
#include "tools/models/is31fl3236a_model.h"
#include "tools/xcheck/xc.h"

namespace {

// Two-chip sessions use the first two addresses and four-chip sessions use all four.
constexpr uint8_t kAddresses[4] = {0x3C, 0x3D, 0x3E, 0x3F};

model::is31fl3236a_bus g_bus;
// Adds each session's bus violations and sets the exit status.
uint32_t g_violations;  // over every session
is31fl3236a_lamp_backend g_backend;
lg_guard g_guard;

// Prints the backend flags, then four flags for each of driver_count drivers, then the adapter
// flags and fault session, then the bus log's count and hash, the lit outputs and the violation
// count.
void print_step(const char* what, uint32_t result) {
  const is31fl3236a_lamp_backend& b = g_backend;
  const lg_output& o = b.output;
  xc_puts(what);
  xc_field_dec(result);
  xc_puts(" b");
  xc_dec(b.initialized);
  xc_dec(b.driver_group_initialized);
  xc_dec(b.frame_staged);
  xc_dec(b.led_power_requested);
  xc_dec(b.write_blocks_received);
  xc_puts(" d");
  for (uint8_t k = 0; k < b.driver_count; ++k) {
    const is31fl3236a_driver& d = b.drivers[k];
    xc_dec(d.initialized);
    xc_dec(d.frame_loaded);
    xc_dec(d.outputs_enabled);
    xc_dec(d.fault_latched);
  }
  xc_puts(" o");
  xc_dec(o.fault_latched);
  xc_dec(o.oe_n_high);
  xc_dec(o.power_requested);
  xc_dec(o.waiting_for_power);
  xc_dec(o.pwm_written);
  xc_dec(o.session_bound);
  xc_field_hex(o.fault_session_id, 2);
  xc_puts(" e");
  xc_dec(static_cast<uint32_t>(g_bus.log.count));
  xc_field_hex(g_bus.log.hash(), 8);
  xc_puts(" lit ");
  xc_dec(static_cast<uint32_t>(g_bus.lit_count()));
  xc_dec_line(" v", g_bus.violations);
}

void inject(xc_rng* rng) {
  // Clears the one-shot NACK and supply/permit change on every call, so only the case chosen now
  // arms one. Cases 2 to 4 leave the other faults as they were.
  g_bus.nack_at = 0;
  g_bus.change_after = 0;
  switch (xc_below(rng, 10)) {
    // Arms a NACK 1 to 12 transactions ahead of the bus's count.
    case 0: g_bus.nack_at = g_bus.transactions + 1u + xc_below(rng, 12); break;
    case 1:
      g_bus.change_after = g_bus.transactions + 1u + xc_below(rng, 12);
      g_bus.supply_after = !xc_one_in(rng, 3);
      g_bus.permit_after = !xc_one_in(rng, 3);
      break;
    case 2: g_bus.sdb = static_cast<model::sdb_fault>(xc_below(rng, 3)); break;
    case 3: g_bus.rail_ok = !g_bus.rail_ok; break;
    case 4:
      g_bus.set_sdb_fails = xc_one_in(rng, 2);
      g_bus.force_off_fails = xc_one_in(rng, 3);
      g_bus.power_request_fails = xc_one_in(rng, 3);
      break;
    // Five of the ten cases restore every persistent fault to its healthy value.
    default:  // healthy
      g_bus.sdb = model::sdb_fault::none;
      g_bus.set_sdb_fails = false;
      g_bus.force_off_fails = false;
      g_bus.power_request_fails = false;
      g_bus.supply_valid = true;
      g_bus.permit_active = true;
      g_bus.rail_ok = true;
      break;
  }
}

// Most flags hold most of the time. The mode is 1 or 2, except one call in eight where it is
// anything from 0 to 3.
void random_guard(xc_rng* rng, uint16_t channels) {
  lg_guard& g = g_guard;
  g.configured = !xc_one_in(rng, 20);
  g.armed = !xc_one_in(rng, 6);
  g.output_enable = !xc_one_in(rng, 8);
  g.mode = static_cast<lg_mode>(xc_one_in(rng, 8) ? xc_below(rng, 4) : 1u + xc_below(rng, 2));
  g.hand_present = !xc_one_in(rng, 8);
  g.inputs = {!xc_one_in(rng, 30), !xc_one_in(rng, 30), !xc_one_in(rng, 30), !xc_one_in(rng, 30), true};
  // One call in ten claims one channel more than the layout has; half of those leave that extra
  // channel dark.
  g.cfg.channels = xc_one_in(rng, 10) ? static_cast<uint16_t>(channels + 1u) : channels;
  for (uint16_t c = 0; c < LG_MAX_CHANNELS; ++c) {
    g.pwm[c] = c < g.cfg.channels && !xc_one_in(rng, 4) ? static_cast<uint8_t>(xc_next(rng)) : 0u;
  }
  if (g.cfg.channels > channels && xc_one_in(rng, 2)) {
    g.pwm[channels] = 0;  // the extra channel dark
  }
}

// Each session resets the bus to two or four chips (61 or 122 channels), builds a profile of
// values 0 to 7, and one time in 16 sets one entry to 8.
void session(xc_rng* rng, uint32_t index) {
  const bool large = xc_one_in(rng, 2);
  const uint16_t channels = large ? 122u : 61u;
  const size_t chips = large ? 4u : 2u;
  g_bus.reset(kAddresses, chips);
  uint8_t profile[LG_MAX_CHANNELS];
  for (uint8_t& p : profile) {
    p = static_cast<uint8_t>(xc_below(rng, 8));
  }
  if (xc_one_in(rng, 16)) {
    profile[xc_below(rng, channels)] = 8;
  }
  if (xc_one_in(rng, 8)) {
    inject(rng);
  }
  const is31fl3236a_io io = g_bus.io();
  xc_puts("session ");
  xc_dec(index);
  xc_puts(large ? " 122" : " 61");
  xc_nl();
  const auto frequency = static_cast<is31fl3236a_pwm_frequency>(xc_below(rng, 2));
  const uint32_t timeout = 1u + xc_below(rng, 30);
  // The channel count is passed twice, once for the layout and once as the profile's length.
  const bool ok = is31fl3236a_lamp_backend_init(&g_backend, &io, kAddresses, chips, channels, profile, channels,
                                                frequency, model::is31fl3236a_bus::request_power,
                                                model::is31fl3236a_bus::power_good, &g_bus, timeout);
  print_step("init", ok);
  // The guard is cleared after init and gets session 1, 2 or 3.
  g_guard = lg_guard{};
  g_guard.session_id = 1u + xc_below(rng, 3);
  uint32_t now = xc_next(rng);
  for (uint32_t step = 0; step < 40u; ++step) {
    // Cleared every step, so the printed log count and hash cover that step alone.
    g_bus.log.clear();
    now += xc_below(rng, 12);
    if (xc_one_in(rng, 8)) {
      inject(rng);
    }
    const uint32_t what = xc_below(rng, 16);
    // Recovers on what == 0, or one time in three while the adapter has latched a fault. The idle
    // guard is disarmed and off, and it keeps the session or takes the next one.
    if (what == 0u || (g_backend.output.fault_latched && xc_one_in(rng, 3))) {
      lg_guard idle = g_guard;
      idle.armed = false;
      idle.mode = LG_OFF;
      idle.session_id = xc_one_in(rng, 2) ? g_guard.session_id : g_guard.session_id + 1u;
      const bool recovered = is31fl3236a_lamp_backend_recover(&g_backend, &idle);
      if (recovered) {
        // The guard adopts the new session only when recovery succeeds, so later syncs carry it.
        g_guard.session_id = idle.session_id;
      }
      print_step("recover", recovered);
    } else if (what == 1u && g_backend.driver_group_initialized) {
      // The driver's own group update, beside the backend's path.
      uint8_t rows[IS31FL3236A_MAX_GROUP_CHIPS][IS31FL3236A_CHANNELS];
      // Control values are 0 to 7, with 8 one time in 50. Every chip row of the group is filled
      // whatever driver_count is.
      uint8_t control[IS31FL3236A_MAX_GROUP_CHIPS][IS31FL3236A_CHANNELS];
      for (size_t k = 0; k < IS31FL3236A_MAX_GROUP_CHIPS; ++k) {
        for (size_t i = 0; i < IS31FL3236A_CHANNELS; ++i) {
          rows[k][i] = static_cast<uint8_t>(xc_next(rng));
          control[k][i] = static_cast<uint8_t>(xc_one_in(rng, 50) ? 8u : xc_below(rng, 8));
        }
      }
      print_step("update", is31fl3236a_update_group(g_backend.drivers, g_backend.driver_count, rows, control));
    } else {
      random_guard(rng, channels);
      print_step("sync", is31fl3236a_lamp_backend_sync(&g_backend, &g_guard, now));
    }
    // Reports that the bus log overflowed during this step.
    if (g_bus.log.overflow) {
      xc_puts("log overflow\n");
    }
  }
  g_violations += g_bus.violations;
}

}  // namespace

// Runs 60 sessions and exits 1 if any session counted a violation.
int xc_main() {
  xc_rng rng{0x1F3236Au};
  for (uint32_t s = 0; s < 60u; ++s) {
    session(&rng, s);
  }
  return g_violations == 0u ? 0 : 1;
}
