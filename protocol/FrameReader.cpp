#include "protocol/FrameReader.h"

#include "protocol/OrvaneUtils.h"

namespace FrameReader {

namespace {

using namespace OrvaneUtils;

std::uint8_t u8(const QByteArray& bytes, qsizetype index)
{
    return static_cast<std::uint8_t>(bytes.at(index));
}

// Index of the first SOH STX pair, or -1.
qsizetype frameStart(const QByteArray& buffer)
{
    for (qsizetype i = 0; i + 1 < buffer.size(); ++i) {
        if (buffer.at(i) == SOH && buffer.at(i + 1) == STX)
            return i;
    }
    return -1;
}

// BCC: SOH STX panel command L(hi) L(lo) number count data ETX BCC, where L
// counts the frame number, the count and the data.
constexpr qsizetype BccHeader = 6;
// CRC16: see Crc16At; its length counts the data alone.
constexpr qsizetype CrcHeader = Crc16At::Data;

Frame decodeBcc(const QByteArray& raw)
{
    Frame f;
    f.raw = raw;
    f.panel = u8(raw, 2);
    f.command = u8(raw, 3);
    const qsizetype payload = (qsizetype(u8(raw, 4)) << 8) | u8(raw, 5);
    f.lengthOk = payload >= 2;
    if (f.lengthOk) {
        f.number = u8(raw, 6);
        f.count = u8(raw, 7);
        f.data = raw.mid(8, payload - 2);
    }
    const qsizetype etx = BccHeader + payload;
    f.etxOk = raw.at(etx) == ETX;
    // The BCC covers STX through ETX (1-based positions 2 to etx + 1).
    f.checkOk = CalcBcc(raw, 2, int(etx + 1)) == u8(raw, etx + 1);
    return f;
}

// The addressing and data come from the same decoder the program reads its
// answers with; the reader adds what a device needs besides: the frame
// number and count, and the checks.
Frame decodeCrc(const QByteArray& raw)
{
    const TFrameCRC decoded = DecodeFrameCrc(raw);
    Frame f;
    f.raw = raw;
    f.srcClass = decoded.SrcClass;
    f.srcGroup = decoded.SrcGroup;
    f.srcId = decoded.SrcId;
    f.dstClass = decoded.DstClass;
    f.dstGroup = decoded.DstGroup;
    f.dstId = decoded.DstId;
    f.command = decoded.Command;
    f.number = u8(raw, Crc16At::Number);
    f.count = u8(raw, Crc16At::Count);
    f.data = decoded.Data;
    const qsizetype etx = CrcHeader + f.data.size();
    f.etxOk = raw.at(etx) == ETX;
    // CalcCrc16 keeps the CRC's high byte in its low bits, the order of the wire.
    const std::uint16_t crc = CalcCrc16(raw.left(etx + 1));
    f.checkOk = u8(raw, etx + 1) == (crc & 0xFF) && u8(raw, etx + 2) == (crc >> 8);
    return f;
}

} // namespace

qsizetype headerSize(FrameFormat format)
{
    return format == FrameFormat::Bcc ? BccHeader : CrcHeader;
}

qsizetype trailerSize(FrameFormat format)
{
    return format == FrameFormat::Bcc ? 2 : 3;
}

Result read(const QByteArray& buffer, FrameFormat format)
{
    Result r;
    const qsizetype start = frameStart(buffer);
    if (start < 0) {
        // A lone SOH at the very end may be the first half of the next start.
        r.skipped = buffer.endsWith(SOH) ? buffer.size() - 1 : buffer.size();
        r.consumed = r.skipped;
        return r;
    }
    r.skipped = start;
    r.consumed = start;

    const qsizetype header = headerSize(format);
    const qsizetype available = buffer.size() - start;
    if (available < header)
        return r;
    const qsizetype length = (qsizetype(u8(buffer, start + header - 2)) << 8)
                             | u8(buffer, start + header - 1);
    const qsizetype total = header + length + trailerSize(format);
    if (available < total)
        return r;

    const QByteArray raw = buffer.mid(start, total);
    r.frame = format == FrameFormat::Bcc ? decodeBcc(raw) : decodeCrc(raw);
    r.consumed = start + total;
    return r;
}

} // namespace FrameReader
