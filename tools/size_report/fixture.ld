/* The fixture's memory; its stack reserve (_Min_Stack) comes from the link line.
 * Code placed in .ccm_text runs from RAM beside the core, as on the STM32G431. */
MEMORY
{
  FLASH (rx)   : ORIGIN = 0x08000000, LENGTH = 64K
  RAM (rwx)    : ORIGIN = 0x20000000, LENGTH = 8K
  CCMRAM (rwx) : ORIGIN = 0x10000000, LENGTH = 1K
}
INCLUDE cortexm_sections.ld

SECTIONS
{
  .ccm_text : ALIGN(8)
  {
    *(.ccm_text .ccm_text.*)
  } > CCMRAM AT> FLASH
}
