/* The fixture's memory; its stack reserve (_Min_Stack) comes from the link line. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 8K
}
INCLUDE cortexm_sections.ld
