/*
 * Tests the two halves of the display module. The first is vd_render, which turns a vd_input into
 * four text lines, a view and a 512-byte frame. The second is the vd_driver state machine:
 * vd_begin loads it with a copy of a frame, and vd_service sends one I2C write per call. A full
 * transfer is 40 writes: three setup commands, then for each page one address command and eight
 * 16-byte data chunks, then display on. A failed write ends the transfer early with a single
 * display-off write, and the driver records whether that write went through.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "vacuum_target/src/vacuum_display.h"

namespace {

// Output of one render: the frame buffer and the text view filled beside it.
struct rendered {
  std::array<uint8_t, VD_FRAME_BYTES> frame;
  vd_view view;
};

rendered render(const vd_input* in) {
  rendered r;
  // The 0xA5 fill exposes any frame byte the renderer leaves unwritten.
  r.frame.fill(0xA5);
  vd_render(in, r.frame.data(), &r.view);
  return r;
}

// A baseline in which the percent is visible: fan on, qualified, valid, level 2, and a sample 200
// ms old. Each case changes only a few fields from it.
vd_input showing(uint8_t percent) {
  vd_input in{};
  in.level = 2;
  in.percent = percent;
  in.fan_enabled = true;
  in.qualified = true;
  in.measurement_valid = true;
  in.sampled_ms = 1000;
  in.now_ms = 1200;
  return in;
}

TEST(VacuumDisplay, StatusLines) {
  struct Case {
    const char* what;
    vd_input in;
    std::array<const char*, 4> lines;
    bool percent_visible;
    bool alarm_visible;
  };
  // Returns a modified copy, so each case starts from its own baseline.
  auto with = [](vd_input in, auto change) {
    change(in);
    return in;
  };
  // Level 1, percent 0, and every other field false or zero.
  const vd_input off{1, 0, false, false, false, false, false, false, false, 0, 0};
  const Case cases[] = {
      {"fan off", off, {"FAN OFF", "LEVEL 1", "SUCTION --%", "VALUE UNAVAILABLE"}, false, false},
      {"shown", showing(45), {"FAN ON", "LEVEL 2", "SUCTION 045%", "SUCTION VALID"}, true, false},
      {"100 percent", showing(100), {"FAN ON", "LEVEL 2", "SUCTION 100%", "SUCTION VALID"}, true, false},
      {"101 percent", showing(101), {"FAN ON", "LEVEL 2", "SUCTION --%", "VALUE UNAVAILABLE"}, false, false},
      {"low suction",
       with(showing(7), [](vd_input& i) { i.low_suction = true; }),
       {"FAN ON", "LEVEL 2", "SUCTION 007%", "CHECK FILTER"},
       true,
       true},
      {"low suction not shown",
       with(showing(101), [](vd_input& i) { i.low_suction = true; }),
       {"FAN ON", "LEVEL 2", "SUCTION --%", "VALUE UNAVAILABLE"},
       false,
       false},
      {"aged 500 ms",
       with(showing(50), [](vd_input& i) { i.now_ms = 1500; }),
       {"FAN ON", "LEVEL 2", "SUCTION 050%", "SUCTION VALID"},
       true,
       false},
      {"aged 501 ms",
       with(showing(50), [](vd_input& i) { i.now_ms = 1501; }),
       {"FAN ON", "LEVEL 2", "SUCTION --%", "VALUE UNAVAILABLE"},
       false,
       false},
      {"aged 500 ms across the wrap",
       with(showing(50), [](vd_input& i) { i.sampled_ms = 0xFFFFFF00u, i.now_ms = 0xF4u; }),
       {"FAN ON", "LEVEL 2", "SUCTION 050%", "SUCTION VALID"},
       true,
       false},
      {"aged 501 ms across the wrap",
       with(showing(50), [](vd_input& i) { i.sampled_ms = 0xFFFFFF00u, i.now_ms = 0xF5u; }),
       {"FAN ON", "LEVEL 2", "SUCTION --%", "VALUE UNAVAILABLE"},
       false,
       false},
      {"sampled after now",
       with(showing(50), [](vd_input& i) { i.sampled_ms = 1201; }),
       {"FAN ON", "LEVEL 2", "SUCTION --%", "VALUE UNAVAILABLE"},
       false,
       false},
      {"fault wins over fan on",
       with(showing(50), [](vd_input& i) { i.fault = true, i.learning_busy = true; }),
       {"FAULT", "LEVEL 2", "SUCTION --%", "VALUE UNAVAILABLE"},
       false,
       false},
      {"learning",
       with(showing(50), [](vd_input& i) { i.learning_busy = true, i.restart_required = true; }),
       {"CALIBRATING", "LEVEL 2", "SUCTION --%", "VALUE UNAVAILABLE"},
       false,
       false},
      {"restart",
       with(showing(50), [](vd_input& i) { i.restart_required = true; }),
       {"RESTART REQUIRED", "LEVEL 2", "SUCTION --%", "VALUE UNAVAILABLE"},
       false,
       false},
      {"not qualified",
       with(showing(50), [](vd_input& i) { i.qualified = false; }),
       {"FAN ON", "LEVEL 2", "SUCTION --%", "VALUE UNAVAILABLE"},
       false,
       false},
      {"level 4",
       with(off, [](vd_input& i) { i.level = 4; }),
       {"FAN OFF", "LEVEL 4", "SUCTION --%", "VALUE UNAVAILABLE"},
       false,
       false},
      {"level 0",
       with(off, [](vd_input& i) { i.level = 0; }),
       {"FAN OFF", "LEVEL -", "SUCTION --%", "VALUE UNAVAILABLE"},
       false,
       false},
      {"level 5",
       with(off, [](vd_input& i) { i.level = 5; }),
       {"FAN OFF", "LEVEL -", "SUCTION --%", "VALUE UNAVAILABLE"},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const rendered r = render(&c.in);
    for (size_t l = 0; l < VD_LINES; ++l) {
      EXPECT_EQ(std::string(r.view.lines[l]), c.lines[l]) << "line " << l;
    }
    EXPECT_EQ(r.view.percent_visible, c.percent_visible);
    EXPECT_EQ(r.view.alarm_visible, c.alarm_visible);
  }
}

TEST(VacuumDisplay, NullInputShowsInvalidInput) {
  const rendered r = render(nullptr);
  EXPECT_STREQ(r.view.lines[0], "INPUT INVALID");
  EXPECT_STREQ(r.view.lines[1], "");
  EXPECT_STREQ(r.view.lines[2], "SUCTION --%");
  EXPECT_STREQ(r.view.lines[3], "");
  vd_view v{};
  // A null frame must not stop the renderer from returning normally.
  vd_render(nullptr, nullptr, &v);  // no frame: nothing happens
  uint8_t frame[VD_FRAME_BYTES] = {};
  // With no view, the call must still return, and frame[0] is expected to stay 0.
  vd_render(nullptr, frame, nullptr);
  EXPECT_EQ(frame[0], 0);
}

// Line l lies in page l; character j in columns 6j..6j+4, column 6j+5 and
// columns 126 and 127 blank.
TEST(VacuumDisplay, FrameLayout) {
  const vd_input in = showing(45);
  const rendered r = render(&in);
  // Returns the six bytes of character j on a line: page l starts at l * 128, and each character
  // cell is six columns wide.
  auto cell = [&r](size_t line, size_t j) {
    const uint8_t* p = &r.frame[line * 128 + j * 6];
    return std::vector<uint8_t>(p, p + 6);
  };
  EXPECT_EQ(cell(0, 0), (std::vector<uint8_t>{0x7F, 0x09, 0x09, 0x09, 0x01, 0}));   // F
  EXPECT_EQ(cell(0, 1), (std::vector<uint8_t>{0x7E, 0x09, 0x09, 0x09, 0x7E, 0}));   // A
  EXPECT_EQ(cell(0, 3), (std::vector<uint8_t>(6, 0)));                              // space
  EXPECT_EQ(cell(1, 6), (std::vector<uint8_t>{0x42, 0x61, 0x51, 0x49, 0x46, 0}));   // 2
  EXPECT_EQ(cell(2, 8), (std::vector<uint8_t>{0x3E, 0x51, 0x49, 0x45, 0x3E, 0}));   // 0
  EXPECT_EQ(cell(2, 9), (std::vector<uint8_t>{0x18, 0x14, 0x12, 0x7F, 0x10, 0}));   // 4
  EXPECT_EQ(cell(2, 10), (std::vector<uint8_t>{0x4F, 0x49, 0x49, 0x49, 0x31, 0}));  // 5
  EXPECT_EQ(cell(2, 11), (std::vector<uint8_t>{0x13, 0x0B, 0x04, 0x32, 0x31, 0}));  // %
  // "SUCTION VALID" ends at character 12; the rest of page 3 is blank.
  for (size_t c = 13 * 6; c < 128; ++c) {
    EXPECT_EQ(r.frame[3 * 128 + c], 0) << c;
  }
  // "VALUE UNAVAILABLE" has 17 characters; every page's columns 126, 127 stay blank.
  for (size_t p = 0; p < 4; ++p) {
    // A 21-character line would fill columns 0..125, so columns 126 and 127 are never drawn; 17
    // characters stay well inside.
    EXPECT_EQ(r.frame[p * 128 + 126], 0);
    EXPECT_EQ(r.frame[p * 128 + 127], 0);
  }
}

// A fake I2C write callback. It records every write and its address, fails write number fail_at,
// and answers every later write with off_after_fail. With fail_at 2 the results are true, false,
// then off_after_fail for the display-off.
struct recorder {
  std::vector<std::vector<uint8_t>> writes;
  std::vector<uint8_t> addresses;
  size_t fail_at = 0;  // 1-based write that fails, 0 none
  bool off_after_fail = true;

  static bool write(void* ctx, uint8_t address, const uint8_t* bytes, size_t count) {
    recorder& r = *static_cast<recorder*>(ctx);
    r.writes.emplace_back(bytes, bytes + count);
    r.addresses.push_back(address);
    if (r.fail_at != 0u && r.writes.size() > r.fail_at) {
      return r.off_after_fail;
    }
    return r.writes.size() != r.fail_at;
  }
};

// Position-dependent bytes, so every chunk can be matched by offset. The term i * 7 alone repeats
// every 256 bytes, and the i / 256 term makes the two halves differ.
std::array<uint8_t, VD_FRAME_BYTES> numbered_frame() {
  std::array<uint8_t, VD_FRAME_BYTES> f;
  for (size_t i = 0; i < f.size(); ++i) {
    f[i] = static_cast<uint8_t>(i * 7u + i / 256u);
  }
  return f;
}

TEST(VacuumDisplay, FrameIsFortyWritesOnePerCall) {
  auto f = numbered_frame();
  vd_driver d;
  ASSERT_TRUE(vd_begin(&d, 0x3D, f.data()));
  // Zeroing the caller's frame after vd_begin shows that the driver sends its own copy.
  f.fill(0);  // the driver sends its own copy
  const auto sent = numbered_frame();
  recorder r;
  std::vector<bool> results;
  // Up to 45 calls, stopping at idle, so any writes past 40 would be caught; each call must make
  // exactly one write.
  for (size_t call = 0; call < 45 && d.phase != VD_IDLE; ++call) {
    results.push_back(vd_service(&d, recorder::write, &r));
    EXPECT_EQ(r.writes.size(), call + 1u);
  }
  ASSERT_EQ(r.writes.size(), 40u);
  EXPECT_EQ(r.writes[0], (std::vector<uint8_t>{0x00, 0xAE}));
  EXPECT_EQ(r.writes[1], (std::vector<uint8_t>{0x00, 0xD5, 0x80, 0xA8, 0x1F, 0xD3, 0x00, 0x40, 0xA1, 0xC8, 0xDA, 0x02,
                                               0x81, 0x7F, 0x8D, 0x14}));
  EXPECT_EQ(r.writes[2], (std::vector<uint8_t>{0x00, 0xA4, 0xA6, 0x20, 0x02}));
  for (size_t page = 0; page < 4; ++page) {
    // Page p starts at write 3 + 9p: one address command followed by eight 16-byte chunks covering
    // its 128 columns.
    const size_t base = 3 + page * 9;
    EXPECT_EQ(r.writes[base], (std::vector<uint8_t>{0x00, static_cast<uint8_t>(0xB0 + page), 0x00, 0x10}));
    for (size_t chunk = 0; chunk < 8; ++chunk) {
      std::vector<uint8_t> expect{0x40};
      const size_t at = (page * 8 + chunk) * 16;
      expect.insert(expect.end(), sent.begin() + at, sent.begin() + at + 16);
      EXPECT_EQ(r.writes[base + 1 + chunk], expect) << "page " << page << " chunk " << chunk;
    }
  }
  EXPECT_EQ(r.writes[39], (std::vector<uint8_t>{0x00, 0xAF}));
  for (uint8_t a : r.addresses) {
    EXPECT_EQ(a, 0x3D);
  }
  // vd_service returns true while writes remain and false on the call that sends the last one.
  EXPECT_EQ(std::count(results.begin(), results.end(), true), 39);
  EXPECT_FALSE(results.back());
  EXPECT_FALSE(d.failed);
  // No display-off was sent on success, so none is confirmed.
  EXPECT_FALSE(d.display_off_confirmed);
  EXPECT_FALSE(vd_service(&d, recorder::write, &r));  // idle: nothing more
  EXPECT_EQ(r.writes.size(), 40u);
}

// A failed write ends the transfer with one display-off write, whose own
// outcome is kept.
TEST(VacuumDisplay, FailedWriteEndsDark) {
  struct Case {
    size_t fail_at;
    bool off_ok;
  };
  // Write 1 is the first setup command, write 22 is page 2's address command, and write 40 is the
  // final display-on. Where two cases share a failure point, the outcome of the display-off
  // differs.
  const Case cases[] = {{1, true}, {2, false}, {3 + 2 * 9 + 1, true}, {3 + 2 * 9 + 1, false}, {40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "write " << c.fail_at << (c.off_ok ? ", off acknowledged" : ", off lost"));
    const auto f = numbered_frame();
    vd_driver d;
    ASSERT_TRUE(vd_begin(&d, 0x3C, f.data()));
    recorder r;
    r.fail_at = c.fail_at;
    r.off_after_fail = c.off_ok;
    while (vd_service(&d, recorder::write, &r)) {
    }
    // Only the display-off follows the failed write.
    ASSERT_EQ(r.writes.size(), c.fail_at + 1u);
    EXPECT_EQ(r.writes.back(), (std::vector<uint8_t>{0x00, 0xAE}));
    EXPECT_TRUE(d.failed);
    EXPECT_EQ(d.phase, VD_IDLE);
    EXPECT_EQ(d.display_off_confirmed, c.off_ok);
  }
}

// vd_begin accepts 0x3C and 0x3D here and refuses 0x3E, a null frame or a null driver; an idle or
// null driver makes no write.
TEST(VacuumDisplay, BeginAndServiceRefusals) {
  const auto f = numbered_frame();
  vd_driver d{};
  EXPECT_FALSE(vd_begin(&d, 0x3E, f.data()));
  EXPECT_FALSE(vd_begin(&d, 0x3C, nullptr));
  EXPECT_FALSE(vd_begin(nullptr, 0x3C, f.data()));
  recorder r;
  EXPECT_FALSE(vd_service(&d, recorder::write, &r));  // idle
  EXPECT_FALSE(vd_service(nullptr, recorder::write, &r));
  EXPECT_TRUE(r.writes.empty());

  ASSERT_TRUE(vd_begin(&d, 0x3C, f.data()));
  // A null write callback after begin marks the driver failed and returns it to idle without
  // writing.
  EXPECT_FALSE(vd_service(&d, nullptr, &r));
  EXPECT_TRUE(d.failed);
  EXPECT_EQ(d.phase, VD_IDLE);

  ASSERT_TRUE(vd_begin(&d, 0x3C, f.data()));
  // vd_begin clears the failure left by the previous transfer.
  EXPECT_FALSE(d.failed);
  // An unknown phase fails the driver without any write, not even a display-off.
  d.phase = 7;
  EXPECT_FALSE(vd_service(&d, recorder::write, &r));
  EXPECT_TRUE(d.failed);
  EXPECT_TRUE(r.writes.empty());
}

}  // namespace
