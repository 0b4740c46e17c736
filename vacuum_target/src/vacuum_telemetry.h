// Integer arithmetic of the dust collector's measurements: ADC counts to
// millivolts and milliamps, VDDA from the internal reference, and a timer
// reload for a frequency. Products and sums are formed in 64 bits, every
// division rounds to nearest, and a result is written only on success.
#ifndef VACUUM_TARGET_VACUUM_TELEMETRY_H
#define VACUUM_TARGET_VACUUM_TELEMETRY_H

#include <stdbool.h>
#include <stdint.h>

constexpr uint32_t VACUUM_ADC_MAX_COUNT = 4095;
constexpr uint32_t VACUUM_VREFINT_CAL_VREF_MV = 3000;
constexpr uint32_t VACUUM_VDDA_MIN_MV = 2000;
constexpr uint32_t VACUUM_VDDA_MAX_MV = 3600;
constexpr uint32_t VACUUM_VBUS_DIVIDER_TOP_OHM = 330000;
constexpr uint32_t VACUUM_VBUS_DIVIDER_BOTTOM_OHM = 56000;
constexpr uint32_t VACUUM_SHUNT_UOHM = 10000;
constexpr uint32_t VACUUM_CURRENT_AMP_GAIN = 20;

// raw at most 4095, vref_mv within 1000..3600.
bool vacuum_adc_count_to_mv(uint16_t raw, uint16_t vref_mv, uint32_t* millivolts);
// Both counts within 1..4095 and the result within 2000..3600 mV.
bool vacuum_vdda_from_vrefint(uint16_t vrefint_raw, uint16_t vrefint_cal_raw, uint32_t* vdda_mv);
// The bus voltage behind the 330k/56k divider.
bool vacuum_vbus_count_to_mv(uint16_t raw, uint16_t vref_mv, uint32_t* vbus_mv);
// The fan current through the 10 mOhm shunt and the gain-20 amplifier.
bool vacuum_current_count_to_ma(uint16_t raw, uint16_t vref_mv, uint32_t* current_ma);
// ARR of a timer that divides timer_clock_hz into requested_hz; the period
// must lie within 2..65536 counts.
bool vacuum_timer_autoreload(uint32_t timer_clock_hz, uint32_t requested_hz, uint16_t* auto_reload);

#endif
