#pragma once
// The two frame formats, their names, and where the fields of a CRC16 frame
// (or answer: the same layout) stand.

#include <QString>
#include <QStringView>

#include <optional>

enum class FrameFormat { Bcc, Crc16 };

// "BCC" or "CRC16": the items of the window's protocol box, and the words of
// the reports.
inline QString frameFormatName(FrameFormat format)
{
    return format == FrameFormat::Bcc ? QStringLiteral("BCC") : QStringLiteral("CRC16");
}

// "bcc" or "crc16": the words of the command lines, manifests and state files.
inline QString frameFormatWord(FrameFormat format)
{
    return frameFormatName(format).toLower();
}

// The format named exactly "BCC" or "CRC16"; none for any other text.
inline std::optional<FrameFormat> frameFormatNamed(QStringView name)
{
    if (name == u"BCC")
        return FrameFormat::Bcc;
    if (name == u"CRC16")
        return FrameFormat::Crc16;
    return std::nullopt;
}

// Positions in a CRC16 frame, counted from 0: SOH STX, six address bytes,
// command, frame number, block count, data length (high byte first), data,
// then ETX and the two CRC bytes.
namespace Crc16At {
inline constexpr qsizetype SrcClass = 2;
inline constexpr qsizetype SrcGroup = 3;
inline constexpr qsizetype SrcId = 4;
inline constexpr qsizetype DstClass = 5;
inline constexpr qsizetype DstGroup = 6;
inline constexpr qsizetype DstId = 7;
inline constexpr qsizetype Command = 8;
inline constexpr qsizetype Number = 9;
inline constexpr qsizetype Count = 10;
inline constexpr qsizetype LengthHigh = 11;
inline constexpr qsizetype LengthLow = 12;
inline constexpr qsizetype Data = 13;   // also the header's size
} // namespace Crc16At

// The bytes of a device's answer to one frame: ACK or NAK alone (BCC), or a
// CRC16 frame carrying one byte.
inline constexpr qsizetype answerBytes(FrameFormat format)
{
    return format == FrameFormat::Bcc ? 1 : Crc16At::Data + 1 + 3;
}
