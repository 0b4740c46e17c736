// The lamp's ADC as a polled, non-blocking state machine: calibration, then
// frames of four channels converted one after another (NTC, LED voltage, LED
// current, VREFINT), each time-stamped. Any broken rule (a poll gap or a step
// over 5 ms, a frame over 20 ms, a changed clock, pin or ADC register, an
// overrun) ends in a final failed state.
#ifndef LAMP_TARGET_LAMP_ADC_H
#define LAMP_TARGET_LAMP_ADC_H

#include <stdbool.h>
#include <stdint.h>

struct lamp_adc_frame {
  uint16_t ntc_raw;          // channel 1, PA1: NTC divider
  uint16_t led_v_raw;        // channel 5, PA5: LED voltage, halved on the board
  uint16_t led_i_raw;        // channel 6, PA6: LED current sense
  uint16_t vrefint_raw;      // channel 13: internal reference
  uint32_t first_sample_ms;  // the frame's first channel was selected
  uint32_t completed_ms;     // its last conversion was read
  uint32_t sequence;         // frame number from 1; wraps
};

void lamp_adc_init(uint32_t now);
void lamp_adc_poll(uint32_t now);
// A copy of the last frame, only while it is fresh (first sample at most
// 20 ms old, last poll at most 5 ms ago) and the ADC still sound.
bool lamp_adc_get_frame(uint32_t now, lamp_adc_frame* out);
bool lamp_adc_failed(void);

// The factory VREFINT calibration code (taken at VDDA = 3.0 V).
uint16_t lamp_read_factory_vrefint_cal(void);

#endif
