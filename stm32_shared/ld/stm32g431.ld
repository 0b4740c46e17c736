/* STM32G431xB: 128 KiB flash at 0x0800_0000; SRAM1 16 KiB and SRAM2 6 KiB at
 * 0x2000_0000 with the 10 KiB CCM SRAM aliased right behind them: 32 KiB. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 128K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 32K
}
_Min_Stack = 2048;
INCLUDE cortexm_sections.ld
