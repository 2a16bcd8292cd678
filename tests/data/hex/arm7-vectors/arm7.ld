/* 32 KiB of flash from address 0, 8 KiB of RAM; everything the image holds
   lies in flash, one section after the other, so the HEX file has no gaps. */
MEMORY
{
    flash (rx)  : ORIGIN = 0x00000000, LENGTH = 32K
    ram   (rwx) : ORIGIN = 0x40000000, LENGTH = 8K
}

ENTRY(_start)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
        . = ALIGN(4);
    } > flash

    /DISCARD/ : { *(.data*) *(.bss*) *(.ARM.*) *(.comment) }

    __stack_top = ORIGIN(ram) + LENGTH(ram);
}
