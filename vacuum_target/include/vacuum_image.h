// The dust collector image's bench interface: what its main module exports
// (its millisecond tick, its interrupt handlers and the RAM records a
// debugger reads by symbol), and through the headers it includes the
// display bus's transfers and the pressure decoding the host's tools watch.
// Counters wrap.
#ifndef VACUUM_TARGET_VACUUM_IMAGE_H
#define VACUUM_TARGET_VACUUM_IMAGE_H

#include <stdint.h>

#include "vacuum_target/src/display_bus.h"
#include "vacuum_target/src/pressure_decode.h"
#include "vacuum_target/src/vacuum_board.h"

// The panel mirror: written between two increments of `epoch` (odd while
// being written).
struct panel_debug {
  uint32_t epoch;
  uint32_t samples;  // panel slots run
  uint32_t now_ms;
  uint32_t raw_adc;  // key-ladder count
  uint32_t power_pressed;
  uint32_t keys_valid;
  uint32_t key;  // a pk_key
  uint32_t level;
  uint32_t run_requested;
  uint32_t learning_request;
  uint32_t output_locked;  // always 1: the output lock admits only "off"
};
static_assert(sizeof(panel_debug) == 11 * 4, "eleven words");

// Causes in g_display_fault besides an si_status of the failed write.
constexpr uint32_t VACUUM_DISPLAY_FAULT_NO_BUS = 256;         // the display bus did not initialise
constexpr uint32_t VACUUM_DISPLAY_FAULT_BEGIN_REFUSED = 257;  // vd_begin refused the frame

extern "C" {
extern volatile uint32_t g_millis;  // written only by SysTick_Handler
extern volatile panel_debug g_vacuum_panel_debug;

extern volatile uint32_t g_display_fault;
extern volatile uint32_t g_display_packets;  // vd_service calls
extern volatile uint32_t g_display_frames;   // frames sent completely

// The pressure records, framed by g_pressure_epoch (odd while being written,
// from the start of a sensor read to the end of its publication).
extern volatile uint32_t g_pressure_epoch;
extern volatile xp_reading g_pressure_decoded;      // zero unless the reading is fresh
extern volatile uint32_t g_pressure_age_status;     // a pv_state
extern volatile uint32_t g_pressure_read_recent;    // 1 while PV_FRESH
extern volatile uint32_t g_pressure_bus_ok;         // the last read succeeded on the bus
extern volatile uint32_t g_pressure_decode_status;  // an xp_status; XP_NO_DATA while a read runs
extern volatile uint32_t g_pressure_started_ms;
extern volatile uint32_t g_pressure_finished_ms;
extern volatile uint32_t g_pressure_attempts;
extern volatile uint32_t g_pressure_status;              // the bus's si_status after the last read
extern volatile uint8_t g_pressure_raw[XP_FRAME_BYTES];  // zero when the read failed
// The profile's range and revision, for a debugger to compare with; nothing
// in the image uses them.
extern volatile int32_t g_pressure_expected_max_pa;
extern volatile int32_t g_pressure_expected_min_pa;
extern volatile int32_t g_pressure_expected_revision;

void SysTick_Handler(void);
void EXTI0_1_IRQHandler(void);
}

#endif
