#!/usr/bin/env python3
"""Writes the files of integrity/: each one the toolchain's arm7-vectors.hex
damaged in one way (or saved differently), as a technician may be handed it.
Run from anywhere; the files land in integrity/ beside this script."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "integrity")


def record(address, rtype, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + bytes(data)
    check = (-sum(body)) & 0xFF
    return ":" + (body + bytes([check])).hex().upper()


def check_word(third, fourth):
    """The word CalcChecksum writes into characters 18-25 of the fourth line."""
    fields = [third[9:17], third[17:25], third[25:33], third[33:41],
              fourth[9:17], fourth[25:33], fourth[33:41]]
    total = sum(int.from_bytes(bytes.fromhex(f), "little") for f in fields)
    return ((-total) & 0xFFFFFFFF).to_bytes(4, "little").hex().upper()


def write(name, lines, end="\r\n"):
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(end.join(lines).encode("ascii"))


with open(os.path.join(HERE, "arm7-vectors.hex"), "rb") as f:
    good = f.read().decode("ascii").split("\r\n")
if good[-1] == "":
    good.pop()
header, body, eof = good[:2], good[2:-1], good[-1]
assert eof == ":00000001FF" and len(body) >= 8


def whole(lines):
    return lines + [""]            # a line break after the last line


# The same program written without the two header records: the vector table
# is on lines one and two, and lines three and four hold code.
write("no-header.hex", whole(body + [eof]))

# A half-copied file: it ends in the middle of the seventh data record.
write("cut-mid-record.hex", header + body[:6] + [body[6][:21]])

# The end-of-file record is missing.
write("no-end.hex", whole(header + body))

# One data record (line 7) whose checksum does not match its bytes.
bad = body[4]
bad = bad[:-2] + "%02X" % ((int(bad[-2:], 16) + 1) & 0xFF)
write("bad-checksum.hex", whole(header + body[:4] + [bad] + body[5:] + [eof]))

# The fourth line already holds the check word (patched by an earlier tool)
# and keeps its old record checksum: the device starts it, nothing to say.
third, fourth = body[0], body[1]
patched = fourth[:17] + check_word(third, fourth) + fourth[25:]
assert patched != fourth
write("stale-fourth-line.hex", whole(header + [third, patched] + body[2:] + [eof]))

# The last data record moved to a distant address: the conversion would put
# it right behind the one before.
last = body[-1]
count = int(last[1:3], 16)
moved = record(0x0100, 0, bytes.fromhex(last[9:9 + 2 * count]))
write("gap.hex", whole(header + body[:-1] + [moved, eof]))

# A record for 0x0040 repeated after the last data record: the addresses go back.
write("going-back.hex", whole(header + body + [body[4], eof]))

# A record of type 06, which Intel HEX does not have.
write("unknown-type.hex", whole(header + body + [record(0, 6, b"\x12\x34\x56\x78"), eof]))
print("wrote", OUT)
