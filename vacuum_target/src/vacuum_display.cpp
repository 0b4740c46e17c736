/*
 * Turns a vd_input into four text lines, rasterises them with a built-in 5-column font, and feeds
 * the frame to the controller through a phase machine. vd_begin copies the frame and starts at
 * display-off. Each vd_service call sends the bytes for the current phase through the caller's
 * write function, and advance then moves to the next phase. The pages are sent as address writes
 * followed by 16-byte data chunks, and the display-on write returns the driver to idle.
 */
#include "vacuum_target/src/vacuum_display.h"

namespace {

constexpr size_t kColumns = 128;
constexpr size_t kPages = 4;
constexpr size_t kChunkBytes = 16;
// 128 / 16 = 8 chunks per page, so a frame takes 1 off + 1 init + 1 mode + 4 × (1 address + 8
// data) + 1 on = 40 writes.
constexpr size_t kChunksPerPage = kColumns / kChunkBytes;
constexpr size_t kGlyphColumns = 5;
// Five glyph columns plus one blank spacer; 21 characters × 6 = 126 columns.
constexpr size_t kCellColumns = 6;
// The percent is hidden once its measurement is older than this.
constexpr uint32_t kMaxShownAgeMs = 500;
static_assert(VD_LINE_CHARS * kCellColumns <= kColumns, "a line fits its page");
static_assert(kPages * kColumns == VD_FRAME_BYTES, "frame size");

// Only these characters render; any other character, lowercase included, leaves its cell blank.
constexpr char kFontChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%-: ";
// Minus the terminating null.
constexpr size_t kGlyphs = sizeof kFontChars - 1u;
static_assert(kGlyphs == 40, "40 glyphs");

// Column bytes of each glyph in kFontChars order, bit 0 the top row.
constexpr uint8_t kFont[kGlyphs][kGlyphColumns] = {
    {0x7E, 0x09, 0x09, 0x09, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x41},
    {0x7F, 0x41, 0x41, 0x41, 0x3E}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x09, 0x01},
    {0x3E, 0x41, 0x49, 0x49, 0x79}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x41, 0x41, 0x7F, 0x41, 0x41},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x0C, 0x02, 0x7F}, {0x7F, 0x02, 0x04, 0x08, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x3E, 0x51, 0x49, 0x45, 0x3E},
    {0x00, 0x42, 0x7F, 0x40, 0x00}, {0x42, 0x61, 0x51, 0x49, 0x46}, {0x41, 0x49, 0x49, 0x49, 0x36},
    {0x18, 0x14, 0x12, 0x7F, 0x10}, {0x4F, 0x49, 0x49, 0x49, 0x31}, {0x3E, 0x49, 0x49, 0x49, 0x30},
    {0x01, 0x71, 0x09, 0x05, 0x03}, {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x49, 0x3E},
    {0x13, 0x0B, 0x04, 0x32, 0x31}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x00, 0x36, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00},
};

// Controller programme: control byte 0x00 starts a command stream, 0x40 a
// data stream.
constexpr uint8_t kDisplayOff[] = {0x00, 0xAE};
constexpr uint8_t kInit[] = {
    0x00, 0xD5, 0x80,  // clock divider and oscillator
    0xA8, 0x1F,        // multiplex ratio 32
    0xD3, 0x00,        // display offset 0
    0x40,              // start line 0
    0xA1,              // column 127 on SEG0
    0xC8,              // COM scan from COM[N-1] to COM0
    0xDA, 0x02,        // COM pins sequential, no left/right remap
    0x81, 0x7F,        // contrast
    0x8D, 0x14,        // charge pump on
};
constexpr uint8_t kMode[] = {0x00, 0xA4, 0xA6, 0x20, 0x02};  // follow RAM, not inverted, page addressing
constexpr uint8_t kDisplayOn[] = {0x00, 0xAF};
constexpr uint8_t kDataStream = 0x40;
static_assert(sizeof kInit == 16 && sizeof kMode == 5, "command writes");

