/* STM32G030x8: 64 KiB flash at 0x0800_0000, 8 KiB SRAM at 0x2000_0000. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 8K
}
_Min_Stack = 1024;
INCLUDE cortexm_sections.ld
