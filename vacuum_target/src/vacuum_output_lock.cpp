/*
 * Refuses every fan command except switching power off or a duty of 0.
 */
#include "vacuum_target/src/vacuum_output_lock.h"

bool vacuum_output_lock_allows_power(bool enable) { return !enable; }

bool vacuum_output_lock_allows_duty(uint16_t duty_permille) { return duty_permille == 0u; }
