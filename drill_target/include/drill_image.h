// The drill image's bench interface: what its main module exports (its
// debug records, read by a debugger by symbol, all zero at reset, and the
// foreground pass, a watch point), and through the headers it includes
// every other symbol a debugger or the host's tools read, watch or call:
// the modules' records and their bench entry points.
#ifndef DRILL_TARGET_DRILL_IMAGE_H
#define DRILL_TARGET_DRILL_IMAGE_H

#include <stdint.h>

#include "drill_target/include/drill_adc_capture.h"
#include "drill_target/include/drill_button_target.h"
#include "drill_target/include/drill_config_binding.h"
#include "drill_target/include/drill_current.h"
#include "drill_target/include/drill_dual_adc.h"
#include "drill_target/include/drill_encoder_target.h"
#include "drill_target/include/drill_spi_transport.h"
#include "drill_target/include/drill_timebase.h"
#include "drill_target/include/drill_timing.h"
#include "stm32_shared/include/fw_runtime.h"

// A consistent copy of the timing record and the sampling state, taken
// between windows on request and on the fatal path.
struct dt_snapshot {
  dt_record timing;
  du_sample sample;          // drill_debug_stream_sample
  uint32_t dual_state;       // drill_dual_state
  uint32_t config_state;     // drill_config.state
  uint32_t stream_received;  // drill_debug_stream_received
  uint32_t stream_epoch;     // drill_debug_stream_epoch
};
static_assert(sizeof(dt_snapshot) == 104 && offsetof(dt_snapshot, dual_state) == 88, "the record a debugger reads");

extern "C" {
extern volatile uint32_t drill_debug_now_us;               // time of the current pass
extern volatile uint32_t drill_debug_pwm_stage_available;  // drill_pwm_stage_init at start-up
// drill_timebase_init at start-up (0 when skipped); 1 from every pass whose window opened.
extern volatile uint32_t drill_debug_timebase_available;
extern volatile uint32_t drill_debug_spi_available;  // drill_spi_init at start-up
// The last stream sample the foreground published, its epoch (odd while it
// is written) and the count of published samples (wraps).
extern volatile du_sample drill_debug_stream_sample;
extern volatile uint32_t drill_debug_stream_epoch;
extern volatile uint32_t drill_debug_stream_received;
extern volatile dt_snapshot drill_debug_timing_capture;
// A debugger writes 1 for one capture after the next good pass; the image clears it.
extern volatile uint32_t drill_debug_timing_capture_request;
extern volatile uint32_t drill_debug_timing_capture_epoch;  // odd while the capture is written
}

// One foreground pass at `now`; true when it found nothing in progress.
bool drill_foreground_service(uint32_t now);
// One timing window around one pass; false once the timing rules failed,
// after the abort path has run.
FW_WATCH_POINT bool drill_timed_foreground(bool* idle);

#endif
