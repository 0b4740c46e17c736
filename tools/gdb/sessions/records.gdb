# An image's record reader (<image>_records, named after the ELF) against the
# running image: every framed record read with an even epoch, unchanged
# across the read.
monitor resume
monitor sleep 300
python
image = gdb.current_progspace().filename.split("/")[-1]
gdb.execute("fw_consistent %s_records" % image.replace("_firmware.elf", "").replace(".elf", ""))
end
