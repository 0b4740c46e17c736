// The lamp image's bench interface: what its main module exports (its
// millisecond tick, the debug variables a debugger reads by symbol, its
// ticket send hook, its SysTick handler and the loop's watch points), and
// through the headers it includes every other symbol a debugger or the
// host's tools read, watch or call. Every debug variable is zero at reset
// and only the main loop writes it; counters wrap.
#ifndef LAMP_TARGET_LAMP_IMAGE_H
#define LAMP_TARGET_LAMP_IMAGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lamp_control/aiw_stream.h"
#include "lamp_control/lamp_guard.h"
#include "lamp_control/lamp_guard_wire_adapter.h"
#include "lamp_control/pca9956b_async_bank.h"
#include "lamp_target/include/lamp_adc.h"
#include "lamp_target/include/lamp_bench_capture.h"
#include "lamp_target/include/lamp_diagnostic_runtime.h"
#include "lamp_target/include/lamp_measurement.h"
#include "lamp_target/include/lamp_uart.h"
#include "stm32_shared/include/fw_c_layout.h"
#include "stm32_shared/include/fw_runtime.h"

extern "C" {

// Milliseconds since SysTick started; written only by SysTick_Handler.
extern volatile uint32_t system_tick_ms;

// Start-up.
extern volatile uint32_t lamp_debug_i2c_pins_init_ok;     // result of lamp_i2c_pins_init
extern volatile uint32_t lamp_debug_i2c_clock_init_ok;    // result of lamp_i2c_clock_init
extern volatile uint32_t lamp_debug_ir_init_ok;           // result of lamp_board_ir_init
extern volatile uint32_t lamp_debug_factory_vrefint_cal;  // the factory VREFINT calibration word

// Input pass.
extern volatile uint32_t lamp_debug_i2c_pins_available;       // lamp_i2c_pins_available
extern volatile uint32_t lamp_debug_i2c_clock_available;      // lamp_i2c_clock_available
extern volatile uint32_t lamp_debug_adc_valid;                // a fresh ADC frame was obtained
extern volatile uint32_t lamp_debug_adc_failed;               // lamp_adc_failed
extern volatile lamp_adc_frame lamp_debug_adc_frame;          // last fresh frame
extern volatile uint32_t lamp_debug_measurement_status;       // of the newest frame; LAMP_MEAS_STALE without one
extern volatile uint32_t lamp_debug_measurement_valid;        // the newest fresh frame measured LAMP_MEAS_OK
extern volatile lamp_measurement lamp_debug_measurement;      // last LAMP_MEAS_OK measurement
extern volatile uint32_t lamp_debug_candidate_ntc_valid;      // the newest fresh frame gave a candidate temperature
extern volatile int32_t lamp_debug_candidate_ntc_centic;      // last candidate, 0.01 degC
extern volatile uint32_t lamp_debug_input_available_bits;     // 0 thermal, 1 interlock, 2 key, 3 infrared usable
extern volatile uint32_t lamp_debug_raw_input_bits;           // 0 thermal closed, 1 interlock closed, 2 key
                                                              // pressed, 3 infrared usable, 4 infrared high,
                                                              // 5 hand present (filtered)
extern volatile uint32_t lamp_debug_bench_epoch;              // odd while lamp_debug_bench_capture is written
extern volatile lamp_bench_capture lamp_debug_bench_capture;  // made by the pass that saw a new frame, the frame
                                                              // go stale or new input bits (its captured_ms)

// Diagnostics pass.
extern volatile uint32_t lamp_debug_frame_prepares;    // frames handed to frame staging
extern volatile uint32_t lamp_debug_frame_ready;       // lamp_diagnostic_runtime_frame_ready
extern volatile uint32_t lamp_debug_off_pin_mask;      // lamp_output_pins_read_off (LAMP_OFF_* bits)
extern volatile uint32_t lamp_debug_diagnostic_state;  // lamp_diag_state, raw
extern volatile uint32_t lamp_debug_diagnostic_valid;  // a fresh error-flag snapshot was obtained
extern volatile uint32_t lamp_debug_diagnostic_epoch;  // odd while lamp_debug_diagnostic_snapshot is written
extern volatile pca_async_snapshot lamp_debug_diagnostic_snapshot;  // last fresh snapshot

// Loop.
extern volatile uint32_t lamp_debug_uart_dropped_bytes;       // last seen receive-ring drops
extern volatile uint32_t lamp_debug_uart_hardware_errors;     // last seen line errors
extern volatile uint32_t lamp_debug_crc_valid_frames;         // AI wire messages decoded, any type
extern volatile uint32_t lamp_debug_last_ticket_id;           // ticket_id of the last decoded result
extern volatile uint32_t lamp_debug_guard_rejections;         // results the guard refused
extern volatile uint32_t lamp_debug_ui_session_opens;         // UI session-open messages received
extern volatile uint32_t lamp_debug_ui_commands;              // UI command messages received
extern volatile uint32_t lamp_debug_ui_acks_queued;           // UI acks placed in the transmit queue
extern volatile uint32_t lamp_debug_ui_ack_failures;          // UI messages left unanswered
extern volatile uint32_t lamp_debug_ticket_requests_queued;   // ticket dispatches that queued a ticket
extern volatile uint32_t lamp_debug_ticket_request_failures;  // dispatches that failed to send or were refused

void SysTick_Handler(void);
}

