// One input pass of the lamp packed into a flat record of 32-bit words that
// a debugger reads over the debug port. The main loop publishes it between
// two increments of its epoch.
#ifndef LAMP_TARGET_LAMP_BENCH_CAPTURE_H
#define LAMP_TARGET_LAMP_BENCH_CAPTURE_H

#include <stdint.h>

#include "lamp_target/include/lamp_adc.h"

struct lamp_bench_capture {
  uint32_t version;             // 1
  uint32_t captured_ms;         // `now` of the pass
  uint32_t adc_available;       // 1 with a fresh ADC frame
  uint32_t measurement_status;  // of that frame; LAMP_MEAS_STALE without one
  uint32_t ntc_raw;             // frame fields, 0 without a frame
  uint32_t led_v_raw;
  uint32_t led_i_raw;
  uint32_t vrefint_raw;
  uint32_t first_sample_ms;
  uint32_t completed_ms;
  uint32_t adc_sequence;
  uint32_t factory_vrefint_cal;  // the calibration used
  uint32_t estimated_vdda_uv;    // measured values, only for LAMP_MEAS_OK; else 0
  uint32_t nominal_led_uv;
  uint32_t nominal_led_current_ua;
  uint32_t nominal_ntc_ohm;
  uint32_t quality_flags;
  uint32_t input_available_bits;           // bit 0 thermal, 1 interlock, 2 key, 3 infrared usable
  uint32_t input_bits;                     // bit 0 thermal closed, 1 interlock closed, 2 key pressed,
                                           // 3 infrared usable, 4 infrared high, 5 hand present
  uint32_t physical_calibration_verified;  // always 0
};
static_assert(sizeof(lamp_bench_capture) == 20u * sizeof(uint32_t), "twenty words, no padding");

#define LAMP_BENCH_CAPTURE_VERSION 1u

// `raw` may be null (no fresh frame); a null `out` does nothing.
void lamp_bench_capture_make(const lamp_adc_frame* raw, uint16_t cal, uint32_t now, uint32_t available, uint32_t bits,
                             lamp_bench_capture* out);

#endif
