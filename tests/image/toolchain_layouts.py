#!/usr/bin/env python3
"""Firmware files as real toolchains write them, read by velumet-cli.

ARM7 programs are built here with arm-none-eabi-gcc and written as Intel HEX by
objcopy, srec_cat and Python's intelhex in the layouts those tools use, each
once as linked (the word at 0x14 left 0) and once with the boot check word
already in place. For every file the image velumet-cli writes must equal what
objcopy reads from the same file, with the check word (summed here) at 0x14
and no other byte changed. Programs for other processors, or not linked for
address 0, must be refused with a message that says what they are.

Usage: toolchain_layouts.py --cli PATH/velumet-cli --sources PROJECT_DIR
"""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

from intelhex import IntelHex

SKIP = 77


def run(*cmd, check=True):
    return subprocess.run(cmd, check=check, capture_output=True, text=True)


def record(address, rtype, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper()


def with_check_word(image):
    """The image with the word at 0x14 that makes the eight vectors sum to zero."""
    words = struct.unpack_from("<8I", image.ljust(32, b"\xff"))
    total = sum(w for i, w in enumerate(words) if i != 5)
    return image[:0x14] + struct.pack("<I", (-total) & 0xFFFFFFFF) + image[0x18:]


class Work:
    def __init__(self, cli, sources, folder):
        self.cli, self.sources, self.folder = cli, sources, folder
        self.failures = []
        self.count = 0

    def path(self, name):
        return os.path.join(self.folder, name)

    def fail(self, case, why):
        self.failures.append(f"{case}: {why}")
        print(f"FAIL {case}: {why}")

    # ------------------------------------------------------------ programs

    def arm7(self, name, folder, sources, linker, extra=()):
        elf = self.path(name + ".elf")
        run("arm-none-eabi-gcc", "-mcpu=arm7tdmi", "-marm", "-Os", "-std=c11", "-ffreestanding", "-nostdlib",
            "-Wl,--build-id=none", "-T", os.path.join(folder, linker), "-o", elf,
            *[os.path.join(folder, s) for s in sources], *extra)
        return elf

    def cortex_m(self, name, origin):
        """A Cortex-M3 program whose vector table is linked at `origin`."""
        c = self.path(name + ".c")
        ld = self.path(name + ".ld")
        with open(c, "w") as f:
            f.write("extern unsigned long __stack_top;\n"
                    "void reset(void) { for (;;) {} }\n"
                    "void other(void) { for (;;) {} }\n"
                    "__attribute__((section(\".isr_vector\"), used)) void (*const vectors[16])(void) = {\n"
                    "  (void (*)(void))&__stack_top, reset, other, other, other, other, other, 0,\n"
                    "  0, 0, 0, other, other, 0, other, other };\n")
        with open(ld, "w") as f:
            f.write(f"MEMORY {{ flash (rx) : ORIGIN = {origin:#x}, LENGTH = 64K\n"
                    "         ram (rwx) : ORIGIN = 0x20000000, LENGTH = 8K }\n"
                    "SECTIONS { .text : { KEEP(*(.isr_vector)) *(.text*) *(.rodata*) } > flash\n"
                    "  /DISCARD/ : { *(.data*) *(.bss*) *(.ARM.*) *(.comment) }\n"
                    "  __stack_top = ORIGIN(ram) + LENGTH(ram); }\n")
        elf = self.path(name + ".elf")
        run("arm-none-eabi-gcc", "-mcpu=cortex-m3", "-mthumb", "-Os", "-ffreestanding", "-nostdlib",
            "-Wl,--build-id=none", "-T", ld, "-o", elf, c)
        return elf

    def binary_of(self, hexfile):
        """What objcopy reads from a HEX file: the bytes from its lowest address on."""
        out = hexfile + ".objcopy.bin"
        run("arm-none-eabi-objcopy", "-I", "ihex", "-O", "binary", hexfile, out)
        with open(out, "rb") as f:
            return f.read()

    # ------------------------------------------------------------ layouts

    def layouts(self, name, image, elf=None):
        """(layout, path) for every way the tools write `image` (from address 0)."""
        binary = self.path(name + ".bin")
        with open(binary, "wb") as f:
            f.write(image)
        files = []

        def add(layout, writer, reference=None):
            path = self.path(f"{name}-{layout}.hex")
            writer(path)
            files.append((layout, path, reference or path))

        if elf:
            add("objcopy-elf", lambda p: run("arm-none-eabi-objcopy", "-O", "ihex", elf, p))
        add("objcopy-binary", lambda p: run("arm-none-eabi-objcopy", "-I", "binary", "-O", "ihex", binary, p))
        add("srec_cat-16", lambda p: run("srec_cat", binary, "-binary", "-o", p, "-intel", "-obs=16"))
        add("srec_cat-32", lambda p: run("srec_cat", binary, "-binary", "-o", p, "-intel"))
        add("srec_cat-address-length-2", lambda p: run("srec_cat", binary, "-binary", "-o", p, "-intel",
                                                       "-address-length=2"))
        add("srec_cat-address-length-4", lambda p: run("srec_cat", binary, "-binary", "-o", p, "-intel",
                                                       "-address-length=4", "-obs=16"))

        def intelhex(p):
            ih = IntelHex()
            ih.frombytes(image)
            ih.start_addr = {"EIP": 0x00000000}
            ih.write_hex_file(p)   # the start address record comes first
        add("intelhex", intelhex)

        def records(p, header, per_record=16, end="\r\n", before="", after=""):
            lines = list(header) + [record(at, 0, image[at:at + per_record])
                                    for at in range(0, len(image), per_record)] + [record(0, 1, b"")]
            with open(p, "wb") as f:
                f.write((end.join(before + line + after for line in lines) + end).encode("ascii"))
        linear, segment = record(0, 4, b"\0\0"), record(0, 2, b"\0\0")
        add("two-address-records", lambda p: records(p, [linear, segment]))
        add("segment-record-20-bytes", lambda p: records(p, [segment], per_record=20))
        # The text as other editors and systems leave it; objcopy reads the
        # same records written plainly.
        plain = self.path(f"{name}-one-address-record.hex")
        add("one-address-record", lambda p: records(p, [linear]))
        add("lf", lambda p: records(p, [linear], end="\n"))
        add("cr-only", lambda p: records(p, [linear], end="\r"), plain)
        add("blanks-around-records", lambda p: records(p, [linear], before="  ", after=" \t"), plain)

        def empty_first_line(p):
            records(p, [linear])
            with open(p, "rb") as f:
                body = f.read()
            with open(p, "wb") as f:
                f.write(b"\r\n" + body + b"\x1a")   # and a DOS end-of-file byte after the end record
        add("empty-first-line-and-eof-byte", empty_first_line, plain)
        return files

    # ------------------------------------------------------------ checks

    def cli_image(self, hexfile, case):
        out = hexfile + ".sent.bin"
        done = run(self.cli, "--dry-run", "--write-image", out, hexfile, check=False)
        if done.returncode != 0:
            self.fail(case, f"exit {done.returncode}: {done.stderr.strip()}")
            return None, done
        with open(out, "rb") as f:
            return f.read(), done

    def accepted(self, name, image, elf=None):
        """Every layout of `image`: the image sent is the file's with the check word at 0x14."""
        for layout, path, reference in self.layouts(name, image, elf):
            case = f"{name} / {layout}"
            self.count += 1
            read = self.binary_of(reference)
            expected = with_check_word(read)
            sent, done = self.cli_image(path, case)
            if sent is None:
                continue
            # The last block is filled up with 0xFF.
            if sent[:len(expected)] != expected or set(sent[len(expected):]) - {0xFF}:
                differ = [hex(i) for i in range(min(len(sent), len(expected))) if sent[i] != expected[i]][:8]
                self.fail(case, f"image differs at {differ} (sent {len(sent)} bytes, expected {len(expected)})")
            if image == with_check_word(image) and expected != read:
                self.fail(case, "a file that carries its check word was changed")
            # A dry run ends with its summary line, which names the digest of what a device would receive.
            lines = done.stderr.strip().splitlines()
            summary = lines.pop() if lines and lines[-1].startswith("velumet-cli: dry run, nothing sent: ") else ""
            if not summary.endswith(hashlib.sha256(sent).hexdigest()):
                self.fail(case, f"no summary line with the SHA-256 of the image as sent: {done.stderr.strip()}")
            warned = any("byte-order mark" in line for line in lines)
            if lines and not warned:
                self.fail(case, f"unexpected messages: {chr(10).join(lines)}")

    def refused(self, case, hexfile, says):
        self.count += 1
        out = hexfile + ".sent.bin"
        done = run(self.cli, "--dry-run", "--write-image", out, hexfile, check=False)
        if done.returncode != 2:
            self.fail(case, f"exit {done.returncode}, expected 2: {done.stderr.strip()}")
        for words in says:
            if words not in done.stderr:
                self.fail(case, f"no {words!r} in: {done.stderr.strip()}")
        if os.path.exists(out):
            self.fail(case, "an image was written for a refused file")
        return done


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sources", required=True)
    args = parser.parse_args()
    for tool in ("arm-none-eabi-gcc", "arm-none-eabi-objcopy", "srec_cat"):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode != 0:
            print(f"SKIP: {tool} is not installed (scripts/install-deps.sh installs it)")
            return SKIP

    with tempfile.TemporaryDirectory() as folder:
        w = Work(args.cli, args.sources, folder)
        programs = [
            ("arm7-vectors", w.arm7("arm7-vectors", os.path.join(args.sources, "tests/data/hex/arm7-vectors"),
                                    ["startup.S", "main.c"], "arm7.ld")),
            ("demo", w.arm7("demo", os.path.join(args.sources, "examples"), ["startup.S", "demo.c"], "demo.ld",
                            ["-lgcc"])),
        ]
        for name, elf in programs:
            plain = w.path(name + ".plain.bin")
            run("arm-none-eabi-objcopy", "-O", "binary", elf, plain)
            with open(plain, "rb") as f:
                image = f.read()
            assert image != with_check_word(image), "the program as linked carries no check word"
            w.accepted(name, image, elf)
            w.accepted(name + "-with-check-word", with_check_word(image))

        # A file with a UTF-8 byte-order mark is read, with a warning.
        with open(w.path("arm7-vectors-two-address-records.hex"), "rb") as f:
            sound = f.read()
        marked = w.path("byte-order-mark.hex")
        with open(marked, "wb") as f:
            f.write(b"\xef\xbb\xbf" + sound)
        sent, done = w.cli_image(marked, "byte-order mark")
        if sent is not None and "byte-order mark" not in done.stderr:
            w.fail("byte-order mark", "no warning")

        # Programs that are not ARM7 ones for address 0: refused, saying what they are.
        def hexfile(name, image, address=0):
            ih = IntelHex()
            ih.frombytes(image, offset=address)
            ih.start_addr = {"EIP": address}
            path = w.path(name + ".hex")
            ih.write_hex_file(path)
            return path
        not_arm7 = "not an ARM7/LPC2000 program"
        instead = "choose the firmware built for this device"
        for name, origin, says in [("stm32", 0x08000000, ["start at 0x08000000", "Cortex-M"]),
                                   ("lpc1768", 0, ["Cortex-M"])]:
            elf = w.cortex_m(name, origin)
            path = w.path(name + ".hex")
            run("arm-none-eabi-objcopy", "-O", "ihex", elf, path)
            done = w.refused(f"Cortex-M at {origin:#x}", path, says + [not_arm7, instead])
            if "--force" in done.stderr:
                w.fail(name, "--force is offered for a program of another processor")
        avr = bytes.fromhex("0c9434000c9451000c9451000c945100" * 4) + bytes(64)
        w.refused("AVR", hexfile("avr", avr), ["AVR", not_arm7, instead])
        i8051 = bytes.fromhex("020100") + b"\xff" * 61 + bytes(64)
        w.refused("8051", hexfile("i8051", i8051), ["8051", not_arm7, instead])
        pic16 = bytes.fromhex("8a0104280000000000000000") + bytes(116)
        w.refused("PIC16", hexfile("pic16", pic16), [not_arm7, instead])
        msp430 = bytes.fromhex("31400004b240805a2001") + bytes(118)
        w.refused("MSP430 at 0xC000", hexfile("msp430", msp430, 0xC000), ["start at 0x0000C000", instead])
        with open(w.path("demo.plain.bin"), "rb") as f:
            demo = f.read()
        w.refused("20 bytes", hexfile("short", demo[:20]), ["hold only 20 bytes"])

        # Text that is no HEX file, and a bad digit: said with the line.
        utf16 = w.path("utf16.hex")
        with open(utf16, "wb") as f:
            f.write(sound.decode("ascii").encode("utf-16"))
        w.refused("UTF-16", utf16, ["is UTF-16 text: save it as ASCII"])
        lines = sound.decode("ascii").split("\r\n")
        lines[6] = lines[6][:20] + "G" + lines[6][21:]
        bad = w.path("bad-digit.hex")
        with open(bad, "w") as f:
            f.write("\r\n".join(lines))
        w.refused("bad digit", bad, ["line 7, character 21: 'G' is not a hexadecimal digit"])

        print(f"{w.count} files, {len(w.failures)} failures")
        return 1 if w.failures else 0


if __name__ == "__main__":
    sys.exit(main())
