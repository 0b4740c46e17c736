/* The timed core's clock probe: a program of known instructions for the
 * STM32G030's and the STM32G431's memory maps (their own linker scripts).
 * The host test runs it on the timed core and compares the time between its
 * counter reads with the timing table, and its registers across an
 * exception with what they were.
 *
 * Thumb-1, so one source serves both cores; CLOCK_PROBE_DWT adds the M4's
 * cycle counter, its switch to 128 MHz and the sequences of Thumb-2
 * instructions, which it runs from the CCM SRAM, where no wait state hides
 * in their cycles. */
    .syntax unified
    .thumb

    .equ SYST_CSR, 0xE000E010
    .equ SYST_RVR, 0xE000E014
    .equ SYST_CVR, 0xE000E018
    .equ ICSR, 0xE000ED04
    .equ PENDSVSET, 0x10000000
    .equ DEMCR, 0xE000EDFC
    .equ TRCENA, 0x01000000
    .equ DWT_CTRL, 0xE0001000
    .equ DWT_CYCCNT, 0xE0001004
    .equ GPIOA_IDR, 0x50000010
    .equ RCC_CR, 0x40021000
    .equ RCC_CFGR, 0x40021008
    .equ RCC_PLLCFGR, 0x4002100C
    .equ FLASH_ACR, 0x40022000
    .equ PLL_128MHZ, 0x01004032  /* HSI16 / 4 x 64 / 2 */
    .equ PLLON, 0x01000000
    .equ PLLRDY, 0x02000000

    .section .isr_vector, "a"
    .word _estack
    .word Reset_Handler
    .rept 12
    .word Default_Handler
    .endr
    .word PendSV_Handler /* 14 */
    .word Default_Handler /* 15 */

    .bss
    .align 2
    .global probe_ticks, probe_cycles, probe_pendsv, probe_ipsr, probe_result, probe_sp, probe_fault_address, probe_io
    .global probe_ticks_pll, probe_cycles_pll, probe_sequences, probe_data
    .type probe_ticks, %object
    .type probe_cycles, %object
    .type probe_ticks_pll, %object
    .type probe_cycles_pll, %object
    .type probe_sequences, %object
    .type probe_data, %object
    .type probe_pendsv, %object
    .type probe_ipsr, %object
    .type probe_result, %object
    .type probe_sp, %object
    .type probe_fault_address, %object
    .type probe_io, %object
probe_ticks: .space 16   /* SysTick before and after 100 and 200 loops */
probe_cycles: .space 16  /* the same from the DWT cycle counter (M4) */
probe_pendsv: .space 4   /* PendSV entries */
probe_ipsr: .space 4     /* IPSR as the handler saw it */
probe_result: .space 4   /* 1: every register came back, 3: also with SP on the other 4-byte phase */
probe_sp: .space 8       /* SP before and after the realigned case */
probe_fault_address: .space 4  /* set by the test: read at the end */
probe_io: .space 8       /* M0+: SysTick around a read of the I/O port */
probe_ticks_pll: .space 16   /* M4: the same as probe_ticks at 128 MHz */
probe_cycles_pll: .space 16  /* and as probe_cycles */
probe_sequences: .space 96   /* the counter before and after each sequence */
probe_data: .space 16        /* what the sequences load and store; the first word points to itself */

