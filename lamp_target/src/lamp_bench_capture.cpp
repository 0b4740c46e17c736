#include "lamp_target/include/lamp_bench_capture.h"

#include "lamp_target/include/lamp_measurement.h"

// Every field is given its value once (the fields of a missing frame or a
// refused measurement their 0) rather than zeroing the whole record first:
// the record is made once per new frame, in the middle of the loop's pass.
void lamp_bench_capture_make(const lamp_adc_frame* raw, uint16_t cal, uint32_t now, uint32_t available, uint32_t bits,
                             lamp_bench_capture* out) {
  if (out == nullptr) {
    return;
  }
  lamp_bench_capture c;
  c.version = LAMP_BENCH_CAPTURE_VERSION;
  c.captured_ms = now;
  c.adc_available = raw != nullptr ? 1u : 0u;
  c.ntc_raw = raw != nullptr ? raw->ntc_raw : 0u;
  c.led_v_raw = raw != nullptr ? raw->led_v_raw : 0u;
  c.led_i_raw = raw != nullptr ? raw->led_i_raw : 0u;
  c.vrefint_raw = raw != nullptr ? raw->vrefint_raw : 0u;
  c.first_sample_ms = raw != nullptr ? raw->first_sample_ms : 0u;
  c.completed_ms = raw != nullptr ? raw->completed_ms : 0u;
  c.adc_sequence = raw != nullptr ? raw->sequence : 0u;
  c.factory_vrefint_cal = cal;
  lamp_measurement m;
  const lamp_measurement_status status =
      raw != nullptr ? lamp_measurement_from_frame(raw, cal, now, &m) : LAMP_MEAS_STALE;
  const bool measured = status == LAMP_MEAS_OK;
  c.measurement_status = status;
  c.estimated_vdda_uv = measured ? m.estimated_vdda_uv : 0u;
  c.nominal_led_uv = measured ? m.nominal_led_uv : 0u;
  c.nominal_led_current_ua = measured ? m.nominal_led_current_ua : 0u;
  c.nominal_ntc_ohm = measured ? m.nominal_ntc_ohm : 0u;
  c.quality_flags = measured ? m.quality_flags : 0u;
  c.input_available_bits = available;
  c.input_bits = bits;
  c.physical_calibration_verified = 0;
  *out = c;
}
