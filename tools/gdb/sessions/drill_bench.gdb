# The drill's whole bench order as the README gives it: freeze, the gate
# driver's configuration to ready, the dual ADC, the stream with its zero,
# the live current for a while, the records; the image must come out of it
# running, its timing intact.
drill_bench_freeze
monitor resume
drill_bench_config
monitor sleep 20
fw_expect drill_config.state == DC_READY -- the configuration did not reach DC_READY
drill_bench_dual
monitor sleep 10
fw_expect drill_dual_state == DU_READY -- the dual ADC did not come up
drill_bench_stream 3300000 3300000 500
monitor sleep 20
fw_expect drill_dual_state == DU_STREAM && drill_debug_current.state == CQ_READY -- the stream and its zero are not running
# 20 ms of live current: a sample every 50 us, each published.
set $fw_received = drill_debug_stream_received
monitor sleep 20
fw_expect drill_debug_stream_received - $fw_received >= 399 && drill_debug_current.state == CQ_READY -- the live current did not go on
# While the stream runs every pass is busy and the timing record's window
# open nearly all the time (its epoch odd): its consistent copy is the
# capture that the image takes on request after a good pass.
set var drill_debug_timing_capture_request = 1
monitor sleep 1
fw_expect drill_debug_timing_capture_request == 0 && (drill_debug_timing_capture_epoch & 1) == 0 -- the image took no timing capture
fw_expect drill_debug_timing_capture.timing.fault == DT_NONE && drill_debug_timing_capture.dual_state == DU_STREAM -- the timing capture does not show the stream running in time
fw_consistent drill_dual_records
fw_consistent drill_current_records
fw_expect drill_debug_timing.fault == DT_NONE && drill_config.state == DC_READY -- the bench steps cost the image its timing
