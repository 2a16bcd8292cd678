@ Exception vectors of an ARM7TDMI part at address 0, then the reset code.
@ The word at 0x14 is the one the boot loader checks: the image tool writes the
@ two's complement of the other seven vectors there, so it is left 0 here.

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
        bl      main
hang:
        b       hang
