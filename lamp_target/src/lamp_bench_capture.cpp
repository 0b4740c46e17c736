#include "lamp_target/include/lamp_bench_capture.h"

#include "lamp_target/include/lamp_measurement.h"

void lamp_bench_capture_make(const lamp_adc_frame* raw, uint16_t cal, uint32_t now, uint32_t available, uint32_t bits,
                             lamp_bench_capture* out) {
  if (out == nullptr) {
    return;
  }
  lamp_bench_capture c{};
  c.measurement_status = LAMP_MEAS_STALE;
  if (raw != nullptr) {
    c.adc_available = 1;
    c.ntc_raw = raw->ntc_raw;
    c.led_v_raw = raw->led_v_raw;
    c.led_i_raw = raw->led_i_raw;
    c.vrefint_raw = raw->vrefint_raw;
    c.first_sample_ms = raw->first_sample_ms;
    c.completed_ms = raw->completed_ms;
    c.adc_sequence = raw->sequence;
    lamp_measurement m;
    c.measurement_status = lamp_measurement_from_frame(raw, cal, now, &m);
    if (c.measurement_status == LAMP_MEAS_OK) {
      c.estimated_vdda_uv = m.estimated_vdda_uv;
      c.nominal_led_uv = m.nominal_led_uv;
      c.nominal_led_current_ua = m.nominal_led_current_ua;
      c.nominal_ntc_ohm = m.nominal_ntc_ohm;
      c.quality_flags = m.quality_flags;
    }
  }
  c.version = LAMP_BENCH_CAPTURE_VERSION;
  c.captured_ms = now;
  c.factory_vrefint_cal = cal;
  c.input_available_bits = available;
  c.input_bits = bits;
  *out = c;
}
