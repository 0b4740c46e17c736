# The debug records of the firmware images, read by symbol.
#
#   gdb-multiarch -x tools/gdb/debug_records.gdb build/firmware/drill_firmware.elf
#   (gdb) target extended-remote :3333
#   (gdb) drill_records
#
# lamp_records, drill_records, vacuum_records, drill_motor_diag_records and
# drill_foc_probe_records print every record of their image, the running core's RAM through the probe, or without a target the
# initial values in the ELF. A record framed by an epoch is followed by the
# epoch's verdict: even and unchanged across the read is a consistent copy,
# odd means the image was writing it, a change means it was rewritten while
# being read; either way, read it again. Enumerations are printed as their
# number and name.
#
# A new record is one line in its image's command:
#   fw_record SYMBOL BYTES                   a plain record
#   fw_framed EPOCH SYMBOL BYTES             a record framed by EPOCH
#   fw_epoch_begin EPOCH ... fw_epoch_end EPOCH   several under one epoch
#   fw_enum LABEL TYPE EXPRESSION            a field decoded by name
#   NAME                                     the lines of the command NAME
# BYTES is the record's size, which the tests compare with the ELF's symbol;
# they also require every global variable of the image to be named here.
# The image commands and the commands they name hold no nested blocks (the
# tests read them line by line).

set print pretty on

define fw_record
  if sizeof($arg0) != $arg1
    echo $arg0:
    printf " %u bytes in this image, %u expected: the reader is out of date\n", sizeof($arg0), $arg1
  end
  echo $arg0 =\040
  output $arg0
  echo \n
end
document fw_record
fw_record SYMBOL BYTES: print a plain record, checking its size.
end

define fw_epoch_begin
  set $fw_epoch = $arg0
end
document fw_epoch_begin
fw_epoch_begin EPOCH: note the epoch before reading the records it frames.
end

define fw_epoch_end
  set $fw_epoch_after = $arg0
  if $fw_epoch_after != $fw_epoch
    echo \040\040$arg0
    printf " %u -> %u: rewritten while being read, read again\n", $fw_epoch, $fw_epoch_after
  else
    echo \040\040$arg0
    if $fw_epoch & 1
      printf " %u, odd: being written, read again\n", $fw_epoch
    else
      printf " %u, even: consistent\n", $fw_epoch
    end
  end
end
document fw_epoch_end
fw_epoch_end EPOCH: the verdict on the records read since fw_epoch_begin.
end

define fw_framed
  fw_epoch_begin $arg0
  fw_record $arg1 $arg2
  fw_epoch_end $arg0
end
document fw_framed
fw_framed EPOCH SYMBOL BYTES: print a record framed by EPOCH with the verdict.
end

define fw_enum
  echo \040\040$arg0 =
  printf " %u ", $arg2
  output ($arg1)($arg2)
  echo \n
end
document fw_enum
fw_enum LABEL TYPE EXPRESSION: print a value as its number and its name in TYPE.
end

define fw_vacuum_display_fault
  if g_display_fault == 256
    printf "  g_display_fault = 256 (the display bus did not initialise)\n"
  else
    if g_display_fault == 257
      printf "  g_display_fault = 257 (the display driver refused the frame)\n"
    else
      fw_enum g_display_fault si_status g_display_fault
    end
  end
end

define lamp_records
  fw_record SystemCoreClock 4
  fw_record system_tick_ms 4
  fw_record lamp_debug_i2c_pins_init_ok 4
  fw_record lamp_debug_i2c_clock_init_ok 4
  fw_record lamp_debug_ir_init_ok 4
  fw_record lamp_debug_factory_vrefint_cal 4
  fw_record lamp_debug_i2c_pins_available 4
  fw_record lamp_debug_i2c_clock_available 4
  fw_record lamp_debug_adc_valid 4
  fw_record lamp_debug_adc_failed 4
  fw_record lamp_debug_adc_frame 20
  fw_record lamp_debug_measurement_status 4
  fw_enum status lamp_measurement_status lamp_debug_measurement_status
  fw_record lamp_debug_measurement_valid 4
  fw_record lamp_debug_measurement 32
  fw_enum quality_flags lamp_measurement_flags lamp_debug_measurement.quality_flags
  fw_record lamp_debug_candidate_ntc_valid 4
  fw_record lamp_debug_candidate_ntc_centic 4
  fw_record lamp_debug_input_available_bits 4
  fw_record lamp_debug_raw_input_bits 4
  fw_framed lamp_debug_bench_epoch lamp_debug_bench_capture 80
  fw_enum measurement_status lamp_measurement_status lamp_debug_bench_capture.measurement_status
  fw_enum quality_flags lamp_measurement_flags lamp_debug_bench_capture.quality_flags
  fw_record lamp_debug_frame_prepares 4
  fw_record lamp_debug_frame_ready 4
  fw_record lamp_debug_off_pin_mask 4
  fw_record lamp_debug_diagnostic_state 4
  fw_enum state lamp_diag_state lamp_debug_diagnostic_state
  fw_record lamp_debug_diagnostic_valid 4
  fw_framed lamp_debug_diagnostic_epoch lamp_debug_diagnostic_snapshot 132
  fw_record lamp_debug_uart_dropped_bytes 4
  fw_record lamp_debug_uart_hardware_errors 4
  fw_record lamp_debug_crc_valid_frames 4
  fw_record lamp_debug_last_ticket_id 4
  fw_record lamp_debug_guard_rejections 4
  fw_record lamp_debug_ui_session_opens 4
  fw_record lamp_debug_ui_commands 4
  fw_record lamp_debug_ui_acks_queued 4
  fw_record lamp_debug_ui_ack_failures 4
  fw_record lamp_debug_ticket_requests_queued 4
  fw_record lamp_debug_ticket_request_failures 4