// The AI wire receive framer: its counters tell what became of every byte
// the loop took from the receive ring.
extern aiw_stream rx_stream;

// The image's lamp_ticket_send_fn: queues the ticket on the serial link.
bool lamp_send_ticket(void* context, const uint8_t* packet, size_t length);

// The loop's two passes, each a watch point: the diagnostics pass (the
// runtime's poll and what follows it) and the input pass (ADC, board
// inputs, measurement and bench record, ending in the guard's poll).
FW_WATCH_POINT void lamp_diagnostics_pass(void);
FW_WATCH_POINT void lamp_input_pass(void);
// The receive step's stretch between two messages, also a watch point:
// received bytes into the framer until one completes a message (true).
FW_WATCH_POINT bool lamp_receive_bytes(void);

// A bench stages a frame by writing a lit guard and a current profile into
// RAM the image leaves unused and handing both to
// lamp_diagnostic_runtime_prepare_frame: the host writes them in its own
// layout, which these pins hold to the image's.
FW_SHARED_PIN_SIZE(lg_config, 516);
FW_SHARED_PIN_OFFSET(lg_config, max_run_ms, 4);
FW_SHARED_PIN_OFFSET(lg_config, ticket_lifetime_ms, 8);
FW_SHARED_PIN_OFFSET(lg_config, max_poll_gap_ms, 12);
FW_SHARED_PIN_OFFSET(lg_config, channel_input_mw, 16);
FW_SHARED_PIN_OFFSET(lg_config, fixed_input_mw, 504);
FW_SHARED_PIN_OFFSET(lg_config, input_budget_mw, 508);
FW_SHARED_PIN_OFFSET(lg_config, calibration_id, 512);
FW_SHARED_PIN_SIZE(lg_inputs, 5);
FW_SHARED_PIN_SIZE(lg_guard, 720);
FW_SHARED_PIN_OFFSET(lg_guard, mode, 516);
FW_SHARED_PIN_OFFSET(lg_guard, inputs, 517);
FW_SHARED_PIN_OFFSET(lg_guard, hand_present, 522);
FW_SHARED_PIN_OFFSET(lg_guard, vision_status_seen, 523);
FW_SHARED_PIN_OFFSET(lg_guard, vision_status_ms, 524);
FW_SHARED_PIN_OFFSET(lg_guard, configured, 528);
FW_SHARED_PIN_OFFSET(lg_guard, armed, 529);
FW_SHARED_PIN_OFFSET(lg_guard, output_enable, 530);
FW_SHARED_PIN_OFFSET(lg_guard, pending_ticket, 531);
FW_SHARED_PIN_OFFSET(lg_guard, frame_active, 532);
FW_SHARED_PIN_OFFSET(lg_guard, session_id, 536);
FW_SHARED_PIN_OFFSET(lg_guard, ticket_counter, 544);
FW_SHARED_PIN_OFFSET(lg_guard, ticket_min_source_frame_seq, 552);
FW_SHARED_PIN_OFFSET(lg_guard, last_source_frame_seq, 560);
FW_SHARED_PIN_OFFSET(lg_guard, source_frame_seen, 568);
FW_SHARED_PIN_OFFSET(lg_guard, ticket_issued_ms, 572);
FW_SHARED_PIN_OFFSET(lg_guard, frame_issued_ms, 576);
FW_SHARED_PIN_OFFSET(lg_guard, run_started_ms, 580);
FW_SHARED_PIN_OFFSET(lg_guard, run_duration_ms, 584);
FW_SHARED_PIN_OFFSET(lg_guard, last_poll_ms, 588);
FW_SHARED_PIN_OFFSET(lg_guard, pwm, 592);
// The host reads the framer's record whole, in its own layout.
FW_SHARED_PIN_SIZE(aiw_stream, 724);
FW_SHARED_PIN_OFFSET(aiw_stream, used, 168);
FW_SHARED_PIN_OFFSET(aiw_stream, discarded_bytes, 196);
FW_SHARED_PIN_OFFSET(aiw_stream, work, 204);
FW_SHARED_PIN_SIZE(lamp_current_profile, 68);
FW_SHARED_PIN_OFFSET(lamp_current_profile, iref, 4);
FW_SHARED_PIN_OFFSET(lamp_current_profile, physically_qualified, 65);

#endif
