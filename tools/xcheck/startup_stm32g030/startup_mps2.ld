/* The STM32G030 image layout on QEMU mps2-an385 (code at 0, RAM at
 * 0x2000_0000), behind a boot stub whose vector table comes first. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 64K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 8K
}
_Min_Stack = 1024;
SECTIONS
{
  .xc_boot : { KEEP(*(.xc_boot)) } > FLASH
}
INCLUDE cortexm_sections.ld
_xc_image_vectors = ADDR(.isr_vector);
