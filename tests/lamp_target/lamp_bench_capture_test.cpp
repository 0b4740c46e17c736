/*
 * Checks lamp_bench_capture_make by reading the capture back as 20 32-bit words for a good frame,
 * a refused calibration value and no frame.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "lamp_target/include/lamp_bench_capture.h"
#include "lamp_target/include/lamp_measurement.h"

namespace {

constexpr uint32_t kNow = 5000;

// Field numbers in failure messages count these words from 1.
const uint32_t* words(const lamp_bench_capture& c) { return reinterpret_cast<const uint32_t*>(&c); }

lamp_bench_capture make(const lamp_adc_frame* raw, uint16_t cal) {
  lamp_bench_capture c;
  // A5 fill makes any field left unwritten fail.
  memset(&c, 0xA5, sizeof c);
  lamp_bench_capture_make(raw, cal, kNow, 0xB, 0x2A, &c);
  return c;
}

TEST(LampBenchCapture, AGoodFrameFillsEveryField) {
  const lamp_adc_frame f{2048, 2048, 700, 1500, kNow - 12, kNow - 1, 9};
  const lamp_bench_capture c = make(&f, 1650);
  const uint32_t want[20] = {1, kNow, 1,       LAMP_MEAS_OK, 2048,    2048,  700, 1500, kNow - 12, kNow - 1,
                             9, 1650, 3300000, 3300806,      2820513, 10005, 0,   0xB,  0x2A,      0};
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(words(c)[i], want[i]) << "field " << i + 1;
  }
}

TEST(LampBenchCapture, MeasuredFieldsAreZeroUnlessTheMeasurementWasGood) {
  const lamp_adc_frame f{2048, 2048, 700, 1500, kNow - 12, kNow - 1, 9};
  const lamp_bench_capture refused = make(&f, 900);
  // With 900 as calibration the raw frame is still copied, but the four derived words after it are
  // zero.
  const uint32_t want_refused[20] = {
      1,   kNow, 1, LAMP_MEAS_CALIBRATION, 2048, 2048, 700, 1500, kNow - 12, kNow - 1, 9, 900, 0, 0, 0, 0, 0,
      0xB, 0x2A, 0};
  // With no frame every raw word is zero and the status is LAMP_MEAS_STALE.
  const lamp_bench_capture none = make(nullptr, 1650);
  const uint32_t want_none[20] = {1, kNow, 0, LAMP_MEAS_STALE, 0, 0, 0, 0, 0, 0, 0, 1650, 0, 0, 0, 0, 0, 0xB, 0x2A, 0};
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(words(refused)[i], want_refused[i]) << "refused, field " << i + 1;
    EXPECT_EQ(words(none)[i], want_none[i]) << "no frame, field " << i + 1;
  }
  lamp_bench_capture_make(&f, 1650, kNow, 0, 0, nullptr);  // ignored
}

}  // namespace
