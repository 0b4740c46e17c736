// DRV8316 cross-check: every SPI word, then seeded configurations and polls
// against a simulated device with injected faults, each printed with the
// report and a digest of every callback the driver made.
#include "drill_driver/drv8316.h"
#include "tools/models/drv8316_model.h"
#include "tools/xcheck/xc.h"

namespace {

using device = model::drv8316_model;

// Mostly no fault, sometimes one at a random word of the run; a read-back
// fault on one of the programmed registers now and then.
int maybe_at(xc_rng* rng) { return (xc_next(rng) & 3u) == 0u ? static_cast<int>(xc_next(rng) % 24u) : device::kNever; }

void randomise(xc_rng* rng, device* d) {
  static const uint8_t kProgrammed[] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0C};
  d->fail_at = maybe_at(rng);
  d->header_at = maybe_at(rng);
  d->header_bits = static_cast<uint8_t>(1u << (xc_next(rng) & 7u));
  d->power_on_reset_at = maybe_at(rng);
  d->readback_reg = (xc_next(rng) & 3u) == 0u ? kProgrammed[xc_next(rng) % sizeof kProgrammed] : device::kNever;
  d->readback_value = static_cast<uint8_t>(xc_next(rng));
  for (auto& s : d->status_bits) {
    s = (xc_next(rng) & 15u) == 0u ? static_cast<uint8_t>(1u << (xc_next(rng) & 7u)) : 0u;
  }
  d->status_npor = (xc_next(rng) & 31u) != 0u;
  d->transfers = 0;
}

void print_run(const char* what, drv8316_result res, const device& d, const drv8316_report& r) {
  xc_puts(what);
  xc_field_hex(res, 2);
  xc_puts(" n=");
  xc_dec(static_cast<uint32_t>(d.transfers));
  xc_puts(" calls=");
  xc_hex(d.hash(), 8);
  xc_puts(" report=");
  xc_bytes(r.status, sizeof r.status);
  xc_field_hex(r.last_header, 2);
  xc_hex(r.last_address, 2);
  xc_hex(r.configured ? 1u : 0u, 1);
  xc_nl();
}

}  // namespace

int xc_main() {
  for (unsigned address = 0; address <= 64u; ++address) {
    for (unsigned read = 0; read < 2u; ++read) {
      xc_digest words;
      for (unsigned data = 0; data < 256u; ++data) {
        uint16_t word = 0xFFFFu;
        const bool ok = drv8316_frame(read != 0u, static_cast<uint8_t>(address), static_cast<uint8_t>(data), &word);
        words.add(ok ? word : 0xDEAD0000u);
      }
      uint16_t first = 0;
      xc_puts("frame ");
      xc_hex(address, 2);
      xc_hex(read, 1);
      xc_puts(drv8316_frame(read != 0u, static_cast<uint8_t>(address), 0x5Au, &first) ? " ok " : " no ");
      xc_hex(first, 4);
      xc_field_hex(words.h, 8);
      xc_nl();
    }
  }

  xc_rng rng{0x0D0C8316u};
  for (int i = 0; i < 4000; ++i) {
    device d{};
    d.npor = (xc_next(&rng) & 3u) == 0u;
    randomise(&rng, &d);
    drv8316_hal hal = d.hal();
    switch (xc_next(&rng) % 32u) {  // now and then a table with a callback missing
      case 0: hal.transfer16 = nullptr; break;
      case 1: hal.set_off = nullptr; break;
      case 2: hal.set_awake = nullptr; break;
      case 3: hal.delay_us = nullptr; break;
      default: break;
    }
    drv8316_report r{};
    print_run("configure", drv8316_configure_off(&hal, &r), d, r);
    for (int p = 0; p < 3; ++p) {
      randomise(&rng, &d);
      d.clear_log();
      print_run("poll", drv8316_poll_faults(&hal, &r), d, r);
    }
  }
  xc_puts("end\n");
  return 0;
}
