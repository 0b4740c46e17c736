# The stub's own controls on the compute diagnostic, a Cortex-M4 with its
# FPU: a hardware breakpoint inside a straight run of code, one step, a
# debugger's call with a float argument in s0 and results through memory,
# an interrupt, a reset.
python
arch = gdb.selected_inferior().architecture()
start = int(gdb.parse_and_eval("(unsigned int)&drill_smo_sincos"))
code = arch.disassemble(start, count=40)
at = next(n for n in range(1, len(code) - 1) if code[n]["asm"].startswith("vcmpe") and code[n - 1]["asm"].startswith("vldr"))
gdb.set_convenience_variable("fw_inside", code[at]["addr"])
gdb.set_convenience_variable("fw_next", code[at + 1]["addr"])
gdb.set_convenience_variable("fw_after", code[at + 2]["addr"])
end
thbreak *$fw_inside
continue
fw_expect $pc == $fw_inside -- the hardware breakpoint inside a block did not stop there
# GDB steps an M-profile core by a breakpoint on the next instruction; the
# stub's own step (vCont;s) serves other clients.
stepi
fw_expect $pc == $fw_next -- a step did not take exactly one instruction
maintenance packet vCont;s
maintenance flush register-cache
fw_expect $pc == $fw_after -- the stub's own step did not take exactly one instruction
set $fw_out = (float *)(((unsigned long)&_ebss + 7) & ~7)
call drill_smo_sincos(0.5235988f, $fw_out, $fw_out + 1)
fw_expect $fw_out[0] > 0.4999 && $fw_out[0] < 0.5001 && $fw_out[1] > 0.8659 && $fw_out[1] < 0.8661 -- sin and cos of 30 degrees did not come back from the call
fw_expect $pc == $fw_after -- the call did not give the registers back
python
import threading
threading.Timer(0.2, lambda: gdb.post_event(lambda: gdb.execute("interrupt"))).start()
end
continue
python
if "SIGINT" not in gdb.execute("info program", to_string=True):
    raise gdb.GdbError("an interrupt did not stop the core")
end
monitor reset halt
maintenance flush register-cache
fw_expect $pc == (unsigned int)&Reset_Handler -- a reset did not halt the core at its reset vector
