/*
 * Decodes the display's I2C write stream. Each transfer starts with a control byte: its bit 7 says
 * a single byte follows before the next control byte, and its bit 6 sends the bytes to display RAM
 * instead of to the command decoder. A command that takes arguments leaves pending_ set, so the
 * following command bytes are its arguments.
 */
#include "tools/sim/ssd1306.h"

namespace sim {

void ssd1306::begin(bool read) {
  (void)read;
  control_expected_ = true;
}

bool ssd1306::receive(uint8_t byte) {
  if (refuse_next) {
    refuse_next = false;
    return false;
  }
  if (control_expected_) {
    single_ = (byte & 0x80u) != 0u;
    data_ = (byte & 0x40u) != 0u;
    control_expected_ = false;
    // A control byte with any of the low six bits set is refused with no acknowledge.
    return (byte & 0x3Fu) == 0u;
  }
  if (data_) {
    // Bytes for a page past the last are dropped, but the column still advances.
    if (page < kPages) {
      ram[page * kColumns + column] = byte;
    }
    // The column wraps to 0 past the last one; the page is not advanced.
    column = static_cast<uint8_t>((column + 1u) % kColumns);
  } else {
    commands.push_back(byte);
    command(byte);
  }
  control_expected_ = single_;
  return true;
}

void ssd1306::command(uint8_t byte) {
  if (arguments_left_ != 0u) {
    --arguments_left_;
    switch (pending_) {
      case 0xD5: clock_divide = byte; break;
      case 0xA8: multiplex = byte; break;
      case 0xD3: offset = byte; break;
      case 0xDA: com_pins = byte; break;
      case 0x81: contrast = byte; break;
      case 0x8D: charge_pump = (byte & 0x04u) != 0u; break;
      case 0x20: addressing_mode = byte & 0x03u; break;
      default: break;  // 0x21, 0x22: horizontal and vertical modes are not modelled
    }
    return;
  }
  switch (byte) {
    case 0xAE:
      // Counted only on a change from on to off.
      dark_periods += on ? 1u : 0u;
      on = false;
      return;
    case 0xAF: on = true; return;
    case 0xA0:
    case 0xA1: segment_remap = byte == 0xA1; return;
    case 0xC0:
    case 0xC8: com_reversed = byte == 0xC8; return;
    case 0xA4:
    case 0xA5: entire_on = byte == 0xA5; return;
    case 0xA6:
    case 0xA7: inverted = byte == 0xA7; return;
    case 0xD5:
    case 0xA8:
    case 0xD3:
    case 0xDA:
    case 0x81:
    case 0x8D:
    case 0x20:
      pending_ = byte;
      arguments_left_ = 1;
      return;
    case 0x21:
    case 0x22:
      pending_ = byte;
      arguments_left_ = 2;
      return;
    default: break;
  }
  // Low and high column nibble: 0x03 then 0x12 give column 0x23.
  if (byte <= 0x0Fu) {
    column = static_cast<uint8_t>((column & 0xF0u) | byte);
  } else if (byte <= 0x1Fu) {
    column = static_cast<uint8_t>((column & 0x0Fu) | ((byte & 0x07u) << 4));
  } else if (byte >= 0x40u && byte <= 0x7Fu) {
    start_line = byte & 0x3Fu;
  } else if (byte >= 0xB0u && byte <= 0xB7u) {
    page = byte & 0x07u;
  } else {
    ++unknown_commands;
  }
}

}  // namespace sim
