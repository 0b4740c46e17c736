# A halt right after a busy pass of the configuration run ($fw_test_frozen:
# whether TIM2 and TIM1 stay frozen). Frozen, it costs the image nothing:
# the run goes on to ready. Running, the halt's time reaches TIM2, the next
# pass starts too long after the busy one, and the image halts in DT_LIMIT.
monitor resume
drill_bench_config
if !$fw_test_frozen
  set *(unsigned int *)$fw_apb1fzr1 &= ~$fw_tim2_stop
  set *(unsigned int *)$fw_apb2fzr &= ~$fw_tim1_stop
end
set $fw_busy = drill_debug_timing.active_windows
break drill_timed_foreground if drill_debug_timing.active_windows != $fw_busy
continue
delete
fw_expect drill_debug_timing.fault == DT_NONE && drill_config.state != DC_READY -- the halt did not come in the configuration run
monitor resume
monitor sleep 20
if $fw_test_frozen
  fw_expect drill_debug_timing.fault == DT_NONE && drill_config.state == DC_READY -- a halt after a busy pass cost the image its timing with TIM2 and TIM1 frozen
else
  fw_expect drill_debug_timing.fault == DT_LIMIT && drill_config.state == DC_FAILED -- a halt after a busy pass with TIM2 running did not end in the timing fault
end
