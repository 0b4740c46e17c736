// An SSD1306-like OLED controller for a 128x32 panel: each transfer starts
// with a control byte (0x00 commands, 0x40 data; with bit 7 set only one
// byte follows before the next control byte). It keeps the configuration the
// commands set, the page and column pointers across transfers (page
// addressing mode), a 4 x 128 display RAM and whether the panel is lit.
#ifndef TOOLS_SIM_SSD1306_H
#define TOOLS_SIM_SSD1306_H

#include <stdint.h>

#include <array>
#include <vector>

#include "tools/sim/i2c_target.h"

namespace sim {

class ssd1306 : public i2c_target {
 public:
  static constexpr unsigned kPages = 4;
  static constexpr unsigned kColumns = 128;

  explicit ssd1306(uint8_t address = 0x3C) : i2c_target(address) {}

  void begin(bool read) override;
  bool receive(uint8_t byte) override;
  uint8_t transmit() override { return 0xFF; }  // no status read is modelled

  // Display RAM, page-major: ram[p * 128 + c], bit 0 the top row of page p.
  std::array<uint8_t, kPages * kColumns> ram{};
  bool on = false;
  uint32_t dark_periods = 0;  // times a lit panel went dark
  uint8_t page = 0;
  uint8_t column = 0;
  // Settings as the commands left them (reset values of the controller).
  uint8_t clock_divide = 0x80;
  uint8_t multiplex = 0x3F;
  uint8_t offset = 0;
  uint8_t start_line = 0;
  bool segment_remap = false;
  bool com_reversed = false;
  uint8_t com_pins = 0x12;
  uint8_t contrast = 0x7F;
  bool charge_pump = false;
  bool entire_on = false;
  bool inverted = false;
  uint8_t addressing_mode = 0x02;
  uint32_t unknown_commands = 0;
  bool refuse_next = false;       // a fault: the next byte written is not acknowledged
  std::vector<uint8_t> commands;  // every command byte and argument, in order

  // Pixel (x 0..127, y 0..31) as the RAM holds it.
  bool pixel(unsigned x, unsigned y) const { return ((ram[(y / 8u) * kColumns + x] >> (y % 8u)) & 1u) != 0u; }

 private:
  void command(uint8_t byte);
  bool control_expected_ = true;
  bool data_ = false;
  bool single_ = false;
  uint8_t pending_ = 0;  // command awaiting arguments
  unsigned arguments_left_ = 0;
};

}  // namespace sim

#endif
