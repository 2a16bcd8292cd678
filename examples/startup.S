@ Start-up code of the demo firmware for an ARM7TDMI part with flash at 0.
@
@ The boot loader of these parts runs the user program only when the eight
@ exception vectors sum to zero; the word at 0x14 is reserved for that and left
@ 0 here: the update tool writes the check word into it while it loads the HEX.

        .syntax unified
        .arm
        .section .vectors, "ax"
        .global _start
_start:
        ldr     pc, reset_addr          @ 0x00 reset
        ldr     pc, undef_addr          @ 0x04 undefined instruction
        ldr     pc, swi_addr            @ 0x08 software interrupt
        ldr     pc, pabt_addr           @ 0x0C prefetch abort
        ldr     pc, dabt_addr           @ 0x10 data abort
        .word   0                       @ 0x14 boot check word
        ldr     pc, [pc, #-0xFF0]       @ 0x18 IRQ through the interrupt controller
        ldr     pc, fiq_addr            @ 0x1C FIQ

reset_addr:     .word   reset
undef_addr:     .word   hang
swi_addr:       .word   hang
pabt_addr:      .word   hang
dabt_addr:      .word   hang
fiq_addr:       .word   hang

        .text
reset:
        ldr     sp, =__stack_top
        @ Zero the uninitialised variables before C code runs.
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b
        bl      main
hang:
        b       hang
