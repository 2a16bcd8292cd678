/* Memory of a small ARM7TDMI microcontroller: flash from 0, RAM at 0x40000000.
   Code and constant data lie one after the other in flash, so the HEX file is
   one gap-free run of data records from address 0. */
MEMORY
{
    flash (rx)  : ORIGIN = 0x00000000, LENGTH = 128K
    ram   (rwx) : ORIGIN = 0x40000000, LENGTH = 16K
}

ENTRY(_start)

SECTIONS
{
    .text :
    {
        __image_start = .;
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
        . = ALIGN(4);
        __image_end = .;
    } > flash

    /* No initialised variables: nothing would copy them from flash. */
    .data : { *(.data*) } > ram
    ASSERT(SIZEOF(.data) == 0, "demo firmware: initialised variables are not supported")

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss*) *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > ram

    /DISCARD/ : { *(.ARM.*) *(.comment) }

    __stack_top = ORIGIN(ram) + LENGTH(ram);
}
