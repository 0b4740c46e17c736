# The debug records of the firmware images, read by symbol.
#
#   gdb-multiarch -x tools/gdb/debug_records.gdb build/firmware/drill_firmware.elf
#   (gdb) target extended-remote :3333
#   (gdb) drill_records
#
# README.md ("The debug records") says what lamp_records, drill_records,
# vacuum_records, drill_motor_diag_records and drill_foc_probe_records print
# and how they read a record framed by an epoch. Each record is read once,
# as one block of memory, and everything printed of it, its enumerations
# included, comes from that copy: the running image cannot make a number
# and its name disagree.
#
# A new record is one line in its image's command:
#   fw_record SYMBOL BYTES                   a plain record
#   fw_framed EPOCH SYMBOL BYTES             a record framed by EPOCH
#   fw_epoch_begin EPOCH ... fw_epoch_end EPOCH   several under one epoch
#   fw_enum LABEL TYPE EXPRESSION            a field as its number and name
#   NAME                                     the lines of the command NAME
# BYTES is the record's size, which the tests compare with the ELF's symbol;
# they also require every global variable of the image to be named here.
# An EXPRESSION that names the record printed last (or one of the records
# under the same epoch), or a field of it, is decoded from its copy.
# The image commands and the commands they name hold no nested blocks (the
# tests read them line by line).

set print pretty on

python
class FwReader:
    """The records' reader: each record read once into a copy, a framed one
    again until its epoch reads even and unchanged across the read."""

    READS = 5
    # What else gives a consistent copy of a record that the image rewrites
    # without a pause while it runs.
    ELSEWHERE = {
        "drill_debug_timing": "while the drill streams, `set var drill_debug_timing_capture_request = 1` "
                              "asks it for a consistent copy (drill_timing_records prints it)",
    }

    def __init__(self):
        self.group = None  # [epoch, items] from fw_epoch_begin to fw_epoch_end
        self.last = {}  # symbol -> the copy printed last

    @staticmethod
    def read(symbol):
        """One read of the whole record from the target (or the ELF)."""
        value = gdb.parse_and_eval(symbol)
        memory = gdb.selected_inferior().read_memory(int(value.address), value.type.sizeof)
        return gdb.Value(memory.tobytes(), value.type)

    @staticmethod
    def value_of(expression, copies):
        """EXPRESSION from the copy of the record it names, else read once."""
        symbol, _, path = expression.partition(".")
        if symbol not in copies:
            return gdb.parse_and_eval(expression)
        value = copies[symbol]
        for field in path.split(".") if path else []:
            value = value[field]
        return value

    def show(self, items, copies):
        for item in items:
            if item[0] == "record":
                _, symbol, size = item
                actual = int(gdb.parse_and_eval("sizeof(%s)" % symbol))
                if actual != size:
                    print("%s: %u bytes in this image, %u expected: the reader is out of date" % (symbol, actual, size))
                print("%s = %s" % (symbol, copies[symbol].format_string()))
                gdb.set_convenience_variable("fw_copy", copies[symbol])
            else:
                _, label, type_name, expression = item
                number = int(self.value_of(expression, copies))
                name = gdb.Value(number).cast(gdb.lookup_type(type_name)).format_string()
                print("  %s = %u %s" % (label, number & 0xFFFFFFFF, name))

    def add(self, item):
        if self.group is not None:
            self.group[1].append(item)
            return
        if item[0] == "record":
            self.last = {item[1]: self.read(item[1])}
        self.show([item], self.last)

    def begin(self, epoch):
        if self.group is not None:
            raise gdb.GdbError("fw_epoch_begin %s inside the epoch %s" % (epoch, self.group[0]))
        self.group = [epoch, []]

    def end(self, epoch):
        if self.group is None or self.group[0] != epoch:
            raise gdb.GdbError("fw_epoch_end %s without its fw_epoch_begin" % epoch)
        _, items = self.group
        self.group = None
        records = [item[1] for item in items if item[0] == "record"]
        for reads in range(1, self.READS + 1):
            if reads > 1:
                self.pause()
            before = int(gdb.parse_and_eval(epoch))
            copies = {symbol: self.read(symbol) for symbol in records}
            after = int(gdb.parse_and_eval(epoch))
            consistent = before == after and before % 2 == 0
            if consistent:
                break
        self.last = copies
        self.show(items, copies)
        if consistent:
            again = "" if reads == 1 else " (at read %d of %d, 1 ms apart)" % (reads, self.READS)
            print("  %s %u, even: consistent%s" % (epoch, before, again))
            return
        if before != after:
            seen = "%u -> %u: rewritten while being read" % (before, after)
        else:
            seen = "%u, odd: being written" % before
        print("  %s %s, at each of %d reads 1 ms apart: no consistent copy, the values above may mix two writes" %
              (epoch, seen, self.READS))
        print("    The image rewrites it faster than the probe reads it, or the core is halted in the middle of writing")
        print("    it (continue, or `monitor resume`, and read again). With the core halted between two writes the read")
        print("    is consistent: `monitor halt`, the command, `monitor resume` (on the drill after drill_bench_freeze,")
        print("    so that the halt costs it no time).")
        for record in records:
            if record in self.ELSEWHERE:
                print("    %s: %s." % (record, self.ELSEWHERE[record]))

    @staticmethod
    def pause():
        """Let the image run 1 ms; without a target nothing changes anyway."""
        if gdb.selected_inferior().connection is None:
            return
        try:
            gdb.execute("monitor sleep 1", to_string=True)
        except gdb.error:
            pass


