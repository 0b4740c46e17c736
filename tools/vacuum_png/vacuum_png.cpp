// Runs the dust collector image on the simulated board through a scenario
// and writes what the OLED controller's RAM holds as a PNG, scaled up, so a
// person sees the status view as the panel shows it. Host only; the tests
// compare frame bytes, this picture is for people.
//
//   vacuum_display_png <idle|level|fault> <out.png> [scale]
//
// idle: the view after boot. level: plus pressed twice (level 3). fault: run
// requests, which this release refuses; the picture is the first frame that
// started while the fan manager's fault was latched.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/sim/runner.h"
#include "tools/sim/vacuum_board.h"
#include "vacuum_target/include/vacuum_image.h"
#include "vacuum_target/src/vacuum_board.h"

extern "C" int vacuum_main(void);
extern "C" void SystemInit(void);

namespace {

// ---- a minimal PNG writer: 8-bit greyscale, deflate in stored blocks -------

uint32_t crc32(const std::vector<uint8_t>& d) {
  uint32_t crc = ~0u;
  for (uint8_t v : d) {
    crc ^= v;
    for (int k = 0; k < 8; ++k) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

uint32_t adler32(const std::vector<uint8_t>& d) {
  uint32_t a = 1, b = 0;
  for (uint8_t v : d) {
    a = (a + v) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) {
    out.push_back(static_cast<uint8_t>(v >> s));
  }
}

void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32(png, crc32(body));
}

// zlib stream of stored (uncompressed) deflate blocks of at most 65535 bytes.
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = raw.size() - at < 65535u ? raw.size() - at : 65535u;
    z.push_back(at + n == raw.size() ? 1 : 0);  // BFINAL, BTYPE 00
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    at += n;
  } while (at < raw.size());
  put32(z, adler32(raw));
  return z;
}

bool write_png(const char* path, unsigned width, unsigned height, const std::vector<uint8_t>& grey) {
  std::vector<uint8_t> raw;
  for (unsigned y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), grey.begin() + y * width, grey.begin() + (y + 1) * width);
  }
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit greyscale, deflate, no filter choice, no interlace
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", zlib_stored(raw));
  chunk(png, "IEND", {});
  FILE* f = fopen(path, "wb");
  if (f == nullptr) {
    return false;
  }
  const bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
  return fclose(f) == 0 && ok;
}

// ---- the scenarios -----------------------------------------------------------

constexpr uint32_t kLadderPlusUv = 1612000;  // count ~2000: plus
constexpr uint32_t kLadderNoneUv = 3300000;

struct bench {
  bench() { board.set_nominal_inputs(); }
  void to_ms(uint32_t ms) { run.run_until(board.chip.ms(ms)); }
  // Runs until the display has completed one more frame.
  void next_frame(uint32_t limit_ms) {
    const uint32_t frames = g_display_frames;
    while (g_display_frames == frames && g_millis < limit_ms) {
      to_ms(g_millis + 5);
    }
  }
  sim::vacuum_board board;
  sim::runner run{board.chip, [] {
                    SystemInit();
                    vacuum_main();
                  }};
};

bool scenario(bench& b, const std::string& name) {
  if (name == "idle") {
    b.next_frame(2000);
    return g_display_frames == 1;
  }
  if (name == "level") {
    b.to_ms(50);
    for (int press = 0; press < 2; ++press) {
      b.board.chip.adc.set_input_uv(vacuum_pins::USER_ADC_CHANNEL, kLadderPlusUv);
      b.to_ms(g_millis + 60);
      b.board.chip.adc.set_input_uv(vacuum_pins::USER_ADC_CHANNEL, kLadderNoneUv);
      b.to_ms(g_millis + 60);
    }
    b.next_frame(g_millis + 1000);
    b.next_frame(g_millis + 1000);
    return g_vacuum_panel_debug.level == 3;
  }
  if (name == "fault") {
    // Press the power key again and again until a frame starts while the fan
    // manager's fault is latched.
    for (uint32_t t = 0; t < 10000; t += 10) {
      b.board.press_power(t % 170 < 60);
      const uint32_t frames = g_display_frames;
      b.to_ms(g_millis + 10);
      const auto& ram = b.board.display.ram;
      if (g_display_frames != frames && ram[0] == 0x7F && ram[6] == 0x7E && ram[12] == 0x3F) {  // F, A, U
        return true;
      }
    }
    return false;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <idle|level|fault> <out.png> [scale]\n", argv[0]);
    return 2;
  }
  const unsigned scale = argc > 3 ? static_cast<unsigned>(atoi(argv[3])) : 4u;
  if (scale < 1 || scale > 16) {
    fprintf(stderr, "scale must be 1..16\n");
    return 2;
  }
  bench b;
  if (!scenario(b, argv[1])) {
    fprintf(stderr, "scenario '%s' did not reach its view\n", argv[1]);
    return 1;
  }
  // Lit pixels as the panel's light, dark ones as its unlit glass.
  const unsigned w = sim::ssd1306::kColumns * scale, h = sim::ssd1306::kPages * 8u * scale;
  std::vector<uint8_t> grey(w * h);
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      grey[y * w + x] = b.board.display.on && b.board.display.pixel(x / scale, y / scale) ? 0xF0 : 0x18;
    }
  }
  if (!write_png(argv[2], w, h, grey)) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
