/* Sections of every Cortex-M image; the device script sets MEMORY. The
 * stack takes the top of RAM; _Min_Stack keeps at least that much free. */
ENTRY(Reset_Handler)

_estack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  .isr_vector : ALIGN(512)
  {
    KEEP(*(.isr_vector))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.exidx :
  {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } > FLASH

  /* Static constructors with side effects are not allowed: the start-up code
   * runs none, so an image that needs one must fail to link. */
  .init_array (NOLOAD) :
  {
    KEEP(*(.init_array*))
    KEEP(*(.preinit_array*))
  } > FLASH
  ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run")

  _sidata = LOADADDR(.data);
  .data : ALIGN(4)
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT> FLASH

  .bss (NOLOAD) : ALIGN(4)
  {
    _sbss = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  .stack_reserve (NOLOAD) : ALIGN(8)
  {
    . = . + _Min_Stack;
  } > RAM

  /DISCARD/ :
  {
    *(.ARM.attributes.discard)
  }
}