end
document lamp_records
Print every debug record of lamp_firmware.
end

define drill_timing_records
  fw_framed drill_debug_timing.epoch drill_debug_timing 64
  fw_enum fault dt_fault drill_debug_timing.fault
  fw_record drill_debug_timing_capture_request 4
  fw_framed drill_debug_timing_capture_epoch drill_debug_timing_capture 104
  fw_enum timing.fault dt_fault drill_debug_timing_capture.timing.fault
  fw_enum dual_state du_state drill_debug_timing_capture.dual_state
  fw_enum config_state dc_state drill_debug_timing_capture.config_state
end
document drill_timing_records
Print the drill's pass timing and its last capture.
end

define drill_config_records
  fw_record drill_config 28
  fw_enum state dc_state drill_config.state
  fw_enum error dc_error drill_config.error
end
document drill_config_records
Print the drill's gate driver configuration run.
end

define drill_adc_records
  fw_record drill_adc_state 1
  fw_enum drill_adc_state da_state drill_adc_state
  fw_record drill_adc_error 1
  fw_enum drill_adc_error da_error drill_adc_error
end
document drill_adc_records
Print the drill's single ADC capture.
end

define drill_dual_records
  fw_record drill_dual_state 1
  fw_enum drill_dual_state du_state drill_dual_state
  fw_record drill_dual_error 4
  fw_enum drill_dual_error du_reason drill_dual_error
  fw_framed drill_debug_stream_epoch drill_debug_stream_sample 24
  fw_record drill_debug_stream_received 4
end
document drill_dual_records
Print the drill's dual ADC and the last stream sample published.
end

define drill_current_records
  fw_framed drill_debug_current.epoch drill_debug_current 80
  fw_enum state cq_state drill_debug_current.state
  fw_enum fault cq_fault drill_debug_current.fault
end
document drill_current_records
Print the drill's current-sense zero and live current.
end

define drill_records
  fw_record SystemCoreClock 4
  fw_record drill_debug_now_us 4
  fw_record drill_debug_pwm_stage_available 4
  fw_record drill_debug_timebase_available 4
  fw_record drill_debug_spi_available 4
  fw_record drill_debug_tick_wakeups 4
  drill_timing_records
  drill_config_records
  drill_adc_records
  drill_dual_records
  drill_current_records
  fw_framed drill_debug_button.epoch drill_debug_button 28
  fw_enum last_command dc_command drill_debug_button.last_command
  fw_framed drill_debug_encoder.epoch drill_debug_encoder 36
end
document drill_records
Print every debug record of drill_firmware.
end

define vacuum_records
  fw_record SystemCoreClock 4
  fw_record g_millis 4
  fw_record g_tach_edges 4
  fw_record g_vacuum_diagnostics 36
  fw_enum fan_status vacuum_fan_status_t g_vacuum_diagnostics.fan_status
  fw_framed g_vacuum_panel_debug.epoch g_vacuum_panel_debug 44
  fw_enum key pk_key g_vacuum_panel_debug.key
  fw_record g_display_fault 4
  fw_vacuum_display_fault
  fw_record g_display_packets 4
  fw_record g_display_frames 4
  fw_epoch_begin g_pressure_epoch
  fw_record g_pressure_decoded 24
  fw_record g_pressure_age_status 4
  fw_enum state pv_state g_pressure_age_status
  fw_record g_pressure_read_recent 4
  fw_record g_pressure_bus_ok 4
  fw_record g_pressure_decode_status 4
  fw_enum status xp_status g_pressure_decode_status
  fw_record g_pressure_started_ms 4
  fw_record g_pressure_finished_ms 4
  fw_record g_pressure_attempts 4
  fw_record g_pressure_status 4
  fw_enum status si_status g_pressure_status
  fw_record g_pressure_raw 5
  fw_epoch_end g_pressure_epoch
  fw_record g_pressure_expected_max_pa 4
  fw_record g_pressure_expected_min_pa 4
  fw_record g_pressure_expected_revision 4
end
document vacuum_records
Print every debug record of vacuum_firmware.
end

define drill_motor_diag_records
  fw_record SystemCoreClock 4
  fw_framed drill_compute_diagnostic.epoch drill_compute_diagnostic 80
end
document drill_motor_diag_records
Print the record of drill_motor_diag (status 2: passed; 0x8000000n: a failed check).
end

define drill_foc_probe_records
  fw_record SystemCoreClock 4
  fw_record drill_foc_probe_status 4
  fw_record drill_foc_probe_q_voltage_v 4
  fw_record drill_foc_probe_duty_a 4
  fw_record drill_foc_probe_duty_b 4
  fw_record drill_foc_probe_duty_c 4
end
document drill_foc_probe_records
Print the results of drill_foc_probe (status 0x1F: every case passed).
end