/* The counter at `counter` read around 100 loops, then around 200, into
 * the four words at `out`. */
    .macro measure_both out, counter
    ldr r4, =\out
    ldr r5, =\counter
    movs r0, #100
    bl measure
    str r6, [r4, #0]
    str r7, [r4, #4]
    movs r0, #200
    bl measure
    str r6, [r4, #8]
    str r7, [r4, #12]
    .endm

    .text
    .thumb_func
    .global Default_Handler
Default_Handler:
    b Default_Handler

    .thumb_func
    .global Reset_Handler
Reset_Handler:
    ldr r0, =SYST_RVR
    ldr r1, =0x00FFFFFF
    str r1, [r0]
    ldr r0, =SYST_CVR
    str r1, [r0]
    ldr r0, =SYST_CSR
    movs r1, #5          /* processor clock, no interrupt, enabled */
    str r1, [r0]
#ifdef CLOCK_PROBE_DWT
    ldr r0, =DEMCR
    ldr r1, =TRCENA
    str r1, [r0]
    ldr r0, =DWT_CTRL
    movs r1, #1
    str r1, [r0]
#endif
    measure_both probe_ticks, SYST_CVR
#ifdef CLOCK_PROBE_DWT
    measure_both probe_cycles, DWT_CYCCNT
    ldr r5, =DWT_CYCCNT
    bl fall_through
    bl switch_to_pll
    measure_both probe_ticks_pll, SYST_CVR
    measure_both probe_cycles_pll, DWT_CYCCNT
    bl copy_ccm_text
    ldr r5, =DWT_CYCCNT
    ldr r0, =sequences
    blx r0
#else
    /* A read of the single-cycle I/O port between two SysTick reads. */
    ldr r2, =GPIOA_IDR
    ldr r5, =SYST_CVR
    ldr r4, =probe_io
    ldr r6, [r5]
    ldr r1, [r2]
    ldr r7, [r5]
    str r6, [r4, #0]
    str r7, [r4, #4]
    ldr r5, =SYST_CVR
    bl sequences
#endif
    bl registers_survive
    ldr r4, =probe_result
    movs r0, #1
    str r0, [r4]
    push {r0}            /* SP now on the other 4-byte phase: one of the two frames is realigned */
    mov r0, sp
    ldr r4, =probe_sp
    str r0, [r4]
    bl registers_survive
    mov r0, sp
    ldr r4, =probe_sp
    str r0, [r4, #4]
    pop {r0}
    ldr r4, =probe_result
    movs r0, #3
    str r0, [r4]
    ldr r1, =probe_fault_address
    ldr r1, [r1]
    cmp r1, #0
    beq park
    ldr r0, [r1]
    .global park
    .thumb_func
park:
    b park

#ifdef CLOCK_PROBE_DWT
/* The PLL's 128 MHz from HSI16, after the flash's four wait states, as the
 * drill's clock set-up makes it (without its checks). */
    .thumb_func
switch_to_pll:
    ldr r0, =FLASH_ACR
    ldr r1, [r0]
    movs r2, #0xF
    bics r1, r2
    adds r1, #4
    str r1, [r0]
1:  ldr r1, [r0]
    ands r1, r2
    cmp r1, #4
    bne 1b
    ldr r0, =RCC_PLLCFGR
    ldr r1, =PLL_128MHZ
    str r1, [r0]
    ldr r0, =RCC_CR
    ldr r1, [r0]
    ldr r2, =PLLON
    orrs r1, r2
    str r1, [r0]
    ldr r2, =PLLRDY
2:  ldr r1, [r0]
    tst r1, r2
    beq 2b
    ldr r0, =RCC_CFGR
    ldr r1, [r0]
    movs r2, #3
    orrs r1, r2
    str r1, [r0]
    movs r2, #0xC
3:  ldr r1, [r0]
    ands r1, r2
    cmp r1, #0xC
    bne 3b
    bx lr

/* .ccm_text from its load address in flash to the CCM SRAM. */
    .thumb_func
copy_ccm_text:
    ldr r0, =_sccm_text
    ldr r1, =_eccm_text
    ldr r2, =_siccm_text
1:  cmp r0, r1
    bhs 2f
    ldr r3, [r2]
    str r3, [r0]
    adds r0, #4
    adds r2, #4
    b 1b
2:  bx lr

/* Two reads of the counter at r5 around a branch not taken, which falls
 * through into the middle of the flash line it is in: no wait state there,
 * though the block before was reached by a call. */
    .balign 8
    .thumb_func
fall_through:
    ldr r6, [r5]
    cmp r0, r0
    bne 1f
    ldr r7, [r5]
1:  bx lr
#endif

/* r5: the counter's address; r0: loops. The reads land in r6 and r7. */
    .balign 8
    .thumb_func
measure:
    ldr r6, [r5]
1:  subs r0, #1
    bne 1b
    ldr r7, [r5]
    bx lr

/* The counter at r5 read around a sequence, into the next two words of
 * probe_sequences (r4); a no-op on either side keeps the reads out of the
 * sequence's pairs of instructions. */
    .macro sequence_begin
    ldr r6, [r5]
    nop
    .endm
    .macro sequence_end
    nop
    ldr r7, [r5]
    str r6, [r4, #0]
    str r7, [r4, #4]
    adds r4, #8
    .endm

/* Sequences whose cycles the test takes from Arm's published timings, in
 * the order of its table; r3 points to probe_data. */
#ifdef CLOCK_PROBE_DWT
    .section .ccm_text, "ax"
#endif
    .thumb_func
sequences:
    ldr r4, =probe_sequences
    ldr r3, =probe_data
    str r3, [r3]
    movs r1, #3
    movs r2, #5
    sequence_begin       /* four loads */
    ldr r0, [r3]
    ldr r1, [r3, #4]
    ldr r2, [r3, #8]
    ldr r0, [r3, #12]
    sequence_end
    sequence_begin       /* a load, then a load from the address it loaded */
    ldr r0, [r3]
    ldr r1, [r0]
    sequence_end
    sequence_begin       /* a load, then a store of what it loaded */
    ldr r0, [r3, #4]
    str r0, [r3, #8]
    sequence_end
    sequence_begin       /* two stores */
    str r0, [r3, #4]
    str r1, [r3, #8]
    sequence_end
    sequence_begin       /* a store, then a load */
    str r0, [r3, #4]
    ldr r1, [r3, #8]
    sequence_end
    sequence_begin       /* a load from an address computed right before */
    adds r1, r3, #4
    ldr r0, [r1]
    sequence_end
    sequence_begin       /* four multiplies */
    muls r0, r1, r0
    muls r0, r1, r0
    muls r0, r1, r0
    muls r0, r1, r0
    sequence_end
    sequence_begin       /* interrupts masked and unmasked */
    cpsid i
    cpsie i
    sequence_end
#ifdef CLOCK_PROBE_DWT
    sequence_begin       /* four multiply-accumulates */
    mla r0, r1, r2, r0
    mla r0, r1, r2, r0
    mla r0, r1, r2, r0
    mla r0, r1, r2, r0
    sequence_end
    sequence_begin       /* a doubleword load, then a load */
    ldrd r0, r1, [r3]
    ldr r2, [r3, #8]
    sequence_end
    sequence_begin       /* a load from the literal pool */
    ldr r0, =0x12345678
    sequence_end
    sequence_begin       /* an If-Then block of two */
    cmp r0, r0
    ite eq
    moveq r1, r2
    movne r2, r1
    sequence_end
#endif
    bx lr
    .ltorg
    .text

/* Pends PendSV with every register and the flags at known values, then
 * checks them after the handler ran. Returns only when all came back. */
    .thumb_func
registers_survive:
    push {r4, r5, r6, r7, lr}
    ldr r0, =ICSR
    ldr r1, =PENDSVSET
    movs r2, #0x22
    mov r8, r2
    movs r2, #0x33
    mov r9, r2
    movs r2, #0x44
    mov r10, r2
    movs r2, #0x55
    mov r11, r2
    movs r2, #0x66
    mov r12, r2
    movs r2, #0x12
    movs r3, #0x13
    movs r4, #0x14
    movs r5, #0x15
    movs r6, #0x16
    movs r7, #0x17
    str r1, [r0]         /* pended: taken at the next block */
    movs r0, #0x10
    movs r1, #0x11
    cmp r0, r6           /* N set, Z, C and V clear */
    b 1f
1:  bpl fail
    beq fail
    bcs fail
    bvs fail
    cmp r0, #0x10
    bne fail
    cmp r1, #0x11
    bne fail
    cmp r2, #0x12
    bne fail
    cmp r3, #0x13
    bne fail
    cmp r4, #0x14
    bne fail
    cmp r5, #0x15
    bne fail
    cmp r6, #0x16
    bne fail
    cmp r7, #0x17
    bne fail
    mov r0, r8
    cmp r0, #0x22
    bne fail
    mov r0, r9
    cmp r0, #0x33
    bne fail
    mov r0, r10
    cmp r0, #0x44
    bne fail
    mov r0, r11
    cmp r0, #0x55
    bne fail
    mov r0, r12
    cmp r0, #0x66
    bne fail
    pop {r4, r5, r6, r7, pc}
fail:
    b fail

/* Counts itself, records IPSR and clobbers what the frame saves and the
 * flags. */
    .thumb_func
PendSV_Handler:
    ldr r0, =probe_pendsv
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    mrs r1, ipsr
    ldr r0, =probe_ipsr
    str r1, [r0]
    movs r0, #0
    movs r1, #0
    movs r2, #0
    movs r3, #0
    mov r12, r0
    cmp r0, r0           /* Z and C set */
    bx lr

    .ltorg
