// DRV8316 cross-check: every SPI word, then seeded configurations and polls
// against a simulated device with injected faults, each printed with the
// report and a digest of every callback the driver made.
#include "drill_driver/drv8316.h"
#include "tools/xcheck/xc.h"

namespace {

// FNV-1a over the callbacks in order.
struct digest {
  uint32_t h = 0x811C9DC5u;
  void add(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      h = (h ^ ((v >> (8 * i)) & 0xFFu)) * 0x01000193u;
    }
  }
};

struct device {
  digest calls;
  uint8_t regs[64];
  bool npor;
  uint8_t status_bits[3];
  uint32_t transfers;
  uint32_t fail_at;
  uint32_t header_at;
  uint8_t header_bits;
  uint32_t reset_at;
  uint32_t readback_at;
  uint8_t readback_value;
};

device& dev(void* ctx) { return *static_cast<device*>(ctx); }

bool transfer(void* ctx, uint16_t tx, uint16_t* rx) {
  device& d = dev(ctx);
  d.calls.add(0x10000u | tx);
  const uint32_t index = d.transfers++;
  if (index == d.fail_at) {
    return false;
  }
  if (index == d.reset_at) {
    d.npor = false;
  }
  const unsigned address = (tx >> 9) & 0x3Fu;
  uint8_t data = 0;
  if ((tx & 0x8000u) == 0u) {
    d.regs[address] = static_cast<uint8_t>(tx);
    if (address == 0x04u && (tx & 1u) != 0u) {
      d.npor = true;
      d.regs[address] &= 0xFEu;
    }
  } else if (address < 3u) {
    data = static_cast<uint8_t>(d.status_bits[address] | (address == 0u && d.npor ? 0x08u : 0u));
  } else {
    data = d.regs[address];
  }
  if (index == d.readback_at) {
    data = d.readback_value;
  }
  uint8_t header = d.npor ? 0x08u : 0u;
  if (index == d.header_at) {
    header = static_cast<uint8_t>(header | d.header_bits);
  }
  *rx = static_cast<uint16_t>((header << 8) | data);
  return true;
}

void set_off(void* ctx, bool off) { dev(ctx).calls.add(0x20000u | (off ? 1u : 0u)); }
void set_awake(void* ctx, bool awake) { dev(ctx).calls.add(0x30000u | (awake ? 1u : 0u)); }
void delay_us(void* ctx, uint32_t us) { dev(ctx).calls.add(0x40000u + us); }

// Mostly no fault, sometimes one at a random word of the run.
uint32_t maybe(xc_rng* rng) { return (xc_next(rng) & 3u) == 0u ? xc_next(rng) % 24u : 0xFFFFFFFFu; }

void randomise(xc_rng* rng, device* d) {
  d->fail_at = maybe(rng);
  d->header_at = maybe(rng);
  d->header_bits = static_cast<uint8_t>(1u << (xc_next(rng) & 7u));
  d->reset_at = maybe(rng);
  d->readback_at = maybe(rng);
  d->readback_value = static_cast<uint8_t>(xc_next(rng));
  for (auto& s : d->status_bits) {
    s = (xc_next(rng) & 15u) == 0u ? static_cast<uint8_t>(1u << (xc_next(rng) & 7u)) : 0u;
  }
  d->transfers = 0;
}

void print_run(const char* what, drv8316_result res, const device& d, const drv8316_report& r) {
  xc_puts(what);
  xc_puts(" ");
  xc_hex(res, 2);
  xc_puts(" n=");
  xc_dec(d.transfers);
  xc_puts(" calls=");
  xc_hex(d.calls.h, 8);
  xc_puts(" report=");
  xc_bytes(r.status, sizeof r.status);
  xc_puts(" ");
  xc_hex(r.last_header, 2);
  xc_hex(r.last_address, 2);
  xc_hex(r.configured ? 1u : 0u, 1);
  xc_nl();
}

}  // namespace

int xc_main() {
  for (unsigned address = 0; address <= 64u; ++address) {
    for (unsigned read = 0; read < 2u; ++read) {
      digest words;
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
      xc_puts(" ");
      xc_hex(words.h, 8);
      xc_nl();
    }
  }

  xc_rng rng{0x0D0C8316u};
  for (int i = 0; i < 4000; ++i) {
    device d{};
    d.npor = (xc_next(&rng) & 3u) == 0u;
    randomise(&rng, &d);
    drv8316_hal hal{&d, transfer, set_off, set_awake, delay_us};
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
      d.calls = digest{};
      print_run("poll", drv8316_poll_faults(&hal, &r), d, r);
    }
  }
  xc_puts("end\n");
  return 0;
}
