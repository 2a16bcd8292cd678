#pragma once
// Intel HEX text as firmware tools write it, for tests and benchmarks that
// need a file of a given image.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace HexRecords {

// Image bytes that vary, with no 01 02 or 03 in a pattern a reader could lean
// on, so that a lost or repeated stretch shows. An image of 32 bytes or more
// starts as an ARM7 program does: eight branch instructions, each to its own
// handler, as the exception vectors.
// The image with its first eight words made branch instructions (b <handler>:
// the low three bytes stay as they were), as an ARM7 program's exception
// vectors are.
inline QByteArray withArm7Vectors(QByteArray image)
{
    for (qsizetype word = 0; word < 8 && 4 * word + 3 < image.size(); ++word)
        image[4 * word + 3] = char(0xEA);
    return image;
}

inline QByteArray sampleImage(int size)
{
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 37 + i / 251) & 0xFF);
    return withArm7Vectors(image);
}

// One record line (without line break), with its checksum.
inline QString record(int address, int type, const QByteArray& data)
{
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address));
    bytes.append(char(type));
    bytes.append(data);
    quint8 sum = 0;
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    bytes.append(char(quint8(-sum)));
    return QStringLiteral(":") + QString::fromLatin1(bytes.toHex().toUpper());
}

// Two header records (so the first 32 image bytes sit on lines three and
// four), the image in 16-byte data records with an extended linear address
// record at every 64 KiB, and the end record. Lines end with "\r\n".
inline QString file(const QByteArray& image)
{
    QStringList lines{record(0, 4, QByteArray(2, '\0')), record(0, 2, QByteArray(2, '\0'))};
    for (qsizetype at = 0; at < image.size(); at += 16) {
        if (at > 0 && at % 0x10000 == 0)
            lines << record(0, 4, QByteArray::fromHex(QByteArray::number(qint64(at >> 16), 16).rightJustified(4, '0')));
        lines << record(int(at & 0xFFFF), 0, image.mid(at, 16));
    }
    lines << record(0, 1, {});
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

} // namespace HexRecords
