/*
 * Checks xp_decode against fixed vectors. The decoder turns a five-byte frame into a signed 24-bit
 * count and a pressure in mPa, scaled by the profile's span. It first refuses bad arguments, then
 * a bad profile, then a failed bus read or a wrong length, and only then range-checks the scaled
 * pressure against the profile bounds. After a refusal the output is expected back cleared with
 * valid false, and every call here expects stale false.
 */
#include <gtest/gtest.h>

#include "vacuum_target/src/pressure_decode.h"

namespace {

// Span of 1000 Pa, so the count 2^20 maps to 500000 mPa: 1000 * 1048576 * 1000 / 2^21.
constexpr xp_profile kProfile{0x58, 31, -500, 500};
// Revision 33 with the widest bounds the profile check accepts. A 2e6 Pa span times 1000 times
// 2^20 counts is about 2.1e15, well beyond 32 bits.
constexpr xp_profile kWidest{0x58, 33, -1000000, 1000000};

// One decode case: the profile, the three count bytes, and the expected status, raw count and
// pressure.
struct Vector {
  xp_profile profile;
  uint8_t b0, b1, b2;
  xp_status status;
  int32_t raw;
  int64_t mpa;
};

// mPa = (max - min) * count * 1000 / 2^21, halves away from zero.
const Vector kVectors[] = {
    {kProfile, 0x10, 0x00, 0x00, XP_OK, 1048576, 500000},
    {kProfile, 0xF0, 0x00, 0x00, XP_OK, -1048576, -500000},
    {kProfile, 0x08, 0x00, 0x00, XP_OK, 524288, 250000},
    {kProfile, 0x10, 0x00, 0x01, XP_RANGE, 0, 0},
    {kProfile, 0xEF, 0xFF, 0xFF, XP_RANGE, 0, 0},
    {kProfile, 0x7F, 0xFF, 0xFF, XP_RANGE, 0, 0},
    {kProfile, 0x80, 0x00, 0x00, XP_RANGE, 0, 0},
    {kProfile, 0x00, 0x00, 0x00, XP_OK, 0, 0},
    {kProfile, 0x00, 0x00, 0x01, XP_OK, 1, 0},
    {kProfile, 0x00, 0x00, 0x02, XP_OK, 2, 1},
    {kProfile, 0x00, 0x00, 0x03, XP_OK, 3, 1},
    {kProfile, 0xFF, 0xFF, 0xFF, XP_OK, -1, 0},
    {kProfile, 0xFF, 0xFF, 0xFE, XP_OK, -2, -1},
    {kProfile, 0xFF, 0xFF, 0xFD, XP_OK, -3, -1},
    // Exact halves: 16384 counts are 7812.5 mPa.
    {kProfile, 0x00, 0x40, 0x00, XP_OK, 16384, 7813},
    {kProfile, 0xFF, 0xC0, 0x00, XP_OK, -16384, -7813},
    {kProfile, 0x00, 0xC0, 0x00, XP_OK, 49152, 23438},  // 23437.5
    {kProfile, 0xFF, 0x40, 0x00, XP_OK, -49152, -23438},
    // The widest range: bounds of +-1e6 Pa times 2^21 need 64 bits.
    {kWidest, 0x10, 0x00, 0x00, XP_OK, 1048576, 1000000000},
    {kWidest, 0xF0, 0x00, 0x00, XP_OK, -1048576, -1000000000},
    {kWidest, 0x10, 0x00, 0x01, XP_RANGE, 0, 0},
    {kWidest, 0xEF, 0xFF, 0xFF, XP_RANGE, 0, 0},
    {kWidest, 0x00, 0x00, 0x01, XP_OK, 1, 954},  // 953.674...
    {kWidest, 0xFF, 0xFF, 0xFF, XP_OK, -1, -954},
    // A one-sided range: negative counts lie below it.
    {xp_profile{0x58, 31, 0, 1000000}, 0x10, 0x00, 0x00, XP_OK, 1048576, 500000000},
    {xp_profile{0x58, 31, 0, 1000000}, 0x20, 0x00, 0x00, XP_OK, 2097152, 1000000000},
    {xp_profile{0x58, 31, 0, 1000000}, 0xFF, 0xFF, 0xFF, XP_RANGE, 0, 0},
    {xp_profile{0x58, 31, -1000000, 0}, 0xE0, 0x00, 0x00, XP_OK, -2097152, -1000000000},
    {xp_profile{0x58, 31, -1000000, 0}, 0x00, 0x00, 0x01, XP_RANGE, 0, 0},
};

// With kProfile, count 1 gives 1000*1000/2^21 = 0.477 mPa, which rounds to 0, and count 2 gives
// 0.954, which rounds to 1. The one-sided profile 0..1e6 rejects count -1 because -476.8 mPa lies
// below its minimum of 0.
TEST(PressureDecode, Vectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(testing::Message() << v.profile.min_pa << ".." << v.profile.max_pa << " " << std::hex << int{v.b0}
                                    << " " << int{v.b1} << " " << int{v.b2});
    // Bytes 3 and 4 are not part of the count.
    for (uint8_t tail : {0x00, 0xA5, 0xFF}) {
      // Bytes 3 and 4 vary as a complementary pair, so a decoder that folded them into the count
      // would miss the expected values.
      const uint8_t frame[5] = {v.b0, v.b1, v.b2, tail, static_cast<uint8_t>(~tail)};
      // Nonzero seeds show that the decoder overwrites every output field, including on XP_RANGE,
      // where raw and pressure must return to 0.
      xp_reading r{7, 7, true, true};
      EXPECT_EQ(xp_decode(&v.profile, frame, sizeof frame, true, &r), v.status);
      EXPECT_EQ(r.raw, v.raw);
      EXPECT_EQ(r.pressure_mpa, v.mpa);
      EXPECT_EQ(r.valid, v.status == XP_OK);
      EXPECT_FALSE(r.stale);
    }
  }
}

