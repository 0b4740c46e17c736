# On a fresh boot, in place of the dual ADC: the configuration, then the
# single ADC's bring-up and one capture of PA0 to PA3, which read the
# board's mid-scale current-sense outputs.
drill_bench_freeze
monitor resume
drill_bench_config
monitor sleep 20
fw_expect drill_config.state == DC_READY -- the configuration did not reach DC_READY
drill_bench_adc
monitor sleep 10
fw_expect drill_adc_state == DA_READY -- the single ADC did not come up
drill_bench_adc_capture
fw_expect $fw_bench_result && drill_adc_state == DA_READY -- the capture was not taken
fw_expect $fw_bench_sample->raw[0] == 2048 && $fw_bench_sample->raw[3] == 2048 && $fw_bench_sample->sequence == 1 -- the capture does not hold the board's levels
monitor sleep 5
fw_expect drill_debug_timing.fault == DT_NONE -- the capture cost the image its timing
