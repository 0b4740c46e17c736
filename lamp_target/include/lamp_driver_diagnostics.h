// The continuous error-flag scan of the lamp's three PCA9956B: the portable
// bank reader bound to the board's non-blocking I2C reader, with pause and
// resume around frame staging and an abort for the diagnostics' fault path.
#ifndef LAMP_TARGET_LAMP_DRIVER_DIAGNOSTICS_H
#define LAMP_TARGET_LAMP_DRIVER_DIAGNOSTICS_H

#include <stdbool.h>
#include <stdint.h>

#include "lamp_control/pca9956b_async_bank.h"

// Refused once the scan has started a read; otherwise binds the bank.
bool lamp_driver_diagnostics_init(const uint32_t* eligible, uint32_t now);
void lamp_driver_diagnostics_poll(uint32_t now);
// The latest complete, fresh snapshot; false while paused.
bool lamp_driver_diagnostics_get(uint32_t now, pca_async_snapshot* out);
bool lamp_driver_diagnostics_failed(void);
// Stops the scan for good; a read on the wire switches I2C1 off.
void lamp_driver_diagnostics_abort(void);
// Hands the bus over only right after a completed cycle.
bool lamp_driver_diagnostics_pause(uint32_t now);
// Restarts the scan from its first read with fresh time limits.
bool lamp_driver_diagnostics_resume(uint32_t now);

#endif
