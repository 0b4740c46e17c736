/* STM32G431xB: 128 KiB flash at 0x0800_0000; SRAM1 16 KiB and SRAM2 6 KiB at
 * 0x2000_0000; the 10 KiB CCM SRAM at 0x1000_0000 on the core's own buses,
 * where code runs with no wait state (the system bus sees it again at
 * 0x2000_5800, right behind SRAM2). The same facts are in stm32g431.h. */
MEMORY
{
  FLASH (rx)   : ORIGIN = 0x08000000, LENGTH = 128K
  RAM (rwx)    : ORIGIN = 0x20000000, LENGTH = 22K
  CCMRAM (rwx) : ORIGIN = 0x10000000, LENGTH = 10K
}
_Min_Stack = 2048;
INCLUDE cortexm_sections.ld

/* Code placed in .ccm_text runs from the CCM SRAM; the reset handler copies
 * it there from flash before anything else. Its bounds are absolute
 * symbols, not labels in the code. */
SECTIONS
{
  .ccm_text : ALIGN(8)
  {
    *(.ccm_text .ccm_text.*)
    . = ALIGN(4);
  } > CCMRAM AT> FLASH
  _siccm_text = LOADADDR(.ccm_text);
  _sccm_text = ABSOLUTE(ADDR(.ccm_text));
  _eccm_text = ABSOLUTE(ADDR(.ccm_text) + SIZEOF(.ccm_text));
}
