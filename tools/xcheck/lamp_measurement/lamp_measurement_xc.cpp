// Lamp measurement cross-check: seeded frames (codes, calibrations and
// supplies near every limit, time stamps across the tick's wrap) through the
// measurement and the bench record, and every code through the NTC table;
// every status, field and word printed. The 64-bit products and divisions
// run in the Cortex-M0+ run-time routines on the target.
#include "lamp_target/include/lamp_bench_capture.h"
#include "lamp_target/include/lamp_measurement.h"
#include "lamp_target/include/lamp_ntc.h"
#include "tools/xcheck/xc.h"

namespace {

uint32_t pick(xc_rng* rng, const uint32_t* values, uint32_t n) { return values[xc_next(rng) % n]; }

// A code at one of the measurement's edges, or anything up to 13 bits.
uint16_t code(xc_rng* rng) {
  static const uint32_t kEdges[] = {0, 1, 16, 17, 620, 621, 2048, 3474, 3475, 4078, 4079, 4094, 4095, 4096};
  return static_cast<uint16_t>((xc_next(rng) & 1u) != 0u ? pick(rng, kEdges, 14) : xc_next(rng) % 4097u);
}

uint16_t calibration(xc_rng* rng) {
  static const uint32_t kEdges[] = {0, 999, 1000, 1431, 1432, 1650, 1654, 2000, 2001};
  return static_cast<uint16_t>((xc_next(rng) & 1u) != 0u ? pick(rng, kEdges, 9) : 900u + xc_next(rng) % 1201u);
}

// VREFINT codes that put the supply near 2.7 V, 3.3 V or 3.6 V for `cal`.
uint16_t vrefint(xc_rng* rng, uint16_t cal) {
  static const uint32_t kSupplyMv[] = {2700, 3300, 3600};
  if ((xc_next(rng) & 3u) == 0u) {
    return code(rng);
  }
  const uint32_t target = pick(rng, kSupplyMv, 3);
  const uint32_t at = cal * 3000u / target;
  return static_cast<uint16_t>(at + xc_next(rng) % 5u - 2u);
}

void measurement_cases(xc_rng* rng) {
  for (int i = 0; i < 4000; ++i) {
    const uint16_t cal = calibration(rng);
    const uint32_t now = (xc_next(rng) & 7u) == 0u ? xc_next(rng) % 40u : xc_next(rng);
    const uint32_t first = now - xc_next(rng) % 24u;
    const lamp_adc_frame f{code(rng),
                           code(rng),
                           code(rng),
                           vrefint(rng, cal),
                           first,
                           first + xc_next(rng) % 24u,
                           (xc_next(rng) & 15u) == 0u ? 0u : xc_next(rng)};
    lamp_measurement m{};
    const lamp_measurement_status status = lamp_measurement_from_frame(&f, cal, now, &m);
    xc_dec(status);
    const uint32_t* fields = &m.estimated_vdda_uv;
    for (int k = 0; k < 8; ++k) {
      xc_field_hex(fields[k], 8);
    }
    // One draw per line: argument order is unspecified.
    const bool with_frame = (xc_next(rng) & 7u) != 0u;
    const uint32_t available = xc_next(rng) & 0xFu;
    const uint32_t bits = xc_next(rng) & 0x3Fu;
    lamp_bench_capture c;
    lamp_bench_capture_make(with_frame ? &f : nullptr, cal, now, available, bits, &c);
    xc_puts(" |");
    const uint32_t* words = &c.version;
    for (int k = 0; k < 20; ++k) {
      xc_field_hex(words[k], 8);
    }
    xc_nl();
  }
}

void ntc_cases() {
  for (uint32_t raw = 0; raw <= 4096u; ++raw) {
    int32_t t = 0x5A5A5A5A;
    const bool ok = lamp_ntc_candidate_temperature(static_cast<uint16_t>(raw), &t);
    xc_dec(ok);
    xc_hex(static_cast<uint32_t>(t), 8);
    xc_puts((raw & 7u) == 7u ? "\n" : " ");
  }
  xc_nl();
}

}  // namespace

int xc_main() {
  xc_rng rng{0x4C4D4541u};
  measurement_cases(&rng);
  ntc_cases();
  return 0;
}
