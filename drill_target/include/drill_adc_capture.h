// The single ADC capture: the four analog inputs PA0 to PA3 (ADC1 channels
// 1 to 4) converted one after the other by ADC1 alone, started by software,
// with the longest sampling time. The slow bench measurement beside the dual
// ADC's triggered sampling; the two exclude each other. Every poll re-checks
// the configuration, the SPI transport with the drive blanked, the driver
// pins and every ADC register written; any deviation ends the capture for
// good in DA_FAILED through the drill safe-off.
#ifndef DRILL_TARGET_DRILL_ADC_CAPTURE_H
#define DRILL_TARGET_DRILL_ADC_CAPTURE_H

#include <stddef.h>
#include <stdint.h>

enum da_state : uint8_t {
  DA_IDLE = 0,
  DA_REGULATOR = 1,
  DA_CALIBRATION = 2,
  DA_CAL_GAP = 3,
  DA_ENABLE = 4,
  DA_READY = 5,
  DA_CONVERT = 6,
  DA_DONE = 7,
  DA_FAILED = 8,
};

enum da_error : uint8_t {
  DA_NONE = 0,
  DA_CONFIG = 1,  // a register, pin or interlock not as required
  DA_TIME = 2,    // time backwards, a step late, a capture taken late, or an abort
  DA_FLAGS = 3,   // an error flag, EOC and EOS out of step, a conversion still started
  DA_RANGE = 4,   // a result above 4095
};

constexpr uint32_t DA_CHANNELS = 4;
constexpr uint32_t DA_SMPR = 0x7FF8;  // channels 1 to 4: 640.5 ADC clocks
constexpr uint32_t DA_BRING_UP_US = 5000;
constexpr uint32_t DA_CONVERSION_US = 1000;
constexpr uint32_t DA_TAKE_US = 1000;

struct da_sample {
  uint16_t raw[DA_CHANNELS];           // channels 1 to 4 (PA0 to PA3), 12-bit
  uint32_t observed_us[DA_CHANNELS];   // poll time at which each result was read
  uint32_t completed_us;               // when the fourth result was read
  uint32_t sequence;                   // capture number, 1 for the first after bring-up
  bool physical_calibration_verified;  // always false
};

// Read by a debugger.
extern "C" volatile da_state drill_adc_state;
extern "C" volatile da_error drill_adc_error;

// Brings ADC1 up for the four-channel capture; false, nothing changed, when
// refused.
bool drill_adc_bench_begin(uint32_t now, bool qualified);
// Advances bring-up or a capture by at most one register step.
void drill_adc_poll(uint32_t now);
bool drill_adc_capture_start(uint32_t now);
bool drill_adc_take(da_sample* out, uint32_t now);
// Bring-up or a conversion in progress.
bool drill_adc_busy(void);
// Fails the capture with DA_TIME unless it is idle or failed already.
void drill_adc_abort(void);

#endif
