// Dust collector logic cross-check: seeded random pressure frames and
// profiles through the decoder, random read timings through the tracker and
// random inputs, limits and board answers through the fan manager (also
// behind the output lock), every result printed.
#include "tools/models/fan_board_model.h"
#include "tools/xcheck/xc.h"
#include "vacuum_control/fan_manager.h"
#include "vacuum_target/src/pressure_age.h"
#include "vacuum_target/src/pressure_decode.h"
#include "vacuum_target/src/vacuum_output_lock.h"

namespace {

void space() { xc_puts(" "); }

// Prints raw as eight hex digits, the pressure as 16 hex digits (two's complement when negative),
// then valid and stale in decimal.
void print_reading(const xp_reading& r) {
  xc_hex(static_cast<uint32_t>(r.raw), 8);
  xc_field_hex(static_cast<uint64_t>(r.pressure_mpa), 16);
  xc_field_dec(r.valid);
  xc_dec(r.stale);
}

// n must not exceed the table's length; the result is values[random % n].
uint32_t pick(xc_rng* rng, const uint32_t* values, uint32_t n) { return values[xc_next(rng) % n]; }

// Mostly the edges of the accepted profiles, sometimes anything.
int32_t range_bound(xc_rng* rng, bool low) {
  // One call in 16 returns any 32-bit value of either sign. Three in 16 return 0 to 1000000, and
  // the rest return a table entry; both of these are negated for a low bound. 1000001 sits one
  // past 1000000.
  static const uint32_t kLow[] = {0, 1, 500, 1000000, 1000001, 12345};
  static const uint32_t kHigh[] = {0, 1, 500, 1000000, 1000001, 77};
  const uint32_t r = xc_next(rng) & 15u;
  if (r == 0u) {
    return static_cast<int32_t>(xc_next(rng));
  }
  if (r < 4u) {
    const int32_t v = static_cast<int32_t>(xc_next(rng) % 1000001u);
    return low ? -v : v;
  }
  const int32_t v = static_cast<int32_t>(low ? pick(rng, kLow, 6) : pick(rng, kHigh, 6));
  return low ? -v : v;
}

// Counts near the full-scale points, near zero, or anything.
uint32_t count24(xc_rng* rng) {
  static const uint32_t kAnchors[] = {0x000000, 0x100000, 0xF00000, 0x200000, 0xE00000,
                                      0x7FFFFF, 0x800000, 0x004000, 0xFFC000};
  // One call in four returns any 24-bit count. Otherwise an anchor is moved by -4 to +4 and
  // masked, so anchor 0 with delta 0 wraps to 0xFFFFFC.
  const uint32_t r = xc_next(rng) & 3u;
  if (r == 0u) {
    return xc_next(rng) & 0xFFFFFFu;
  }
  const uint32_t delta = xc_next(rng) % 9u;
  return (pick(rng, kAnchors, 9) + delta - 4u) & 0xFFFFFFu;
}

void decode_cases(xc_rng* rng) {
  for (int i = 0; i < 20000; ++i) {
    // Three cases in four replace the default bounds with edge values from range_bound.
    xp_profile p{0x58, 31, -500, 500};
    if ((xc_next(rng) & 3u) != 0u) {
      p.min_pa = range_bound(rng, true);
      p.max_pa = range_bound(rng, false);
    }
    // Twist 0 (1 in 64) takes a random address. Twists 1 to 3 take revisions 31 to 33, twists 4 to
    // 15 take revision 33, and the rest keep 31.
    const uint32_t twist = xc_next(rng) & 63u;
    if (twist == 0u) {
      p.address = static_cast<uint8_t>(xc_next(rng));
    } else if (twist < 4u) {
      p.revision = static_cast<uint16_t>(30u + twist);
    } else if (twist < 16u) {
      p.revision = 33;
    }
    const uint32_t c = count24(rng);
    // Puts the count big-endian in the first three bytes, then two random bytes, with the sixth
    // byte zero. A length of 6 therefore reads that zero.
    uint8_t frame[6] = {static_cast<uint8_t>(c >> 16),      static_cast<uint8_t>(c >> 8),       static_cast<uint8_t>(c),
                        static_cast<uint8_t>(xc_next(rng)), static_cast<uint8_t>(xc_next(rng)), 0};
    // One frame in 32 gets a length from 0 to 6 instead of 5, giving short and long frames.
    const size_t length = (xc_next(rng) & 31u) == 0u ? xc_next(rng) % 7u : 5u;
    const bool bus_ok = (xc_next(rng) & 31u) != 0u;
    xp_reading r;
    const xp_status s = xp_decode(&p, frame, length, bus_ok, &r);
    xc_puts("xp ");
    // Each line carries the bounds as hex, the three count bytes, the status and the reading.
    xc_hex(static_cast<uint32_t>(p.min_pa), 8);
    xc_field_hex(static_cast<uint32_t>(p.max_pa), 8);
    space();
    xc_bytes(frame, 3);
    xc_field_dec(s);
    space();
    print_reading(r);
    xc_nl();
  }
}

void print_tracker(const pv_tracker& t) {
  xc_dec(t.state);
  xc_field_hex(t.started_ms, 8);
  xc_field_hex(t.completed_ms, 8);
  space();
  print_reading(t.reading);
  xc_nl();
}

// One step in 32 is fully random. The rest come from a table that brackets 100 and 1000, the
// tracker's usual timeout and age below, and includes 2^31.
uint32_t step_ms(xc_rng* rng) {
  static const uint32_t kSteps[] = {0, 1, 2, 5, 50, 99, 100, 101, 250, 999, 1000, 1001, 0x80000000u};
  return (xc_next(rng) & 31u) == 0u ? xc_next(rng) : pick(rng, kSteps, 13);
}

void tracker_cases(xc_rng* rng) {
  // Starts 4096 ms below the wrap, so the steps carry the clock across it.
  pv_tracker t{};  // printed before any pv_init: it must not be stack garbage
  uint32_t now = 0xFFFFF000u;
  for (int i = 0; i < 20000; ++i) {
    // op 0 (1 in 64) re-initialises, 1 to 23 begin, 24 to 43 complete and 44 to 63 tick.
    const uint32_t op = xc_next(rng) % 64u;
    now += step_ms(rng);
    if (op == 0u) {
      static const uint32_t kLimits[] = {0, 1, 100, 1000, 0x7FFFFFFFu, 0x80000000u};
      const uint32_t age = (xc_next(rng) & 3u) != 0u ? 1000u : pick(rng, kLimits, 6);
      const uint32_t timeout = (xc_next(rng) & 3u) != 0u ? 100u : pick(rng, kLimits, 6);
      xc_puts("pv init ");
      xc_dec(pv_init(&t, age, timeout));
    } else if (op < 24u) {
      xc_puts("pv begin ");
      pv_begin(&t, now);
    } else if (op < 44u) {
      // The raw field always has its top bit set, so it is negative. The pressure can be any
      // 64-bit value, valid is set three times in four, and stale half the time.
      xp_reading r{static_cast<int32_t>(xc_next(rng) | 0x80000000u),
                   static_cast<int64_t>((static_cast<uint64_t>(xc_next(rng)) << 32) | xc_next(rng)),
                   (xc_next(rng) & 3u) != 0u, (xc_next(rng) & 1u) != 0u};
      xc_puts("pv complete ");
      // One completion in 16 passes a null reading.
      pv_complete(&t, (xc_next(rng) & 15u) == 0u ? nullptr : &r, now);
    } else {
      xc_puts("pv tick ");
      xc_dec(pv_tick(&t, now));
    }
    xc_field_hex(now, 8);
    space();
    print_tracker(t);
  }
}

// Returns -1 one time in 64, else 0; it sets each of the board model's four answers independently.
int answer(xc_rng* rng) { return (xc_next(rng) & 63u) == 0u ? -1 : 0; }

// Mostly `good`, sometimes a value around `limit` or anything.
uint32_t near(xc_rng* rng, uint32_t good, uint32_t limit) {
  const uint32_t r = xc_next(rng) & 31u;
  if (r == 0u) {
    return xc_next(rng);
  }
  return r < 4u ? limit + (xc_next(rng) % 5u) - 2u : good;
}

void print_manager(const vacuum_fan_manager_t& m) {
  xc_puts("= ");
  xc_dec(m.status);
  xc_field_dec(m.fan_power_enabled);
  xc_dec(m.fan_power_command_confirmed);
  xc_dec(m.fan_start_time_valid);
  xc_dec(m.fault_latched);
  xc_field_hex(m.fan_started_at_ms, 8);
  xc_nl();
}

void fan_cases(xc_rng* rng) {
  // The board is static, so the three I/O tables built from it stay valid for every step.
  // broken_io keeps the board and its power setter but leaves its third entry null.
  static model::fan_board_model board;
  const vacuum_fan_io_t board_io = board.io();
  const vacuum_fan_io_t locked_io = board.locked_io();
  const vacuum_fan_io_t broken_io{&board, board_io.set_fan_power, nullptr};
  vacuum_fan_manager_t m;
  vacuum_fan_manager_init(&m, &board_io);
  uint32_t now = 0xFFFF0000u;
  for (int i = 0; i < 20000; ++i) {
    board.power_on = answer(rng);
    board.power_off = answer(rng);
    board.duty = answer(rng);
    board.duty_zero = answer(rng);
    board.clear();
    const uint32_t sel = xc_next(rng) & 63u;
    // One step in 64 uses broken_io, one in 64 null, two in 64 the locked table, and the rest the
    // plain board.
    const vacuum_fan_io_t* io = sel == 0u ? &broken_io : sel == 1u ? nullptr : sel < 4u ? &locked_io : &board_io;
    // Mostly 100 ms per step, with one step in 16 jumping up to 69999 ms. Starting 65536 below the
    // wrap makes early steps cross it.
    now += (xc_next(rng) & 15u) == 0u ? xc_next(rng) % 70000u : 100u;
    // One step in 128 re-initialises with the chosen table and skips the step call.
    if ((xc_next(rng) & 127u) == 0u) {
      xc_puts("fan init ");
      vacuum_fan_manager_init(&m, io);
      xc_puts(board.log);
      space();
      print_manager(m);
      continue;
    }
    // One step in eight perturbs every limit near its default or an edge. The maximum supply
    // voltage is sometimes pushed near the minimum's default, 11000.
    vacuum_fan_limits_t lim{11000, 13000, 2000, 200, 5, 1000};
    if ((xc_next(rng) & 7u) == 0u) {
      lim.min_vbus_mv = near(rng, 11000, 1);
      lim.max_vbus_mv = near(rng, 13000, 11000);
      lim.max_fan_current_ma = near(rng, 2000, 1);
      lim.max_sample_age_ms = near(rng, 200, 1);
      lim.min_tach_edges_100ms = near(rng, 5, 1);
      lim.tach_startup_grace_ms = near(rng, (xc_next(rng) & 1u) != 0u ? 60000u : 300u, 1);
    }
    vacuum_fan_input_t in{};
    in.sample_age_ms = near(rng, 20, 200);
    in.now_ms = now;
    in.vbus_mv = near(rng, 12000, (xc_next(rng) & 1u) != 0u ? 11000u : 13000u);
    in.fan_current_ma = near(rng, 800, 2000);
    // The good tach count is 20 or 0, and 0 falls under the default minimum of 5.
    in.tach_edges_100ms = near(rng, (xc_next(rng) & 1u) != 0u ? 20u : 0u, 5);
    in.control_duty_permille = static_cast<uint16_t>(near(rng, 500, 1000));
    in.measurement_valid = (xc_next(rng) & 63u) != 0u;
    in.fan_profile_valid = (xc_next(rng) & 63u) != 0u;
    in.run_requested = (xc_next(rng) & 7u) != 0u;
    // Values 0, 1 and 2 null the manager, the inputs and the limits respectively, each one step in
    // 256; m is printed regardless.
    const uint32_t missing = xc_next(rng) & 255u;
    xc_puts("fan ");
    xc_hex(now, 8);
    space();
    const vacuum_fan_status_t s = vacuum_fan_manager_step(missing == 0u ? nullptr : &m, missing == 1u ? nullptr : &in,
                                                          missing == 2u ? nullptr : &lim, io);
    xc_puts(board.log);
    xc_field_dec(s);
    space();
    print_manager(m);
  }
}

}  // namespace

// All three phases share one seeded generator in a fixed order.
int xc_main() {
  xc_rng rng{0x5A17C0DEu};
  decode_cases(&rng);
  tracker_cases(&rng);
  fan_cases(&rng);
  xc_puts("end\n");
  return 0;
}
