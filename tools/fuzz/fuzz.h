// Shared by the fuzz targets: the input reader and the invariant check. Each
// target defines LLVMFuzzerTestOneInput; libFuzzer drives it under
// scripts/fuzz.sh, and replay_main.cpp feeds it the committed corpus in the
// host tests.
#ifndef TOOLS_FUZZ_FUZZ_H
#define TOOLS_FUZZ_FUZZ_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A broken invariant aborts: libFuzzer keeps the input as a crash, the replay
// test fails with the line that names it.
[[noreturn]] inline void fuzz_fail(const char* what, const char* file, int line) {
  fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  abort();
}
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : fuzz_fail(#cond, __FILE__, __LINE__))

// The input read front to back; past its end every read gives 0, so a short
// input is still a whole scenario.
struct fuzz_input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  fuzz_input(const uint8_t* d, size_t n) : data(d), size(n) {}
  bool more() const { return pos < size; }
  uint8_t u8() { return pos < size ? data[pos++] : 0u; }
  // Little-endian, `n` bytes.
  uint64_t le(size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      v |= uint64_t{u8()} << (8u * i);
    }
    return v;
  }
  uint16_t u16() { return static_cast<uint16_t>(le(2)); }
  uint32_t u32() { return static_cast<uint32_t>(le(4)); }
  uint64_t u64() { return le(8); }
  // Up to `n` bytes into `out`; the rest of `out` is zero-filled.
  void bytes(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      out[i] = u8();
    }
  }
};

template <typename T>
bool fuzz_all_zero(const T& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) {
    if (p[i] != 0u) {
      return false;
    }
  }
  return true;
}

#endif
