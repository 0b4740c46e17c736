// The AI wire's CRC-16/CCITT-FALSE, a byte at a time through a table the
// compiler builds: the codec checks whole frames with it, and the receive
// framer keeps a running register per buffered byte, so that it can check
// any frame inside its buffer without reading the frame again.
#ifndef LAMP_CONTROL_AIW_CRC_H
#define LAMP_CONTROL_AIW_CRC_H

#include <stddef.h>
#include <stdint.h>

#include "lamp_control/ai_wire.h"

namespace aiw_crc {

constexpr uint32_t kPolynomial = 0x1021u;
constexpr uint32_t kInitial = 0xFFFFu;

struct byte_table {
  uint16_t of[256];
};

// Entry i: the register after byte i entered a zero register, its eight
// shifts XORing the polynomial for each 1 shifted out.
constexpr byte_table make_byte_table() {
  byte_table t{};
  for (uint32_t i = 0; i < 256u; ++i) {
    uint32_t r = i << 8;
    for (int bit = 0; bit < 8; ++bit) {
      r = (r << 1) ^ ((r & 0x8000u) != 0u ? kPolynomial : 0u);
    }
    t.of[i] = static_cast<uint16_t>(r);
  }
  return t;
}

inline constexpr byte_table kByteTable = make_byte_table();

// The register after `byte` entered register `crc`.
constexpr uint32_t step(uint32_t crc, uint8_t byte) {
  return ((crc << 8) ^ kByteTable.of[((crc >> 8) ^ byte) & 0xFFu]) & 0xFFFFu;
}

constexpr uint32_t of(const char* text) {
  uint32_t crc = kInitial;
  while (*text != '\0') {
    crc = step(crc, static_cast<uint8_t>(*text++));
  }
  return crc;
}
static_assert(of("123456789") == 0x29B1u, "the published check value");

}  // namespace aiw_crc

// aiw_decode_message for a frame whose CRC the caller has already found
// good: the same result without reading the frame again for its CRC.
extern "C" bool aiw_decode_message_crc_checked(const uint8_t* packet, size_t length, aiw_message* out);

#endif