fw_reader = FwReader()


class FwCommand(gdb.Command):
    """A user command named after the function it decorates, which runs it on
    the command's argument; its help is the function's docstring."""

    def __init__(self, function):
        self.__doc__ = function.__doc__
        self.function = function
        super().__init__(function.__name__, gdb.COMMAND_USER)

    def invoke(self, argument, from_tty):
        self.function(argument)


@FwCommand
def fw_record(argument):
    """fw_record SYMBOL BYTES: print a plain record, checking its size."""
    symbol, size = gdb.string_to_argv(argument)
    fw_reader.add(("record", symbol, int(size)))


@FwCommand
def fw_enum(argument):
    """fw_enum LABEL TYPE EXPRESSION: print a value as its number and its name in TYPE."""
    label, type_name, expression = gdb.string_to_argv(argument)
    fw_reader.add(("enum", label, type_name, expression))


@FwCommand
def fw_epoch_begin(argument):
    """fw_epoch_begin EPOCH: the records up to fw_epoch_end EPOCH are framed by EPOCH."""
    fw_reader.begin(argument.strip())


@FwCommand
def fw_epoch_end(argument):
    """fw_epoch_end EPOCH: read the records since fw_epoch_begin EPOCH until consistent, print them and the verdict."""
    fw_reader.end(argument.strip())


@FwCommand
def fw_framed(argument):
    """fw_framed EPOCH SYMBOL BYTES: print a record framed by EPOCH with the verdict."""
    epoch, symbol, size = gdb.string_to_argv(argument)
    fw_reader.begin(epoch)
    fw_reader.add(("record", symbol, int(size)))
    fw_reader.end(epoch)
end

# Right after g_display_fault: $fw_copy is the copy just printed.
define fw_vacuum_display_fault
  if $fw_copy == 256
    printf "  g_display_fault = 256 (the display bus did not initialise)\n"
  else
    if $fw_copy == 257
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
  fw_record lamp_uart_rx_head 1
  fw_record lamp_uart_rx_tail 1
  fw_record rx_stream 724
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

# The drill's bench steps (drill_bench_*): README.md ("Starting the drill's
# sampling chain") gives their order, what each does and why a step freezes
# TIM2 and TIM1, halts the core at the loop's wait for interrupt (after
# which no start-to-start limit applies) and resumes past it. The commands
# leave the core running as `monitor resume` does: GDB still takes it for
# stopped, and the records read the running image. After `set
# $fw_bench_dry = 1` they touch no target and each call is only
# type-checked against the ELF. A function they call needs its line in
# drill_bench_signatures, which the tests compare with the ELF.

set $fw_bench_dry = 0

python
import re


@FwCommand
def fw_refuse(argument):
    """fw_refuse TEXT: end the command that runs it, with TEXT as the error."""
    raise gdb.GdbError(argument)


@FwCommand
def fw_drill_points(argument):
    """fw_drill_points: the drill loop's idle point, from main's code.

    The idle point is main's one wait for interrupt that does not loop on
    itself: a halt is a run of waits for interrupt followed by a branch back
    into the run."""
    block = gdb.block_for_pc(int(gdb.parse_and_eval("&main")))
    while block.function is None:
        block = block.superblock
    code = gdb.selected_inferior().architecture().disassemble(block.start, block.end - 2)
    idle = []
    n = 0
    while n < len(code):
        if code[n]["asm"] != "wfi":
            n += 1
            continue
        end = n
        while end + 1 < len(code) and code[end + 1]["asm"] == "wfi":
            end += 1
        branch = re.match(r"b(\.n|\.w)?\s+0x([0-9a-f]+)", code[end + 1]["asm"]) if end + 1 < len(code) else None
        if not (branch and code[n]["addr"] <= int(branch.group(2), 16) <= code[end]["addr"]):
            idle.extend(code[n:end + 1])
        n = end + 1
    if len(idle) != 1:
        raise gdb.GdbError("main has %d waits for interrupt that go on, not one" % len(idle))
    gdb.set_convenience_variable("fw_drill_idle", idle[0]["addr"])
    gdb.set_convenience_variable("fw_drill_after_idle", idle[0]["addr"] + idle[0]["length"])
    print("idle point 0x%08x (wfi, the next pass from 0x%08x)" %
          (idle[0]["addr"], idle[0]["addr"] + idle[0]["length"]))