// Copies at most VD_LINE_CHARS characters and always terminates, so dst needs VD_LINE_CHARS + 1
// bytes, which each vd_view line has.
void text(char* dst, const char* src) {
  size_t i = 0;
  // cppcheck-suppress arrayIndexOutOfBoundsCond ; every source is a literal, read up to its terminator
  for (; i < VD_LINE_CHARS && src[i] != '\0'; ++i) {
    dst[i] = src[i];
  }
  dst[i] = '\0';
}

// Linear search; returns null for any character outside kFontChars.
const uint8_t* glyph(char c) {
  for (size_t i = 0; i < kGlyphs; ++i) {
    if (kFontChars[i] == c) {
      return kFont[i];
    }
  }
  return nullptr;
}

// The age uses unsigned subtraction: now 1200 and sampled 800 gives 400, which is shown. A sample
// time ahead of now wraps to a huge age and hides the percent.
bool percent_shown(const vd_input& in) {
  return in.qualified && in.measurement_valid && in.percent <= 100u && in.fan_enabled && !in.fault &&
         !in.learning_busy && !in.restart_required && in.now_ms - in.sampled_ms <= kMaxShownAgeMs;
}

void fill_lines(const vd_input& in, vd_view* v) {
  // Priority order: fault, then calibrating, then restart, then fan state.
  text(v->lines[0], in.fault              ? "FAULT"
                    : in.learning_busy    ? "CALIBRATING"
                    : in.restart_required ? "RESTART REQUIRED"
                    : in.fan_enabled      ? "FAN ON"
                                          : "FAN OFF");
  text(v->lines[1], "LEVEL -");
  // Character 6 is the '-', replaced by a digit only for levels 1 to 4.
  if (in.level >= 1u && in.level <= 4u) {
    v->lines[1][6] = static_cast<char>('0' + in.level);
  }
  if (!percent_shown(in)) {
    text(v->lines[2], "SUCTION --%");
    text(v->lines[3], "VALUE UNAVAILABLE");
    return;
  }
  text(v->lines[2], "SUCTION 000%");
  // For example, percent 57 gives the digits 0, 5 and 7, so the line reads "SUCTION 057%".
  v->lines[2][8] = static_cast<char>('0' + in.percent / 100u);
  v->lines[2][9] = static_cast<char>('0' + in.percent / 10u % 10u);
  v->lines[2][10] = static_cast<char>('0' + in.percent % 10u);
  // The two flags are set only on this path; vd_render clears them beforehand.
  v->percent_visible = true;
  v->alarm_visible = in.low_suction;
  text(v->lines[3], in.low_suction ? "CHECK FILTER" : "SUCTION VALID");
}

// Text line l goes to page l, and cell j starts at column 6j. Only glyph columns are written, so
// the frame must already be zeroed, as vd_render does.
void rasterise(const vd_view& v, uint8_t* frame) {
  for (size_t l = 0; l < VD_LINES; ++l) {
    for (size_t j = 0; j < VD_LINE_CHARS && v.lines[l][j] != '\0'; ++j) {
      const uint8_t* g = glyph(v.lines[l][j]);
      if (g != nullptr) {
        for (size_t c = 0; c < kGlyphColumns; ++c) {
          frame[l * kColumns + j * kCellColumns + c] = g[c];
        }
      }
    }
  }
}

void advance(vd_driver* d) {
  switch (d->phase) {
    case VD_DISPLAY_OFF:
      d->display_off_confirmed = true;
      d->phase = VD_INIT;
      break;
    case VD_INIT: d->phase = VD_MODE; break;
    case VD_MODE: d->phase = VD_PAGE_ADDRESS; break;
    case VD_PAGE_ADDRESS: d->phase = VD_PAGE_DATA; break;
    case VD_PAGE_DATA:
      // After chunk 7 the page advances; after page 3 the display-on write follows.
      if (++d->chunk == kChunksPerPage) {
        d->chunk = 0;
        ++d->page;
        d->phase = d->page == kPages ? VD_DISPLAY_ON : VD_PAGE_ADDRESS;
      }
      break;
    default:  // VD_DISPLAY_ON
      // display_off_confirmed is set once the display-off write succeeds and cleared once
      // display-on succeeds.
      d->display_off_confirmed = false;
      d->phase = VD_IDLE;
      break;
  }
}

}  // namespace

