#!/bin/sh
# Builds demo.hex, the demo firmware, from demo.c, startup.S and demo.ld with
# the ARM bare-metal toolchain (Debian: gcc-arm-none-eabi, binutils-arm-none-eabi).
# See README.md.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

arm-none-eabi-gcc -mcpu=arm7tdmi -marm -O2 -std=c11 -Wall -Wextra \
    -ffreestanding -nostdlib -Wl,--build-id=none -T "$here/demo.ld" \
    -o "$work/demo.elf" "$here/startup.S" "$here/demo.c" -lgcc
arm-none-eabi-size "$work/demo.elf"
arm-none-eabi-objcopy -O ihex "$work/demo.elf" "$work/demo-body.hex"

# Two header records in front (extended linear address 0, extended segment
# address 0) put the first 32 bytes, the vector table, on lines 3 and 4, where
# the update tool writes the boot check word.
{
    printf ':020000040000FA\r\n:020000020000FC\r\n'
    cat "$work/demo-body.hex"
} > "$here/demo.hex"
echo "wrote $here/demo.hex"