end

define fw_signature
  echo $arg0:\040
  whatis $arg0
end
document fw_signature
fw_signature SYMBOL TYPE: print SYMBOL's type in the image (the tests compare it with TYPE).
end

define drill_bench_signatures
  fw_signature main int (void)
  fw_signature _ebss uint32_t []
  fw_signature drill_config_bench_begin bool (uint32_t, bool)
  fw_signature drill_dual_bench_begin bool (uint32_t, bool)
  fw_signature drill_dual_stream_start bool (uint32_t)
  fw_signature drill_current_bench_begin bool (const cq_profile *, uint32_t, bool)
  fw_signature drill_adc_bench_begin bool (uint32_t, bool)
  fw_signature drill_adc_capture_start bool (uint32_t)
  fw_signature drill_adc_take bool (da_sample *, uint32_t)
end
document drill_bench_signatures
Print the type of every symbol of drill_firmware that the bench commands use.
end

define drill_bench_points
  fw_drill_points
end
document drill_bench_points
Find drill_firmware's idle point (the loop's wait for interrupt).
end

# DBGMCU of the STM32G431 (RM0440): APB1FZR1 bit 0 DBG_TIM2_STOP and APB2FZR
# bit 11 DBG_TIM1_STOP stop the timer's counter while the core is halted.
define drill_bench_freeze
  set $fw_apb1fzr1 = 0xE0042008
  set $fw_tim2_stop = 1 << 0
  set $fw_apb2fzr = 0xE0042010
  set $fw_tim1_stop = 1 << 11
  printf "DBGMCU APB1FZR1 0x%08x |= 0x%08x (TIM2), APB2FZR 0x%08x |= 0x%08x (TIM1)\n", $fw_apb1fzr1, $fw_tim2_stop, $fw_apb2fzr, $fw_tim1_stop
  if !$fw_bench_dry
    set *(unsigned int *)$fw_apb1fzr1 |= $fw_tim2_stop
    set *(unsigned int *)$fw_apb2fzr |= $fw_tim1_stop
    if (*(unsigned int *)$fw_apb1fzr1 & $fw_tim2_stop) == 0 || (*(unsigned int *)$fw_apb2fzr & $fw_tim1_stop) == 0
      fw_refuse the DBGMCU freeze bits do not read back set
    end
  end
end
document drill_bench_freeze
Stop TIM2 and TIM1 of drill_firmware while the core is halted; run it right after attaching.
end

define fw_bench_running
  if ((drill_debug_timing.flags & 1) == 0 || drill_debug_timing.fault != DT_NONE) && !$fw_bench_dry
    drill_timing_records
    fw_refuse the foreground loop is not running (a failed start-up or a timing fault halted the image): reset it
  end
end

# The next idle point: from the idle point, past its wait for interrupt.
define fw_bench_next_idle
  if $fw_bench_dry
    printf "dry run: would run to the idle point 0x%08x\n", $fw_drill_idle
  else
    if $pc == $fw_drill_idle
      set $pc = $fw_drill_after_idle
    end
    thbreak *$fw_drill_idle
    continue
    if $pc != $fw_drill_idle
      fw_refuse the core stopped elsewhere than at the idle point; it stays halted
    end
  end
end

# A step's start: the core halted at the idle point, `now` in $fw_now.
define fw_bench_halt_idle
  drill_bench_points
  fw_bench_running
  if drill_dual_state == DU_STREAM && !$fw_bench_dry
    fw_refuse the stream keeps every pass busy: there is no idle point to halt at
  end
  drill_bench_freeze
  if !$fw_bench_dry
    monitor halt
    maintenance flush register-cache
  end
  if $fw_bench_dry || $pc != $fw_drill_idle
    fw_bench_next_idle
  end
  fw_bench_now
end

