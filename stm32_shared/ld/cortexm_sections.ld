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

  /* The linker's own stubs (interworking, veneers, indirect functions) and
   * the unwinding tables are empty in these images; placed here, they would
   * be counted as code if one were not. Every image links with
   * --orphan-handling=error, so a section no script names fails its link. */
  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx .iplt .rel.iplt)
    *(.ARM.extab* .gnu.linkonce.armextab.*)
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
    *(.igot.plt)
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

  /* Never loaded: what the debugger and the tools read. */
  .comment 0 : { *(.comment) }
  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_info 0 : { *(.debug_info) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_str 0 : { *(.debug_str) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_macro 0 : { *(.debug_macro) }

  /DISCARD/ :
  {
    *(.ARM.attributes.discard)
  }
}
