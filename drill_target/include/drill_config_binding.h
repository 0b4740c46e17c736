// The drill board's one DRV8316 configuration run: the engine's record
// `drill_config`, its callbacks bound to the SPI transport, PF1 (nSLEEP,
// high = awake) and PA6 (nFAULT, high = no fault), and the two entry
// points. No function of the image starts a run; the bench does.
#ifndef DRILL_TARGET_DRILL_CONFIG_BINDING_H
#define DRILL_TARGET_DRILL_CONFIG_BINDING_H

#include <stdint.h>

#include "drill_target/include/drill_config_async.h"

// Read by a debugger at any time; the sampling modules and the timing abort
// mark it failed on their own failures.
extern "C" volatile dc_runtime drill_config;
extern const dc_hal dc_binding;

// Starts a run once the SPI transport is up: PA6 becomes a plain input.
bool drill_config_bench_begin(uint32_t now, bool startup_qualified);
// Advances the run by at most one step.
void drill_config_service(uint32_t now);

#endif