void vd_render(const vd_input* in, uint8_t* frame, vd_view* v) {
  if (frame == nullptr || v == nullptr) {
    return;
  }
  for (size_t i = 0; i < VD_FRAME_BYTES; ++i) {
    frame[i] = 0;
  }
  *v = vd_view{};
  if (in == nullptr) {
    text(v->lines[0], "INPUT INVALID");
    text(v->lines[2], "SUCTION --%");
  } else {
    fill_lines(*in, v);
  }
  rasterise(*v, frame);
}

bool vd_begin(vd_driver* d, uint8_t addr, const uint8_t* f) {
  // On refusal the driver is left untouched.
  if (d == nullptr || f == nullptr || (addr != 0x3Cu && addr != 0x3Du)) {
    return false;
  }
  *d = vd_driver{};
  // Because of this copy, the caller may reuse its buffer while the transfer runs.
  for (size_t i = 0; i < VD_FRAME_BYTES; ++i) {
    d->frame[i] = f[i];
  }
  d->address = addr;
  d->phase = VD_DISPLAY_OFF;
  return true;
}

bool vd_service(vd_driver* d, vd_write write, void* ctx) {
  // An idle driver returns false without touching failed.
  if (d == nullptr || d->phase == VD_IDLE) {
    return false;
  }
  // A missing write function or an out-of-range phase ends the transfer with failed set.
  if (write == nullptr || d->phase > VD_DISPLAY_ON) {
    d->failed = true;
    d->phase = VD_IDLE;
    return false;
  }
  // Room for the control byte plus one 16-byte chunk.
  uint8_t bytes[1 + kChunkBytes];
  const uint8_t* out = bytes;
  size_t n = 0;
  switch (d->phase) {
    case VD_DISPLAY_OFF: out = kDisplayOff, n = sizeof kDisplayOff; break;
    case VD_INIT: out = kInit, n = sizeof kInit; break;
    case VD_MODE: out = kMode, n = sizeof kMode; break;
    case VD_PAGE_ADDRESS:
      bytes[0] = 0x00;
      // Page address command: 0xB0 plus the page number 0 to 3.
      bytes[1] = static_cast<uint8_t>(0xB0u + d->page);
      bytes[2] = 0x00;  // column start 0: low nibble,
      // cppcheck-suppress unreadVariable ; sent through out, which points at bytes
      bytes[3] = 0x10;  // high nibble
      n = 4;
      break;
    case VD_PAGE_DATA: {
      bytes[0] = kDataStream;
      // For example, page 2 chunk 3 starts at (2 × 8 + 3) × 16 = 304.
      const uint8_t* from = &d->frame[(d->page * kChunksPerPage + d->chunk) * kChunkBytes];
      for (size_t i = 0; i < kChunkBytes; ++i) {
        bytes[1 + i] = from[i];
      }
      n = sizeof bytes;
      break;
    }
    default: out = kDisplayOn, n = sizeof kDisplayOn; break;
  }
  if (!write(ctx, d->address, out, n)) {
    d->failed = true;
    d->phase = VD_IDLE;
    // Leave the panel dark rather than half drawn.
    d->display_off_confirmed = write(ctx, d->address, kDisplayOff, sizeof kDisplayOff);
    return false;
  }
  // The phase moves only after an acknowledged write; a failed one ends the transfer instead of
  // retrying.
  advance(d);
  // The display-on write returns false because advance has made the driver idle.
  return d->phase != VD_IDLE;
}
