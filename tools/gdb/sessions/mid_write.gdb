# The dust collector's pressure records, framed together by their epoch,
# caught in the middle of their write. With the core halted there, the
# reader finds the epoch odd at each of its reads and says so and what to
# do; with the core running, it reads them again itself, 1 ms of the image
# apart, and gets the consistent copy at a later read. Every value
# it prints is read once: an enumeration's number and name come from one
# evaluation of its expression.
fw_says fw_enum counted pv_state $fw_count() -- counted = 0 PV_EMPTY
monitor resume
# The pressure sample is decoded while its records are open.
thbreak xp_decode
continue
fw_says vacuum_records -- odd: being written, at each of 5 reads 1 ms apart: no consistent copy
fw_says vacuum_records -- (continue, or `monitor resume`, and read again)
monitor resume
fw_says vacuum_records -- even: consistent (at read
# An enumeration named after a framed record comes from the record's copy,
# even when the image has rewritten the field since.
monitor halt
python
gdb.execute("fw_framed g_vacuum_panel_debug.epoch g_vacuum_panel_debug 44", to_string=True)
copied = int(gdb.parse_and_eval("$fw_copy.key"))
gdb.execute("set var g_vacuum_panel_debug.key = %d" % (copied + 1))
out = gdb.execute("fw_enum key pk_key g_vacuum_panel_debug.key", to_string=True)
gdb.execute("set var g_vacuum_panel_debug.key = %d" % copied)
if not out.startswith("  key = %d " % copied):
    raise gdb.GdbError("the key was read again, not from the copy: " + out)
end
