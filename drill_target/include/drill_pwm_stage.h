// TIM1 as the drill's three-phase PWM stage, kept blanked: configured as a
// centre-aligned 20 kHz stage with 1 us dead time, counter stopped, every
// output disabled and no pin routed to it. From there it can arm and run a
// sampling configuration whose channel 4 reference, on TRGO2, triggers the
// phase-current conversions once per PWM period, outputs still off.
#ifndef DRILL_TARGET_DRILL_PWM_STAGE_H
#define DRILL_TARGET_DRILL_PWM_STAGE_H

#include <stdint.h>

struct drill_drive_view;  // drill_board.h

namespace drill_pwm {
constexpr uint32_t PERIOD = 400;           // ARR; centre-aligned, so 800 ticks of 16 MHz: 20 kHz
constexpr uint32_t MIN_PULSE = 16;         // a compare lies strictly between MIN_PULSE and PERIOD - MIN_PULSE
constexpr uint32_t PRESCALER = 7;          // 128 MHz / 8 = 16 MHz
constexpr uint32_t DTG_VALUE = 0x80;       // BDTR: (64 + 0) x 2 = 128 clocks, 1 us; MOE clear
constexpr uint32_t CR1_VALUE = 0xE0;       // ARPE, centre-aligned mode 3, counter stopped
constexpr uint32_t CCMR1_VALUE = 0x6868;   // channels 1, 2: PWM mode 1, compare preload
constexpr uint32_t CCMR2_VALUE = 0x68;     // channel 3 likewise; channel 4 frozen
constexpr uint32_t SAMPLE_CCMR2 = 0x7868;  // plus channel 4 in PWM mode 2 with preload
constexpr uint32_t SAMPLE_CR2 = 0x700000;  // MMS2 = 0111: TRGO2 is OC4REF
constexpr uint32_t SAMPLE_COMPARE = 200;   // CCR4: half-way up the count
}  // namespace drill_pwm

bool drill_pwm_stage_init(void);
bool drill_pwm_stage_available(void);
// Phase duties as fractions of the period (65535 = full period), rounded to
// the nearest compare; each must give a compare of 17 to 383.
bool drill_pwm_stage_write(uint16_t a, uint16_t b, uint16_t c);
bool drill_pwm_sampling_available(void);
// The same, on the drive's pins as the caller read them for its own check.
bool drill_pwm_sampling_available(const drill_drive_view& v);
bool drill_pwm_sampling_arm(void);
bool drill_pwm_sampling_start(void);
void drill_pwm_sampling_pause(void);
void drill_pwm_sampling_abort(void);

#endif
