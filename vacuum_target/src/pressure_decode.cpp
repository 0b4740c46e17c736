#include "vacuum_target/src/pressure_decode.h"

static_assert(sizeof(xp_status) == 1, "one-byte status");

namespace {

constexpr int32_t kRangeLimitPa = 1000000;
constexpr int kFullScaleShift = 21;  // 2^21 counts span the profile's range
constexpr int64_t kHalfCount = int64_t{1} << (kFullScaleShift - 1);

bool profile_valid(const xp_profile& p) {
  return p.address == XP_SENSOR_ADDRESS && (p.revision == 31u || p.revision == 33u) && p.min_pa >= -kRangeLimitPa &&
         p.max_pa >= 0 && p.max_pa <= kRangeLimitPa && p.min_pa <= 0 && p.min_pa < p.max_pa;
}

// Left shifts of negative values are undefined before C++20; multiply.
constexpr int64_t scaled(int64_t pa) { return pa * (int64_t{1} << kFullScaleShift); }

}  // namespace

xp_status xp_decode(const xp_profile* profile, const uint8_t* frame, size_t length, bool bus_read_ok, xp_reading* out) {
  if (out == nullptr) {
    return XP_ARGUMENT;
  }
  *out = xp_reading{};
  if (profile == nullptr || frame == nullptr) {
    return XP_ARGUMENT;
  }
  if (!profile_valid(*profile)) {
    return XP_PROFILE;
  }
  if (!bus_read_ok || length != XP_FRAME_BYTES) {
    return XP_NO_DATA;
  }
  int32_t count = static_cast<int32_t>((uint32_t{frame[0]} << 16) | (uint32_t{frame[1]} << 8) | frame[2]);
  if ((count & 0x800000) != 0) {
    count -= 0x1000000;
  }
  // The widest profile's bounds times 2^21 do not fit 32 bits.
  const int64_t x = (int64_t{profile->max_pa} - profile->min_pa) * count;
  if (x < scaled(profile->min_pa) || x > scaled(profile->max_pa)) {
    return XP_RANGE;
  }
  // Round halves away from zero on the magnitude: an arithmetic shift of a
  // negative value would round its halves towards plus infinity instead.
  const int64_t y = x * 1000;
  const int64_t magnitude = ((y < 0 ? -y : y) + kHalfCount) >> kFullScaleShift;
  out->raw = count;
  out->pressure_mpa = y < 0 ? -magnitude : magnitude;
  out->valid = true;
  out->stale = false;
  return XP_OK;
}
