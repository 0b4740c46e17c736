// Speed supervisor cross-check: seeded runs over configurations drawn
// toward the ends of every limit, with random targets, inputs, gaps and
// calls, printing each output and the record's loop state.
#include "drill_driver/speed_supervisor.h"
#include "tools/xcheck/xc.h"

namespace {

// Either end of [lo, hi], just inside it, just outside it, or anywhere.
uint32_t pick(xc_rng* rng, uint32_t lo, uint32_t hi) {
  switch (xc_next(rng) % 8u) {
    case 0: return lo;
    case 1: return hi;
    case 2: return lo + 1u;
    case 3: return hi - 1u;
    case 4: return (xc_next(rng) & 31u) == 0u ? hi + 1u : hi;
    default: return lo + xc_next(rng) % (hi - lo + 1u);
  }
}

void random_config(xc_rng* rng, ds_config* c) {
  c->max_rpm = pick(rng, 1, DS_LISTING_MAX_RPM);
  c->current_limit_ma = pick(rng, 1, DS_MAX_CURRENT_LIMIT_MA);
  c->feedback_max_age_ms = pick(rng, 1, 40);
  c->max_service_gap_ms = pick(rng, 1, DS_MAX_SERVICE_GAP_MS);
  c->ramp_rpm_per_s = pick(rng, 1, 100000000u);
  c->zero_speed_rpm = xc_next(rng) % (c->max_rpm / 8u + 1u);
  c->zero_speed_dwell_ms = pick(rng, 1, 200);
  c->kp_q16_ma_per_rpm = (xc_next(rng) & 3u) == 0u ? 0xFFFFFFFFu : 1u + (xc_next(rng) >> 8);
  c->ki_q16_ma_per_rpm_s = (xc_next(rng) & 3u) == 0u ? 0xFFFFFFFFu : xc_next(rng) >> (xc_next(rng) & 31u);
}

int32_t random_rpm(xc_rng* rng, uint32_t max_rpm) {
  const uint32_t r = xc_next(rng);
  switch (r % 16u) {
    case 0: return INT32_MIN;
    case 1: return static_cast<int32_t>(max_rpm + 1u);
    case 2: return 0;
    case 3: return -static_cast<int32_t>(max_rpm);
    default: {
      const int32_t v = static_cast<int32_t>((r >> 4) % (max_rpm + 1u));
      return (r & 0x80000000u) != 0u ? -v : v;
    }
  }
}

void random_inputs(xc_rng* rng, const ds_config& c, uint32_t now, int32_t measured, ds_inputs* in) {
  const uint32_t bad = xc_next(rng);
  const bool faulty = (bad & 31u) == 0u;
  const unsigned which = (bad >> 5) % 10u;
  in->power_ok = !(faulty && which == 0u);
  in->driver_ready = !(faulty && which == 1u);
  in->observer_locked = !(faulty && which == 2u);
  in->current_calibrated = !(faulty && which == 3u);
  in->hardware_fault = faulty && which == 4u;
  in->overcurrent_fault = faulty && which == 5u;
  in->handpiece_sensor_ok = !(faulty && which == 6u);
  in->handpiece_parked = faulty && which == 7u;
  in->regen_permitted = (bad & 0x4000u) != 0u;
  in->measured_rpm = measured;
  in->measured_at_ms = now - (faulty && which == 8u ? c.feedback_max_age_ms + 1u : bad % (c.feedback_max_age_ms + 1u));
}

void print(const ds_supervisor& s, const ds_output& o) {
  xc_hex(o.state, 1);
  xc_hex(o.fault, 1);
  xc_hex(o.run_enable ? 1u : 0u, 1);
  xc_hex(o.beginner_mode ? 1u : 0u, 1);
  xc_field_hex(o.active_speed_limit_rpm, 8);
  xc_field_hex(static_cast<uint32_t>(o.ramped_target_rpm), 8);
  xc_field_hex(static_cast<uint32_t>(o.q_current_ref_ma), 8);
  xc_puts(" | ");
  xc_hex(static_cast<uint8_t>(s.direction), 2);
  xc_hex(s.zero_timer_active ? 1u : 0u, 1);
  xc_field_hex(s.last_service_ms, 8);
  xc_field_hex(s.zero_since_ms, 8);
  xc_field_hex(s.ramp_remainder, 3);
  xc_field_hex(static_cast<uint32_t>(s.target_rpm), 8);
  xc_field_hex(static_cast<uint64_t>(s.integral_q16_ma), 16);
  xc_nl();
}

}  // namespace

int xc_main() {
  xc_rng rng{0x5D5D0102u};
  ds_supervisor s;
  for (int run = 0; run < 300; ++run) {
    ds_config c{};
    random_config(&rng, &c);
    uint32_t now = xc_next(&rng);
    xc_puts("init ");
    xc_hex(ds_init(&s, &c, now) ? 1u : 0u, 1);
    xc_field_hex(ds_set_beginner_mode(&s, (xc_next(&rng) & 1u) != 0u) ? 1u : 0u, 1);
    xc_nl();
    // The motor follows the ramped target loosely.
    int32_t measured = 0;
    int32_t target = random_rpm(&rng, c.max_rpm);
    for (int i = 0; i < 150; ++i) {
      const uint32_t r = xc_next(&rng);
      if ((r & 15u) == 0u) {
        target = random_rpm(&rng, c.max_rpm);
      }
      // Mostly within the service gap, sometimes at it, now and then beyond.
      const uint32_t gap = c.max_service_gap_ms;
      now += (r & 0xF000u) == 0u ? ((r & 0x40u) != 0u ? gap : gap + 1u) : (r >> 8) % (gap + 1u);
      ds_inputs in{};
      random_inputs(&rng, c, now, measured, &in);
      ds_output o{};
      switch ((r >> 4) & 3u) {
        case 0:
          xc_puts((r & 0x100u) != 0u ? "clear " : "start ");
          xc_hex((r & 0x100u) != 0u ? ds_clear_fault(&s, now, &in) : ds_start(&s, target, now, &in), 1);
          xc_puts(" ");
          o = ds_update(&s, target, now, &in);
          break;
        case 1:
          if ((r & 0x700u) == 0u) {
            ds_stop(&s);
            xc_puts("stop ");
          }
          o = ds_update(&s, target, now, (r & 0x1F00u) == 0x100u ? nullptr : &in);
          break;
        default: o = ds_update(&s, target, now, &in); break;
      }
      xc_puts("u ");
      print(s, o);
      // Speed moves a random part of the way to the setpoint.
      const int64_t step = (int64_t{o.ramped_target_rpm} - measured) * static_cast<int64_t>(xc_next(&rng) % 5u) / 4;
      measured = static_cast<int32_t>(measured + step);
      if ((xc_next(&rng) & 63u) == 0u) {
        measured = random_rpm(&rng, c.max_rpm);
      }
    }
  }
  const ds_output n = ds_update(nullptr, 0, 0, nullptr);
  xc_hex(n.state, 1);
  xc_hex(n.fault, 1);
  xc_puts("\nend\n");
  return 0;
}
