#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: a handful of real inputs each,
in the layout each target reads (see the comment at the top of its source).
Run from anywhere; the files land beside this script."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def put(target, name, data):
    os.makedirs(os.path.join(HERE, target), exist_ok=True)
    with open(os.path.join(HERE, target, name), "wb") as f:
        f.write(data)


def bcc(body):
    acc = 0
    for b in body:
        acc = ((acc ^ b) << 1) & 0xFF
    return acc


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def frame_bcc(data, panel, number, count):
    payload = bytes([number & 0xFF, count & 0xFF]) + data
    body = bytes([1, 2, panel & 0xFF, 0xAA, len(payload) >> 8, len(payload) & 0xFF]) + payload + b"\x03"
    return body + bytes([bcc(body[1:])])


def frame_crc(src, dst, command, number, count, data):
    body = bytes([1, 2, *src, *dst, command, number & 0xFF, count & 0xFF,
                  len(data) >> 8, len(data) & 0xFF]) + data + b"\x03"
    c = crc16(body)
    return body + bytes([c >> 8, c & 0xFF])


# ---- HEX intake: block size (int16, high byte first) + file
def hexfile(path):
    with open(os.path.join(ROOT, path), "rb") as f:
        return f.read()


for name, size, path in [
    ("worked-example-512", 512, "tests/data/hex/worked-example.hex"),
    ("arm7-vectors-16", 16, "tests/data/hex/arm7-vectors.hex"),
    ("short-record-512", 512, "tests/data/hex/short-record.hex"),
    ("gap-4", 4, "tests/data/hex/gap.hex"),
    ("after-eof-block-0", 0, "tests/data/hex/after-eof.hex"),
    ("no-data-block-minus-1", -1, "tests/data/hex/no-data.hex"),
    ("bad-digit-512", 512, "tests/data/hex/bad-digit.hex"),
    ("three-lines-512", 512, "tests/data/hex/three-lines.hex"),
    ("demo-1024", 1024, "examples/demo.hex"),
]:
    put("hex_intake", name, struct.pack(">h", size) + hexfile(path))
put("hex_intake", "crlf-lowercase-7", struct.pack(">h", 7) + hexfile("tests/data/hex/worked-example.hex")
    .replace(b"\n", b"\r\n").lower())

# ---- settings file: key index, int32, text length + text, then the file
DEFAULT = (
    "[Comunicacao]\r\nPortaSerial=COM1\r\nBaudRate=19200\r\nIP=127.0.0.1\r\nPortaRede=2101\r\n"
    "TipoCom=Serial\r\nRTS=50\r\nTimeout=1000\r\nProtocolo=0\r\nAguardaResp=0\r\nDelay=1000\r\n"
    "[Sistema]\r\nTamBloco=512\r\n[Diretorio]\r\nDirIni=/opt/velumet\r\n"
    "[CRC]\r\nGrupoOrig=0\r\nIdOrig=1\r\nGrupoDest=0\r\nIdDest=1\r\nClasse=0\r\n"
).encode("cp1252")


def settings(key, number, text, file):
    t = text.encode("utf-8")
    return bytes([key]) + struct.pack(">i", number) + bytes([len(t)]) + t + file


put("settings_file", "default", settings(0, 7, "COM3", DEFAULT))
put("settings_file", "tcp-hex-forms", settings(5, 1024, "0x400", (
    "; written by hand\n[comunicacao]\nTipoCom = TCP\nIP=192.0.2.7\nPortaRede=$835\nRTS=0\n"
    "BaudRate=57600\nAguardaResp=yes\nTimeout=0\nDelay=-5\n[Sistema]\nTamBloco=0x400\n"
    "[CRC]\nClasse=11\nGrupoDest=40\n").encode("cp1252")))
put("settings_file", "duplicates-accents", settings(8, -1, "C:\\Usuários\\técnico", (
    "[Diretorio]\r\nDirIni=C:\\Usuários\\técnico\r\nDirIni=D:\\other\r\nsem igual\r\n"
    "[Diretorio]\r\nDirIni=E:\\repeated\r\n[Comunicacao]\r\nProtocolo=5\r\nProtocolo=1").encode("cp1252")))
put("settings_file", "utf8-bom-unterminated", settings(3, 2101, "ｶﾀｶﾅ",
    "\ufeff[Diretorio]\nDirIni=/home/técnico/ファームウェア\n[CRC]\nIdOrig=0X1F".encode("utf-8")))
put("settings_file", "empty", settings(16, 1, "", b""))

# ---- answers: settings byte, then events (0 chunk, 1 time-out, 2 delay, 3 link gone, 4 long chunk)
def setup(crc, blocks, group=0, ident=1):
    return bytes([(1 if crc else 0) | ((blocks - 1) << 1) | (group << 3) | (ident << 5)])


def chunk(data):
    return bytes([0, len(data)]) + data


TICK, DELAY, GONE = b"\x01", b"\x02", b"\x03"
ACK, NAK = b"\x06", b"\x15"


def answer(data, group=0, ident=1, dst_class=0x50):
    return frame_crc((0x10, 0, 1), (dst_class, group, ident), 0xAA, 0, 0, data)


put("answers", "bcc-all-accepted", setup(False, 2) + chunk(ACK) + DELAY + chunk(ACK) + DELAY + chunk(ACK))
put("answers", "bcc-refused-then-silent", setup(False, 1) + chunk(NAK) + chunk(ACK) + DELAY + chunk(NAK)
    + DELAY + TICK + DELAY + TICK)
put("answers", "bcc-two-acks-one-chunk", setup(False, 3) + chunk(ACK + ACK) + DELAY + chunk(b"\x00" + ACK))
put("answers", "crc-all-accepted", setup(True, 2) + chunk(answer(ACK)) + DELAY + chunk(answer(ACK))
    + DELAY + chunk(answer(ACK)))
put("answers", "crc-split-refused-foreign", setup(True, 2, 1, 2)
    + chunk(answer(ACK, 1, 2)[:5]) + chunk(answer(ACK, 1, 2)[5:]) + DELAY
    + chunk(answer(NAK, 1, 2)) + DELAY + chunk(answer(ACK, 3, 3)) + TICK + DELAY
    + chunk(b"\xff\x01" + answer(ACK, 1, 2)))
put("answers", "crc-garbage-stream", setup(True, 1) + b"\x04\x07\x07" + b"\x55\x01\x00\x00\x7f\x10\x03"
    + TICK + chunk(answer(ACK)) + GONE)

# ---- frame reader: format byte (bit 0 CRC16), then the stream
put("frame_reader", "bcc-start-and-block", b"\x00" + frame_bcc(b"\x02\x55", 1, 0, 4)
    + frame_bcc(bytes([0x11, 0x22, 0x33, 0x44]), 1, 1, 4))
put("frame_reader", "bcc-garbage-before", b"\x00" + b"\x06\x15\x01" + frame_bcc(bytes(range(16)), 31, 256, 2))
put("frame_reader", "crc-start-and-block", b"\x01" + frame_crc((0x50, 0, 1), (0x10, 0, 1), 0xAA, 0, 2, b"\x02\x55")
    + frame_crc((0x50, 0, 1), (0x10, 0, 1), 0xAA, 1, 2, bytes(range(32))))
put("frame_reader", "crc-answer-split-start", b"\x01" + answer(ACK) + b"\x01")
