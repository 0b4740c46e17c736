// The FOC probe image's bench interface, its results: plain RAM words a
// debugger reads by symbol, zero at reset.
#ifndef DRILL_DIAG_INCLUDE_DRILL_FOC_PROBE_IMAGE_H
#define DRILL_DIAG_INCLUDE_DRILL_FOC_PROBE_IMAGE_H

#include <stdint.h>

// Bits of drill_foc_probe_status, one per passed check.
constexpr uint32_t FOC_PROBE_INIT = 0x01u;         // mfoc_init accepted the configuration
constexpr uint32_t FOC_PROBE_ZERO = 0x02u;         // zero references: valid, duties at 0.5
constexpr uint32_t FOC_PROBE_Q_REF = 0x04u;        // q reference 0.5 A: valid, q voltage above 0
constexpr uint32_t FOC_PROBE_OVERCURRENT = 0x08u;  // phase a at 2.1 A: refused
constexpr uint32_t FOC_PROBE_RECOVERED = 0x10u;    // back at zero: valid, q voltage exactly 0
constexpr uint32_t FOC_PROBE_ALL = 0x1Fu;

extern "C" {
extern volatile uint32_t drill_foc_probe_status;
// The second case's output, whether or not it passed.
extern volatile float drill_foc_probe_q_voltage_v;
extern volatile float drill_foc_probe_duty_a;
extern volatile float drill_foc_probe_duty_b;
extern volatile float drill_foc_probe_duty_c;

void drill_foc_probe_math(void);
}

#endif
