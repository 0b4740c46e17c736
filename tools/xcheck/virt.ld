/* QEMU virt (ARMv7-A): everything in RAM at 0x4000_0000. */
ENTRY(_start)
MEMORY
{
  RAM (rwx) : ORIGIN = 0x40000000, LENGTH = 16M
}
_estack = ORIGIN(RAM) + LENGTH(RAM);
SECTIONS
{
  .text : { *(.text.start) *(.text .text.*) *(.rodata .rodata.*) } > RAM
  .ARM.exidx : { *(.ARM.exidx*) } > RAM
  .data : { *(.data .data.*) } > RAM
  .bss (NOLOAD) : ALIGN(4) { _sbss = .; *(.bss .bss.* COMMON) . = ALIGN(4); _ebss = .; } > RAM
}