# One call into the halted image; the result in $fw_bench_result.
define fw_bench_call
  if $fw_bench_dry
    echo dry run: would call $arg0,\040
    whatis $arg0
    set $fw_bench_result = 1
  else
    set $fw_bench_result = $arg0
    echo $arg0:\040
    output $fw_bench_result
    echo \n
  end
end

# `now` from TIM2's counter (RM0440: TIM2 at 0x4000_0000, CNT at offset
# 0x24) into $fw_now. The step's data lie past the last zero-initialised
# variable, in the RAM left to the stack, which grows down from the top of
# RAM and never comes near it (the size report gives its deepest use).
define fw_bench_now
  set $fw_tim2_cnt = 0x40000024
  set $fw_bench_data_at = (uint32_t *)(((unsigned long)&_ebss + 7) & ~7)
  if $fw_bench_dry
    printf "dry run: would read TIM2 CNT at 0x%08x\n", $fw_tim2_cnt
    set $fw_now = 0
  else
    set $fw_now = *(unsigned int *)$fw_tim2_cnt
    printf "now = %u us\n", $fw_now
  end
end

define fw_bench_resume
  if $fw_bench_dry
    echo dry run: would resume\n
  else
    if $pc == $fw_drill_idle
      set $pc = $fw_drill_after_idle
    end
    monitor resume
  end
end

define drill_bench_config
  fw_bench_halt_idle
  fw_bench_call drill_config_bench_begin($fw_now,true)
  drill_config_records
  fw_bench_resume
end
document drill_bench_config
Start drill_firmware's gate driver configuration run at an idle point, print the result and drill_config, resume.
end

define drill_bench_dual
  fw_bench_halt_idle
  fw_bench_call drill_dual_bench_begin($fw_now,true)
  drill_dual_records
  fw_bench_resume
end
document drill_bench_dual
Start drill_firmware's dual ADC bring-up at an idle point (configuration ready), print the result and the dual ADC's records, resume.
end

define drill_bench_stream
  if $argc != 3
    fw_refuse usage: drill_bench_stream ADC_REFERENCE_UV DRV_REFERENCE_UV LIMIT_MA
  end
  fw_bench_halt_idle
  set $fw_bench_profile = (cq_profile *)$fw_bench_data_at
  if !$fw_bench_dry
    set $fw_bench_profile->adc_reference_uv = $arg0
    set $fw_bench_profile->drv_reference_uv = $arg1
    set $fw_bench_profile->limit_ma = $arg2
  end
  printf "profile: adc_reference_uv %u, drv_reference_uv %u, limit_ma %u\n", $arg0, $arg1, $arg2
  fw_bench_call drill_dual_stream_start($fw_now)
  if $fw_bench_result
    fw_bench_now
    fw_bench_call drill_current_bench_begin($fw_bench_profile,$fw_now,true)
  end
  drill_dual_records
  drill_current_records
  fw_bench_resume
end
document drill_bench_stream
drill_bench_stream ADC_REFERENCE_UV DRV_REFERENCE_UV LIMIT_MA: start drill_firmware's DMA stream at an idle point (dual ADC ready) and, in the same halt, its current-sense zero on that profile; print the results and the records, resume.
end

define drill_bench_current
  fw_refuse the current-sense zero starts with the stream, in the same halt: drill_bench_stream ADC_REFERENCE_UV DRV_REFERENCE_UV LIMIT_MA (a stream already running needs a reset first)
end
document drill_bench_current
Refuses: the zero starts with the stream (drill_bench_stream ADC_REFERENCE_UV DRV_REFERENCE_UV LIMIT_MA), since no point between two streaming passes leaves room for a call.
end

define drill_bench_adc
  fw_bench_halt_idle
  fw_bench_call drill_adc_bench_begin($fw_now,true)
  drill_adc_records
  fw_bench_resume
end
document drill_bench_adc
Start drill_firmware's single ADC capture bring-up at an idle point (configuration ready, dual ADC idle), print the result and its records, resume.
end

# A capture must be taken within 1000 us of its last conversion: at the idle
# point that ends it.
define drill_bench_adc_capture
  fw_bench_halt_idle
  fw_bench_call drill_adc_capture_start($fw_now)
  if $fw_bench_result
    fw_bench_next_idle
    fw_bench_now
    set $fw_bench_sample = (da_sample *)$fw_bench_data_at
    fw_bench_call drill_adc_take($fw_bench_sample,$fw_now)
    if $fw_bench_result && !$fw_bench_dry
      print *$fw_bench_sample
    end
  end
  drill_adc_records
  fw_bench_resume
end
document drill_bench_adc_capture
Start one capture of drill_firmware's single ADC (ready) at an idle point, take it at the idle point that ends it, print it and the records, resume.
end
