// The lamp's analog frame validated against the factory VREFINT calibration
// and turned into supply, LED voltage and current and NTC resistance.
// Integer arithmetic in 32 bits, rounded as the exact quotients of the
// 64-bit products would be.
#ifndef LAMP_TARGET_LAMP_MEASUREMENT_H
#define LAMP_TARGET_LAMP_MEASUREMENT_H

#include <stdbool.h>
#include <stdint.h>

#include "lamp_target/include/lamp_adc.h"

enum lamp_measurement_status : uint8_t {
  LAMP_MEAS_OK = 0,
  LAMP_MEAS_ARGUMENT = 1,
  LAMP_MEAS_CALIBRATION = 2,
  LAMP_MEAS_RAW_RANGE = 3,
  LAMP_MEAS_STALE = 4,
  LAMP_MEAS_SUPPLY_RANGE = 5,
};

// Bits of `quality_flags`.
enum lamp_measurement_flags : uint8_t {
  LAMP_MEAS_CURRENT_OUTSIDE_GAIN_WINDOW = 1,  // sense voltage below 0.5 V or above VDDA - 0.5 V
  LAMP_MEAS_NTC_NEAR_SHORT = 2,
  LAMP_MEAS_NTC_NEAR_OPEN = 4,
};

struct lamp_measurement {
  uint32_t estimated_vdda_uv;
  uint32_t nominal_led_uv;          // twice the pin voltage
  uint32_t nominal_led_current_ua;  // 5 uA per uV at the pin
  uint32_t nominal_ntc_ohm;         // 0 near a short or an open
  uint32_t quality_flags;
  uint32_t first_sample_ms;  // the frame's
  uint32_t completed_ms;     // the frame's
  uint32_t sequence;         // the frame's
};

// Checks in this order: arguments, calibration (1000..2000), raw codes,
// freshness at `now` (20 ms), supply (2.7..3.6 V). `out` is written only
// for LAMP_MEAS_OK.
lamp_measurement_status lamp_measurement_from_frame(const lamp_adc_frame* raw, uint16_t cal, uint32_t now,
                                                    lamp_measurement* out);

#endif
