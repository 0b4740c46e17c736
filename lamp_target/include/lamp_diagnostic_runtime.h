// The lamp's LED driver supervision from power-up on: the three PCA9956B
// held in reset and released, dark initialisation, the continuous error-flag
// scan, and, when the guard has a frame, the scan paused while frame staging
// writes it into the chips. In every state it insists that the LED outputs
// are blank, the driver reset line is where the state puts it and the bus is
// healthy; any deviation latches a fault that drives every output control
// off on every later poll. Only a reset leaves the fault.
#ifndef LAMP_TARGET_LAMP_DIAGNOSTIC_RUNTIME_H
#define LAMP_TARGET_LAMP_DIAGNOSTIC_RUNTIME_H

#include <stdbool.h>
#include <stdint.h>

#include "lamp_control/lamp_guard.h"
#include "lamp_control/pca9956b_async_bank.h"
#include "lamp_target/include/lamp_frame_stage.h"

// Published raw in the debugger's state variable.
enum lamp_diag_state : uint8_t {
  LDR_UNINITIALIZED = 0,
  LDR_RESET_HOLD = 1,
  LDR_RESET_RECOVERY = 2,
  LDR_READING = 3,
  LDR_FAULT = 4,
  LDR_CONFIGURING = 5,
  LDR_FRAME_STAGING = 6,
};

// Once per boot; a second call latches the fault.
void lamp_diagnostic_runtime_init(uint32_t now);
// At most 5 ms apart.
void lamp_diagnostic_runtime_poll(uint32_t now);
lamp_diag_state lamp_diagnostic_runtime_state(void);
// The main loop must not sleep while this is true.
bool lamp_diagnostic_runtime_needs_poll(void);
// A poll now would move the bus transfer in progress on (or start the next):
// the loop polls once more between its steps then, so that a transfer takes
// little longer than its time on the wire.
bool lamp_diagnostic_runtime_due(void);
// Between two polls: moves the bus work of the state on. In LDR_READING this
// polls only the error-flag scan; in LDR_FRAME_STAGING it moves the
// staging's transfer on and judges its end, and is a whole poll only where
// the staging starts a transfer; in LDR_CONFIGURING it is a whole poll. A
// failure latches the fault as in a poll.
void lamp_diagnostic_runtime_advance(uint32_t now);
// The latest complete, fresh error-flag snapshot. `out` may be written
// even when the result is false.
bool lamp_diagnostic_runtime_get(uint32_t now, pca_async_snapshot* out);
// Starts staging the guard's frame with the profile's currents; the guard and
// profile must outlive the staging.
bool lamp_diagnostic_runtime_prepare_frame(const lg_guard* g, const lamp_current_profile* p, uint32_t now);
// The staged frame is in the chips and still the guard's.
bool lamp_diagnostic_runtime_frame_ready(uint32_t now);

#endif
