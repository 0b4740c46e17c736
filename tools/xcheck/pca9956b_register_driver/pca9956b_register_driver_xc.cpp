// PCA9956B register driver and bank monitor cross-check over the chip model.
// Seeded driver runs: random banks of one to seven chips (bad addresses now
// and then), random pin levels and force-off answers, NACKs at random
// transactions, profiles of right and wrong lengths and PWM bursts to random
// chips; every result, the driver's flags, a hash of the event log and of
// every chip's registers printed. Then seeded bank monitor runs: random
// error flags and MODE2 bytes, clocks that step 0 to 3 ms per poll with an
// occasional slow or failed read or a changed MODE2; every poll's flags and
// every published result printed.
#include "lamp_control/pca9956b_bank_monitor.h"
#include "lamp_control/pca9956b_register_driver.h"
#include "tools/models/pca9956b_model.h"
#include "tools/xcheck/xc.h"

namespace {

model::pca9956b_bus g_bus;

uint32_t fnv(uint32_t h, uint8_t byte) { return (h ^ byte) * 16777619u; }

uint32_t register_hash() {
  uint32_t h = 2166136261u;
  for (size_t k = 0; k < g_bus.chip_count; ++k) {
    for (uint8_t r : g_bus.chips[k].regs) {
      h = fnv(h, r);
    }
  }
  return h;
}

void print_driver(const char* what, bool result, const pca9956b_driver& d) {
  xc_puts(what);
  xc_field_dec(result);
  xc_field_dec(d.chip_count);
  xc_dec(d.initialized);
  xc_dec(d.current_profile_loaded);
  xc_dec(d.fault_latched);
  xc_dec(pca9956b_is_ready(&d));
  xc_puts(" e");
  xc_dec(static_cast<uint32_t>(g_bus.log.count));
  xc_field_hex(g_bus.log.hash(), 8);
  xc_field_hex(register_hash(), 8);
  xc_nl();
  g_bus.log.clear();
}

void driver_session(xc_rng* rng) {
  static const uint8_t kPool[] = {0x15, 0x19, 0x65, 0x08, 0x77, 0x20, 0x07, 0x78};
  uint8_t addresses[7];
  const size_t count = xc_one_in(rng, 10) ? xc_below(rng, 8) : 1u + xc_below(rng, 6);
  for (size_t k = 0; k < count; ++k) {
    addresses[k] = xc_one_in(rng, 12) ? kPool[xc_below(rng, 8)] : static_cast<uint8_t>(0x30u + k);
  }
  g_bus.reset(addresses, count < 6u ? count : 6u);
  g_bus.oe_n_high = !xc_one_in(rng, 6);
  g_bus.rail_disabled = !xc_one_in(rng, 6);
  g_bus.force_off_fails = xc_one_in(rng, 6);
  g_bus.force_off_leaves_oe_low = xc_one_in(rng, 6);
  g_bus.nack_at = xc_one_in(rng, 3) ? 1u + xc_below(rng, 120) : 0u;
  const pca9956b_io io = g_bus.io();
  pca9956b_driver d;
  print_driver("init", pca9956b_init(&d, &io, addresses, count), d);
  uint8_t values[6 * 24];
  for (uint8_t& v : values) {
    v = static_cast<uint8_t>(xc_next(rng));
  }
  for (uint32_t step = 0; step < 12u; ++step) {
    if (xc_one_in(rng, 6)) {
      g_bus.oe_n_high = !xc_one_in(rng, 4);
      g_bus.rail_disabled = !xc_one_in(rng, 3);
    }
    if (d.fault_latched && xc_one_in(rng, 2)) {
      g_bus.oe_n_high = true;
      g_bus.rail_disabled = true;
      print_driver("reinit", pca9956b_init(&d, &io, addresses, count), d);
    } else if (xc_one_in(rng, 4) || (!d.current_profile_loaded && !xc_one_in(rng, 3))) {
      const size_t length = xc_one_in(rng, 4) ? xc_below(rng, 6 * 24 + 1) : 24u * d.chip_count;
      print_driver("profile", pca9956b_apply_current_profile(&d, values, length), d);
    } else {
      const uint8_t chip = static_cast<uint8_t>(xc_below(rng, 7));
      print_driver("pwm", pca9956b_write_chip_pwm(&d, chip, &values[24u * xc_below(rng, 6)]), d);
    }
  }
}

struct bank_board {
  uint32_t t;
  uint32_t reads;
  uint32_t slow_read;  // this read (1-based) takes `slow_ms`
  uint32_t slow_ms;
  uint32_t change_at;  // after this read, chip 0's MODE2 changes
};
bank_board g_board;

uint32_t bank_now(void*) { return g_board.t; }

bool bank_read(void* ctx, uint8_t address, uint8_t reg, uint8_t* value) {
  const bool ok = model::pca9956b_bus::read_register(ctx == nullptr ? nullptr : &g_bus, address, reg, value);
  ++g_board.reads;
  if (g_board.reads == g_board.slow_read) {
    g_board.t += g_board.slow_ms;
  }
  if (g_board.reads == g_board.change_at) {
    g_bus.chips[0].regs[0x01] ^= 0x40u;
  }
  return ok;
}

void print_snapshot(const pca_bank_snapshot& s) {
  xc_puts("  result ");
  xc_hex(s.first_read_ms, 8);
  xc_field_hex(s.completed_ms, 8);
  xc_nl();
  for (const pca_fault_snapshot& c : s.chip) {
    xc_puts("  chip ");
    xc_hex(c.short_mask, 6);
    xc_field_hex(c.open_mask, 6);
    xc_field_hex(c.invalid_code_mask, 6);
    xc_field_hex(c.requested_mask, 6);
    xc_field_hex(c.eligible_mask, 6);
    xc_field_hex(c.first_read_ms, 8);
    xc_field_hex(c.completed_ms, 8);
    xc_field_dec(c.sequence);
    xc_field_hex(c.mode2_before, 2);
    xc_hex(c.mode2_after, 2);
    xc_field_dec(c.overtemperature);
    xc_dec(c.global_error);
    xc_dec(c.summary_mismatch);
    xc_dec(c.coverage_complete);
    xc_nl();
  }
}

void bank_session(xc_rng* rng) {
  static const uint8_t kAddresses[3] = {0x15, 0x19, 0x65};
  g_bus.reset(kAddresses, 3);
  for (auto& chip : g_bus.chips) {
    chip.regs[0x01] = static_cast<uint8_t>(0x05u | (xc_one_in(rng, 4) ? 0x40u : 0u) | (xc_one_in(rng, 8) ? 0x80u : 0u));
    for (uint8_t r = 0x41; r <= 0x46; ++r) {
      chip.regs[r] = xc_one_in(rng, 3) ? static_cast<uint8_t>(xc_next(rng)) : 0u;
    }
  }
  g_bus.nack_at = xc_one_in(rng, 5) ? 1u + xc_below(rng, 60) : 0u;
  g_board = bank_board{xc_next(rng), 0, 0, 0, 0};
  if (xc_one_in(rng, 4)) {
    g_board.slow_read = 1u + xc_below(rng, 50);
    g_board.slow_ms = 4u + xc_below(rng, 4);
  }
  g_board.change_at = xc_one_in(rng, 6) ? 1u + xc_below(rng, 50) : 0u;
  const uint32_t max_step = xc_below(rng, 4);
  uint32_t eligible[3] = {xc_next(rng) & 0xFFFFFFu, xc_next(rng) & 0xFFFFFFu, xc_next(rng) & 0x1FFFu};
  if (xc_one_in(rng, 10)) {
    eligible[2] |= 0x2000u;
  }
  pca_bank bank;
  const bool ok = pca_bank_init(&bank, &g_bus, bank_read, bank_now, eligible);
  xc_dec_line("bank ", ok);
  for (uint32_t p = 0; p < 60u; ++p) {
    g_board.t += xc_below(rng, max_step + 1u);
    pca_bank_poll(&bank);
    xc_dec(bank.reads);
    xc_field_dec(bank.bound);
    xc_dec(bank.failed);
    xc_dec(bank.valid);
    xc_nl();
    pca_bank_snapshot s;
    if (pca_bank_get(&bank, &s)) {
      print_snapshot(s);
    }
  }
  g_bus.log.clear();
}

}  // namespace

int xc_main() {
  xc_rng rng{0x9956Bu};
  for (uint32_t s = 0; s < 80u; ++s) {
    driver_session(&rng);
  }
  for (uint32_t s = 0; s < 60u; ++s) {
    bank_session(&rng);
  }
  return 0;
}
