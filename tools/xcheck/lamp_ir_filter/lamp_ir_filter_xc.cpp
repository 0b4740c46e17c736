// Infrared filter cross-check: seeded sample streams (gaps of 0 to 8 ms
// around the 5 ms limit, runs of high, low and unusable samples, times across
// the tick's wrap) through the filter, each verdict and the filter's state
// printed.
#include "lamp_target/include/lamp_ir_filter.h"
#include "tools/xcheck/xc.h"

int xc_main() {
  xc_rng rng{0x49524649u};
  for (int stream = 0; stream < 200; ++stream) {
    lamp_ir_filter f{};
    uint32_t now = (stream & 1) != 0 ? 0xFFFFFF00u + xc_next(&rng) % 256u : xc_next(&rng);
    bool high = true;
    for (int i = 0; i < 120; ++i) {
      const uint32_t r = xc_next(&rng);
      now += (r & 15u) == 0u ? 6u + r % 3u : r % 6u;
      if ((r & 0x1F0u) == 0u) {
        high = !high;
      }
      const bool available = (r & 0x3E00u) != 0u;
      const bool hand = lamp_ir_filter_update(&f, available, high, now);
      xc_dec(hand);
      if ((i & 31) == 31) {
        xc_field_dec(f.high_seen);
        xc_dec(f.sample_seen);
        xc_field_hex(f.high_since_ms, 8);
        xc_field_hex(f.last_ms, 8);
        xc_nl();
      }
    }
    xc_nl();
  }
  return 0;
}
