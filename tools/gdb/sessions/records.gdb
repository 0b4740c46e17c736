# An image's record reader (<image>_records, named after the ELF) against the
# running image: every framed record read with an even epoch, unchanged
# across the read, $fw_records_wait_ms (300 unless a case sets it) of the
# image's time after it is resumed.
monitor resume
if $_isvoid($fw_records_wait_ms)
  set $fw_records_wait_ms = 300
end
eval "monitor sleep %d", $fw_records_wait_ms
python
image = gdb.current_progspace().filename.split("/")[-1]
gdb.execute("fw_consistent %s_records" % image.replace("_firmware.elf", "").replace(".elf", ""))
end
