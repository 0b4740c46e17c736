// The NTC's code turned into a candidate temperature through the table of
// its divider (the NTC below 10 kOhm), 125 degC down to -40 degC.
#ifndef LAMP_TARGET_LAMP_NTC_H
#define LAMP_TARGET_LAMP_NTC_H

#include <stdbool.h>
#include <stdint.h>

// Temperature in 0.01 degC interpolated between table rows; false for a null
// `out` or a code outside the table (134..3975).
bool lamp_ntc_candidate_temperature(uint16_t raw, int32_t* out);

#endif
