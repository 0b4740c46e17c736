// Pressure decoding: checks the sensor profile and a five-byte sensor frame
// and turns the sensor's signed 24-bit count into milli-pascals.
#ifndef VACUUM_TARGET_PRESSURE_DECODE_H
#define VACUUM_TARGET_PRESSURE_DECODE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

constexpr uint8_t XP_SENSOR_ADDRESS = 0x58;
constexpr size_t XP_FRAME_BYTES = 5;

// Constant description of the sensor; the range is in pascals.
struct xp_profile {
  uint8_t address;  // 7-bit bus address
  uint16_t revision;
  int32_t min_pa;
  int32_t max_pa;
};

struct xp_reading {
  int32_t raw;           // the sign-extended 24-bit count
  int64_t pressure_mpa;  // milli-pascals
  bool valid;
  bool stale;
};

enum xp_status : uint8_t {
  XP_OK = 0,
  XP_ARGUMENT = 1,  // null output, profile or frame
  XP_PROFILE = 2,   // profile refused
  XP_NO_DATA = 3,   // bus read failed or the frame is not five bytes
  XP_RANGE = 4,     // pressure outside the profile's range
};

// Bytes 0..2 of the frame are a big-endian two's-complement count; a count
// of 2^21 spans max_pa - min_pa. `out` is cleared first and filled only on
// XP_OK.
xp_status xp_decode(const xp_profile* profile, const uint8_t* frame, size_t length, bool bus_read_ok, xp_reading* out);

#endif