// The cases give the profile rules: address 0x58 only, revision 31 or 33, bounds within plus or
// minus 1e6 Pa, min below max, and zero inside the closed range [min, max].
TEST(PressureDecode, ProfileChecks) {
  struct Case {
    xp_profile profile;
    xp_status status;
  };
  const Case cases[] = {
      {{0x58, 31, -500, 500}, XP_OK},
      {{0x58, 33, -500, 500}, XP_OK},
      {{0x58, 32, -500, 500}, XP_PROFILE},
      {{0x58, 30, -500, 500}, XP_PROFILE},
      {{0x59, 31, -500, 500}, XP_PROFILE},
      {{0x58, 31, 0, 0}, XP_PROFILE},
      {{0x58, 31, 0, 1}, XP_OK},
      {{0x58, 31, -1, 0}, XP_OK},
      {{0x58, 31, -1000000, 1000000}, XP_OK},
      {{0x58, 31, -1000001, 500}, XP_PROFILE},
      {{0x58, 31, -500, 1000001}, XP_PROFILE},
      {{0x58, 31, 1, 500}, XP_PROFILE},
      {{0x58, 31, -500, -1}, XP_PROFILE},
      {{0x58, 31, 500, -500}, XP_PROFILE},
      {{0x58, 31, INT32_MIN, INT32_MAX}, XP_PROFILE},
  };
  // An all-zero count, which every accepted profile holds in range, so the status reflects only
  // the profile check.
  const uint8_t frame[5] = {0x00, 0x00, 0x00, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.profile.address} << " " << c.profile.revision << " " << c.profile.min_pa
                                    << ".." << c.profile.max_pa);
    // Left uninitialised; the valid check relies on xp_decode writing valid on every outcome.
    xp_reading r;
    EXPECT_EQ(xp_decode(&c.profile, frame, sizeof frame, true, &r), c.status);
    EXPECT_EQ(r.valid, c.status == XP_OK);
  }
}

// Refusal order: null pointers come before the profile, and the profile comes before the bus flag
// and the length, so a bad profile wins over a failed bus and a short frame. Only an exact
// five-byte length passes, and a null output pointer gives XP_ARGUMENT.
TEST(PressureDecode, RefusalsInOrderLeaveTheOutputCleared) {
  const uint8_t frame[5] = {0x08, 0x00, 0x00, 0, 0};
  const xp_profile bad{0x59, 31, -500, 500};
  struct Case {
    const char* name;
    const xp_profile* profile;
    const uint8_t* frame;
    size_t length;
    bool bus_ok;
    xp_status status;
  };
  const Case cases[] = {
      {"null profile", nullptr, frame, 5, true, XP_ARGUMENT},
      {"null frame", &kProfile, nullptr, 5, true, XP_ARGUMENT},
      {"bad profile before missing data", &bad, frame, 4, false, XP_PROFILE},
      {"bus read failed", &kProfile, frame, 5, false, XP_NO_DATA},
      {"four bytes", &kProfile, frame, 4, true, XP_NO_DATA},
      {"six bytes", &kProfile, frame, 6, true, XP_NO_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded nonzero so each check proves the refusal cleared the field.
    xp_reading r{1, 2, true, true};
    EXPECT_EQ(xp_decode(c.profile, c.frame, c.length, c.bus_ok, &r), c.status);
    EXPECT_EQ(r.raw, 0);
    EXPECT_EQ(r.pressure_mpa, 0);
    EXPECT_FALSE(r.valid);
    EXPECT_FALSE(r.stale);
  }
  EXPECT_EQ(xp_decode(&kProfile, frame, 5, true, nullptr), XP_ARGUMENT);
}

}  // namespace
