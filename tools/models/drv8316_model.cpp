/*
 * Runs one SPI word at a time against the drv8316 model's register file and builds the 16-bit
 * reply, header byte high and data byte low. reset() clears registers, flag, status bits and
 * counters and disarms every injection point, so tests arm injections after calling it.
 */
#include "tools/models/drv8316_model.h"

namespace model {

void drv8316::power_on_reset() {
  for (uint8_t& r : regs) {
    r = 0;
  }
  npor = false;
}

void drv8316::reset() {
  power_on_reset();
  for (uint8_t& s : status_bits) {
    s = 0;
  }
  words = 0;
  parity_errors = 0;
  reset_at = header_at = data_at = reply_at = kNever;
  header_bits = data_value = 0;
  reply_value = 0;
}

uint16_t drv8316::transfer(uint16_t word) {
  // Indexes count from 0 and include words with bad parity; a power-on reset armed at this index
  // drops the flag before the header is built, so this reply already lacks it.
  const uint32_t index = words++;
  if (index == reset_at) {
    power_on_reset();
  }
  uint8_t header = npor ? kHeaderNpor : 0u;
  uint8_t data = 0;
  // A word with bad parity changes no register and reads as 0; only the fault bit is added to its
  // header.
  if (!drv8316_parity_ok(word)) {
    ++parity_errors;
    header = static_cast<uint8_t>(header | kHeaderSpiFault);
  } else {
    const unsigned address = (word >> 9) & 0x3Fu;
    if ((word & 0x8000u) == 0u) {
      regs[address] = static_cast<uint8_t>(word);
      if (address == 0x04u && (word & 0x01u) != 0u) {
        npor = true;  // the fault clear; the bit clears itself
        regs[address] = static_cast<uint8_t>(regs[address] & 0xFEu);
      }
    } else if (address < 3u) {
      data = static_cast<uint8_t>(status_bits[address] | (address == 0u && npor ? 0x08u : 0u));
    } else {
      data = regs[address];
    }
  }
  // Injections apply last, in this order: extra header bits, a replaced data byte, then a whole
  // replaced reply that overrides both.
  if (index == header_at) {
    header = static_cast<uint8_t>(header | header_bits);
  }
  if (index == data_at) {
    data = data_value;
  }
  const uint16_t reply = static_cast<uint16_t>(header << 8 | data);
  return index == reply_at ? reply_value : reply;
}

}  // namespace model
