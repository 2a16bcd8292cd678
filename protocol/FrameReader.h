#pragma once
// What a device does with the bytes it receives: finds the next whole frame in
// a receive buffer, in either format, and checks it. Frames are never escaped,
// so a frame's end follows from its length field alone; bytes before SOH STX
// are skipped. Pure and safe on any input.

#include "protocol/FrameFormat.h"

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace FrameReader {

struct Frame {
    // BCC addresses a panel; CRC16 carries sender and receiver addresses.
    std::uint8_t panel = 0;
    std::uint8_t srcClass = 0;
    std::uint8_t srcGroup = 0;
    std::uint8_t srcId = 0;
    std::uint8_t dstClass = 0;
    std::uint8_t dstGroup = 0;
    std::uint8_t dstId = 0;

    std::uint8_t command = 0;
    std::uint8_t number = 0;   // frame number (low 8 bits on the wire)
    std::uint8_t count = 0;    // block count (low 8 bits on the wire)
    QByteArray data;
    QByteArray raw;            // the whole frame as received

    // A BCC length below 2 leaves no room for the frame number and the count.
    bool lengthOk = true;
    bool etxOk = false;        // ETX stands where the length field puts it
    bool checkOk = false;      // BCC or CRC matches the received bytes

    bool ok() const { return lengthOk && etxOk && checkOk; }
};

struct Result {
    // Bytes to drop from the front of the buffer: the skipped bytes, plus the
    // frame when one was found. Never more than the buffer holds.
    qsizetype consumed = 0;
    qsizetype skipped = 0;
    // Set when a whole frame (by its length field) was in the buffer.
    std::optional<Frame> frame;
};

// Header bytes before the data, and the bytes after it (ETX and check).
qsizetype headerSize(FrameFormat format);
qsizetype trailerSize(FrameFormat format);

Result read(const QByteArray& buffer, FrameFormat format);

} // namespace FrameReader
