/* QEMU mps2-an385 / mps2-an386: code memory at 0, data RAM at 0x2000_0000. */
ENTRY(xc_reset)
MEMORY
{
  CODE (rx) : ORIGIN = 0x00000000, LENGTH = 4M
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}
_estack = ORIGIN(RAM) + LENGTH(RAM);
SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } > CODE
  /* Code that a board runs from its own fast RAM runs from code memory here. */
  .text : { *(.text .text.*) *(.ccm_text .ccm_text.*) *(.rodata .rodata.*) } > CODE
  .ARM.exidx : { *(.ARM.exidx*) } > CODE
  .data : { *(.data .data.*) } > RAM
  .bss (NOLOAD) : ALIGN(4) { _sbss = .; *(.bss .bss.* COMMON) . = ALIGN(4); _ebss = .; } > RAM
}
