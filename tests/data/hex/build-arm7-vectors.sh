#!/bin/sh
# Rebuilds arm7-vectors.hex from arm7-vectors/ with the ARM bare-metal toolchain
# (Debian: gcc-arm-none-eabi, binutils-arm-none-eabi). The result is committed,
# so the tests need no cross compiler.
#
# Two header records go in front of the compiler's records (an extended linear
# address and an extended segment address, both 0), so that the third and
# fourth lines of the file hold the first 32 bytes: the vector table.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$here/arm7-vectors
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

arm-none-eabi-gcc -mcpu=arm7tdmi -marm -Os -ffreestanding -nostdlib \
    -Wl,--build-id=none -T "$src/arm7.ld" \
    -o "$work/arm7-vectors.elf" "$src/startup.S" "$src/main.c"
arm-none-eabi-objcopy -O ihex "$work/arm7-vectors.elf" "$work/body.hex"

{
    printf ':020000040000FA\r\n:020000020000FC\r\n'
    cat "$work/body.hex"
} > "$here/arm7-vectors.hex"
echo "wrote $here/arm7-vectors.hex"
