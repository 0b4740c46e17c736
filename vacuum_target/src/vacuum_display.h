// The dust collector's OLED status view: four text lines rendered into a
// 128x32 monochrome frame, and the frame sent to an SSD1306-type controller
// as a chain of short writes, exactly one per vd_service call, so that the
// caller can spread a frame over its time slots. Every frame re-initialises
// the controller: off, configuration, four pages, on.
#ifndef VACUUM_TARGET_VACUUM_DISPLAY_H
#define VACUUM_TARGET_VACUUM_DISPLAY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

constexpr size_t VD_FRAME_BYTES = 512;  // 4 pages of 128 columns, bit 0 the top row of a page
constexpr size_t VD_LINES = 4;
constexpr size_t VD_LINE_CHARS = 21;

struct vd_input {
  uint8_t level;    // suction level, 1..4 shown
  uint8_t percent;  // suction in percent
  bool fan_enabled;
  bool fault;
  bool qualified;
  bool measurement_valid;
  bool low_suction;
  bool learning_busy;
  bool restart_required;
  uint32_t sampled_ms;  // time of the measurement behind percent
  uint32_t now_ms;
};

struct vd_view {
  char lines[VD_LINES][VD_LINE_CHARS + 1];
  bool percent_visible;
  bool alarm_visible;
};

// The bus write: true when the write was acknowledged and completed.
typedef bool (*vd_write)(void* context, uint8_t address, const uint8_t* bytes, size_t count);

enum vd_phase : uint8_t {
  VD_IDLE = 0,
  VD_DISPLAY_OFF = 1,
  VD_INIT = 2,
  VD_MODE = 3,
  VD_PAGE_ADDRESS = 4,
  VD_PAGE_DATA = 5,
  VD_DISPLAY_ON = 6,
};

struct vd_driver {
  uint8_t frame[VD_FRAME_BYTES];  // the frame being sent
  uint8_t address;
  uint8_t page;   // 0..3
  uint8_t chunk;  // 0..7, 16 bytes each
  uint8_t phase;  // a vd_phase
  bool failed;
  bool display_off_confirmed;
};

// Fills the view and the frame; a null input renders the invalid-input
// screen. Nothing happens when frame or v is null.
void vd_render(const vd_input* in, uint8_t* frame, vd_view* v);
// Arms a transfer of a copy of the 512-byte frame f to address 0x3C or 0x3D.
bool vd_begin(vd_driver* d, uint8_t addr, const uint8_t* f);
// One write of the armed transfer; true while more writes remain. A failed
// write ends the transfer with failed set and one more display-off write,
// whose outcome lands in display_off_confirmed.
bool vd_service(vd_driver* d, vd_write write, void* ctx);

#endif
