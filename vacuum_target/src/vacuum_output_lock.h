// Output lock: the rule every fan command passes before the board touches a
// pin or a timer. In this release the fan may only be switched off, whatever
// the fan policy decides.
#ifndef VACUUM_TARGET_VACUUM_OUTPUT_LOCK_H
#define VACUUM_TARGET_VACUUM_OUTPUT_LOCK_H

#include <stdbool.h>
#include <stdint.h>

// True only for switching power off.
bool vacuum_output_lock_allows_power(bool enable);
// True only for a duty of 0.
bool vacuum_output_lock_allows_duty(uint16_t duty_permille);

#endif
