// Drill UI and click decoder cross-check: seeded runs of the click decoder
// alone (both keys and a bad source, times around the millisecond wrap),
// then of the UI over random ticks, releases, requests and interlock
// inputs, printing every result and the UI's state.
#include "drill_target/include/drill_ui.h"
#include "tools/models/speed_supervisor_config.h"
#include "tools/xcheck/xc.h"

namespace {

// Prints each channel of the decoder in turn: its last time as eight hex digits, its count as one
// hex digit, then its pending flag as 0 or 1.
void print_clicks(const dc_decoder& d) {
  for (const dc_channel& c : d.channel) {
    xc_field_hex(c.last_ms, 8);
    xc_hex(c.count, 1);
    xc_hex(c.pending ? 1u : 0u, 1);
  }
}

// Runs 200 independent decoders, each with its own random window and 60 events, printing init's
// result and every event's result and channel state.
void click_runs(xc_rng* rng) {
  for (int run = 0; run < 200; ++run) {
    dc_decoder d;
    const uint32_t r = xc_next(rng);
    // One run in eight (low three bits of r zero) gets a window of 99, 100 or 101; the rest get
    // 100 to 1000. For example r = 0x18 gives 24 & 7 = 0, then (24 >> 3) % 3 = 0, so 99.
    const uint32_t window = (r & 7u) == 0u ? 99u + (r >> 3) % 3u : 100u + (r >> 3) % 901u;
    // Starts up to 4095 ms below the 32-bit maximum, so the unsigned additions below soon wrap the
    // clock round to small values.
    uint32_t now = 0xFFFFFFFFu - (xc_next(rng) & 0xFFFu);
    xc_puts("init ");
    xc_hex(dclick_init(&d, window) ? 1u : 0u, 1);
    xc_nl();
    for (int i = 0; i < 60; ++i) {
      const uint32_t e = xc_next(rng);
      // Steps around the window, sometimes exactly on it.
      now += (e & 3u) == 0u ? window : (e >> 2) % (window + window / 2u + 1u);
      // About one event in five, when (e >> 16) % 5 is 4, uses source 2; the rest take 0 or 1 from
      // bit 16 of e.
      const dc_source source = static_cast<dc_source>((e >> 16) % 5u == 4u ? 2u : (e >> 16) & 1u);
      if ((e & 0x100u) != 0u) {
        xc_puts("r ");
        xc_hex(dclick_release(&d, source, now) ? 1u : 0u, 1);
      } else {
        xc_puts("p ");
        xc_hex(dclick_poll(&d, source, now), 1);
      }
      // One event in 64 (bits 24 to 29 all zero) cancels after its release or poll, so the line
      // printed next shows the channels just after the cancel.
      if ((e & 0x3F000000u) == 0u) {
        dclick_cancel(&d);
        xc_puts(" cancel");
      }
      print_clicks(d);
      xc_nl();
    }
  }
}

// Starts from good_ds_inputs and, one call in 64, breaks exactly one of nine interlocks. It always
// stamps the measured speed and the current time.
void random_inputs(xc_rng* rng, uint32_t now, int32_t measured, ds_inputs* in) {
  *in = good_ds_inputs();
  const uint32_t bad = xc_next(rng);
  if ((bad & 63u) == 0u) {
    switch ((bad >> 4) % 9u) {
      case 0: in->power_ok = false; break;
      case 1: in->driver_ready = false; break;
      case 2: in->observer_locked = false; break;
      case 3: in->current_calibrated = false; break;
      case 4: in->hardware_fault = true; break;
      case 5: in->overcurrent_fault = true; break;
      case 6: in->handpiece_sensor_ok = false; break;
      case 7: in->handpiece_parked = true; break;
      default: in->regen_permitted = false; break;
    }
  }
  in->measured_rpm = measured;
  in->measured_at_ms = now;
}

// Signed values are cast to 32 bits, so negative targets and currents print as two's-complement
// hex.
void print(const dui_state& ui, const dui_output& o) {
  const ds_output& s = o.supervisor_output;
  xc_hex(s.state, 1);
  xc_hex(s.fault, 1);
  xc_hex(s.run_enable ? 1u : 0u, 1);
  xc_hex(s.beginner_mode ? 1u : 0u, 1);
  xc_field_hex(s.active_speed_limit_rpm, 5);
  xc_field_hex(static_cast<uint32_t>(s.ramped_target_rpm), 8);
  xc_field_hex(static_cast<uint32_t>(s.q_current_ref_ma), 8);
  xc_field_hex(o.main_command, 1);
  xc_hex(o.handpiece_command, 1);
  xc_hex(o.accepted ? 1u : 0u, 1);
  xc_hex(o.rejected ? 1u : 0u, 1);
  xc_puts(" | ");
  xc_hex(ui.target_rpm, 5);
  xc_hex(static_cast<uint8_t>(ui.direction), 2);
  print_clicks(ui.clicks);
  xc_nl();
}

void ui_runs(xc_rng* rng) {
  // One state is reused for all 100 runs, so each dui_init starts from whatever the previous run
  // left.
  dui_state ui;
  for (int run = 0; run < 100; ++run) {
    ds_config c = valid_ds_config();
    const uint32_t r = xc_next(rng);
    c.max_rpm = (r & 3u) == 0u ? 20000u : DS_LISTING_MAX_RPM;
    // Takes the top 20 bits of r, so the gain ranges from 0 to 0xFFFFF.
    c.ki_q16_ma_per_rpm_s = r >> 12;
    c.ramp_rpm_per_s = 1000u + (r >> 8) % 200000u;
    // One run in 16 (bits 4 to 7 zero) gets 1001; otherwise 100 to 299. For example r = 0x140
    // gives 100 + 5 % 200 = 105.
    const uint32_t window = (r & 0xF0u) == 0u ? 1001u : 100u + (r >> 6) % 200u;
    uint32_t now = xc_next(rng);
    xc_puts("ui ");
    // One run in eight (bits 8 to 10 zero) passes no configuration.
    xc_hex(dui_init(&ui, (r & 0x700u) == 0u ? nullptr : &c, window, now) ? 1u : 0u, 1);
    xc_nl();
    int32_t measured = 0;
    for (int i = 0; i < 200; ++i) {
      const uint32_t e = xc_next(rng);
      // Mostly well inside the service gap, now and then just beyond it.
      now += (e & 0xFFu) == 0u ? c.max_service_gap_ms + 1u : (e >> 8) % 40u;
      const uint32_t pick = (e >> 16) & 63u;
      // Values 0 to 39 of pick give no releases, 40 to 61 give pick % 4, and 62 and 63 give 6 and
      // 4.
      const uint32_t releases = pick < 40u ? 0u : pick < 62u ? pick % 4u : 4u + pick % 3u;
      const uint32_t rpm = (e & 0x1000000u) != 0u ? 60000u : (e >> 6) % 40000u;
      ds_inputs in;
      // Called on every tick, even when null is passed below, so each tick draws the same amount
      // from the generator.
      random_inputs(rng, now, measured, &in);
      // Bits 25 to 30 all zero pass null inputs, one tick in 64.
      const bool null_inputs = (e & 0x7E000000u) == 0u;
      const dui_output o =
          dui_tick(&ui, now, releases, rpm, null_inputs ? nullptr : &in, (e & 0x80000000u) == 0u || (e & 1u) != 0u);
      // The stop follows the tick, so the printed output predates the stop while the printed UI
      // state follows it.
      if ((e & 0x3Fu) == 1u) {
        dui_stop(&ui);
        xc_puts("stop ");
      }
      print(ui, o);
      // The motor follows the ramped target loosely.
      measured += (o.supervisor_output.ramped_target_rpm - measured) / 2;
    }
  }
}

}  // namespace

// A fixed seed and one shared generator, so the click runs determine the numbers the UI runs
// receive.
int xc_main() {
  xc_rng rng{0xD1C0117Eu};
  click_runs(&rng);
  ui_runs(&rng);
  xc_puts("end\n");
  return 0;
}
