// The pressure frame decoder on a fuzzed profile (mostly the sensor's own,
// each field perhaps replaced), bus-read flag, frame length and frame bytes.
//
// Checked: a refusal leaves the reading all zero; only a valid profile, a
// good read of five bytes and a count inside the range decode; a decoded
// reading is the sign-extended count and its milli-pascals rounded to
// nearest with halves away from zero, computed here in 128-bit arithmetic;
// the two bytes behind the count never change the result.
#include <string.h>

#include "tools/fuzz/fuzz.h"
#include "vacuum_target/src/pressure_decode.h"

namespace {

using i128 = __int128;

i128 magnitude(i128 v) { return v < 0 ? -v : v; }

bool profile_valid(const xp_profile& p) {
  return p.address == XP_SENSOR_ADDRESS && (p.revision == 31u || p.revision == 33u) && p.min_pa >= -1000000 &&
         p.min_pa <= 0 && p.max_pa >= 0 && p.max_pa <= 1000000 && p.min_pa < p.max_pa;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t change = in.u8();
  xp_profile p{XP_SENSOR_ADDRESS, 31, -500, 500};
  if ((change & 0x01u) != 0u) p.address = in.u8();
  if ((change & 0x02u) != 0u) p.revision = in.u16();
  if ((change & 0x04u) != 0u) p.min_pa = static_cast<int32_t>(in.u32());
  if ((change & 0x08u) != 0u) p.max_pa = static_cast<int32_t>(in.u32());
  if ((change & 0x10u) != 0u) {  // a range near the limits
    p.min_pa = -1000000 + in.u8();
    p.max_pa = 1000000 - in.u8();
  }
  const bool bus_ok = (change & 0x20u) == 0u;
  const size_t length = (change & 0x40u) != 0u ? in.u8() % 8u : XP_FRAME_BYTES;
  uint8_t frame[8];
  in.bytes(frame, sizeof frame);

  xp_reading r;
  memset(&r, 0x5A, sizeof r);
  const xp_status st = xp_decode(&p, frame, length, bus_ok, &r);
  if (st != XP_OK) {
    FUZZ_CHECK(r.raw == 0 && r.pressure_mpa == 0 && !r.valid && !r.stale);
  }
  if (!profile_valid(p)) {
    FUZZ_CHECK(st == XP_PROFILE);
    return 0;
  }
  if (!bus_ok || length != XP_FRAME_BYTES) {
    FUZZ_CHECK(st == XP_NO_DATA);
    return 0;
  }
  int32_t count = (frame[0] << 16) | (frame[1] << 8) | frame[2];
  if (count >= 0x800000) {
    count -= 0x1000000;
  }
  const i128 x = i128{p.max_pa - int64_t{p.min_pa}} * count;
  const i128 full = i128{1} << 21;
  if (x < p.min_pa * full || x > p.max_pa * full) {
    FUZZ_CHECK(st == XP_RANGE);
    return 0;
  }
  FUZZ_CHECK(st == XP_OK && r.valid && !r.stale && r.raw == count);
  // |y| / 2^21 rounded half away from zero: |p| * 2^21 lies in
  // (|y| - 2^20, |y| + 2^20], with the sign of y.
  const i128 y = x * 1000;
  const i128 got = r.pressure_mpa;
  FUZZ_CHECK(got == 0 || (got < 0) == (y < 0));
  const i128 scaled = magnitude(got) * full;
  FUZZ_CHECK(scaled > magnitude(y) - full / 2 && scaled <= magnitude(y) + full / 2);
  FUZZ_CHECK(got >= i128{p.min_pa} * 1000 && got <= i128{p.max_pa} * 1000);

  frame[3] = static_cast<uint8_t>(~frame[3]);
  frame[4] = static_cast<uint8_t>(frame[4] + 0x55u);
  xp_reading again;
  FUZZ_CHECK(xp_decode(&p, frame, length, bus_ok, &again) == XP_OK);
  FUZZ_CHECK(again.raw == r.raw && again.pressure_mpa == r.pressure_mpa);
  return 0;
}
