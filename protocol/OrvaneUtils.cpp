#include "protocol/OrvaneUtils.h"

#include "protocol/Errors.h"
#include "protocol/FrameFormat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <array>

namespace OrvaneUtils {

namespace {

// Fields on the wire are one byte wide; wider values keep only their low bits.
constexpr char lowByte(int value) { return static_cast<char>(value & 0xFF); }
constexpr char highByte(int value) { return static_cast<char>((value >> 8) & 0xFF); }

// CRC-16/CCITT-FALSE: polynomial 0x1021, MSB first, no reflection, no final XOR,
// one byte per step through a table built at compile time.
constexpr std::uint16_t CrcPolynomial = 0x1021;

constexpr std::array<std::uint16_t, 256> CrcTable = [] {
    std::array<std::uint16_t, 256> table{};
    // The CRC of one byte from a zero register.
    for (unsigned i = 0; i < 256; ++i) {
        auto crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ CrcPolynomial)
                                 : static_cast<std::uint16_t>(crc << 1);
        table[i] = crc;
    }
    return table;
}();
static_assert(CrcTable[1] == 0x1021 && CrcTable[255] == 0x1EF0);

// The plain CRC, high byte in bits 8-15, as the frame needs it.
std::uint16_t crcCcittFalse(const char* bytes, qsizetype size)
{
    std::uint16_t crc = 0xFFFF;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (; size > 0; --size, ++p)
        crc = static_cast<std::uint16_t>((crc << 8) ^ CrcTable[(crc >> 8) ^ *p]);
    return crc;
}

constexpr std::uint16_t swapBytes(std::uint16_t value)
{
    return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}

// Byte at an index, 0 when the input ends before it.
std::uint8_t byteAt(const QByteArray& bytes, qsizetype index)
{
    return index < bytes.size() ? static_cast<std::uint8_t>(bytes.at(index)) : 0;
}

// Up to count bytes from an index; fewer, or none, where the input ends.
QByteArray bytesFrom(const QByteArray& bytes, qsizetype index, qsizetype count)
{
    if (index >= bytes.size())
        return {};
    return bytes.mid(index, std::min(count, bytes.size() - index));
}

} // namespace

std::uint8_t CalcBcc(const QByteArray& bytes, int first, int last)
{
    // Clamped to the string so that a wrong range can never read past it.
    const qsizetype to = std::min<qsizetype>(last, bytes.size());
    // Every byte is shifted left once more for each byte after it, so after eight
    // shifts nothing of it is left: only the range's last bytes decide the result.
    const qsizetype from = std::max<qsizetype>({first, 1, to - 7});
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    std::uint8_t bcc = 0;
    for (qsizetype i = from; i <= to; ++i)
        bcc = static_cast<std::uint8_t>((bcc ^ p[i - 1]) << 1);
    return bcc;
}

QByteArray CreateFrameBcc(const QByteArray& data, int panel, int number, int count)
{
    // The length counts the frame number and the block count as well as the data.
    const int payloadLength = static_cast<int>(data.size() + 2);
    QByteArray frame;
    frame.reserve(data.size() + 10);
    frame.append(SOH);
    frame.append(STX);
    frame.append(lowByte(panel));
    frame.append(FirmwareCommand);
    frame.append(highByte(payloadLength));
    frame.append(lowByte(payloadLength));
    frame.append(lowByte(number));
    frame.append(lowByte(count));
    frame.append(data);
    frame.append(ETX);
    // The check starts at STX: the SOH is not covered.
    frame.append(static_cast<char>(CalcBcc(frame, 2, static_cast<int>(frame.size()))));
    return frame;
}

std::uint16_t CalcCrc16(const QByteArray& bytes)
{
    return swapBytes(crcCcittFalse(bytes.constData(), bytes.size()));
}

QByteArray CreateFrameCrc(std::uint8_t srcClass, std::uint8_t srcGroup, std::uint8_t srcId,
                          std::uint8_t dstClass, std::uint8_t dstGroup, std::uint8_t dstId,
                          std::uint8_t command, int number, int count, const QByteArray& data)
{
    // Unlike the BCC frame, the length counts the data alone.
    const int dataLength = static_cast<int>(data.size());
    QByteArray frame;
    frame.reserve(data.size() + 16);
    frame.append(SOH);
    frame.append(STX);
    frame.append(static_cast<char>(srcClass));
    frame.append(static_cast<char>(srcGroup));
    frame.append(static_cast<char>(srcId));
    frame.append(static_cast<char>(dstClass));
    frame.append(static_cast<char>(dstGroup));
    frame.append(static_cast<char>(dstId));
    frame.append(static_cast<char>(command));
    frame.append(lowByte(number));
    frame.append(lowByte(count));
    frame.append(highByte(dataLength));
    frame.append(lowByte(dataLength));
    frame.append(data);
    frame.append(ETX);
    // The CRC covers the SOH too and goes out high byte first.
    const std::uint16_t crc = crcCcittFalse(frame.constData(), frame.size());
    frame.append(static_cast<char>(crc >> 8));
    frame.append(static_cast<char>(crc & 0xFF));
    return frame;
}

TFrameCRC DecodeFrameCrc(const QByteArray& bytes)
{
    // An answer may arrive cut short or with a length that lies: take what is
    // there and leave the judging to the caller.
    TFrameCRC frame;
    frame.SrcClass = byteAt(bytes, Crc16At::SrcClass);
    frame.SrcGroup = byteAt(bytes, Crc16At::SrcGroup);
    frame.SrcId = byteAt(bytes, Crc16At::SrcId);
    frame.DstClass = byteAt(bytes, Crc16At::DstClass);
    frame.DstGroup = byteAt(bytes, Crc16At::DstGroup);
    frame.DstId = byteAt(bytes, Crc16At::DstId);
    frame.Command = byteAt(bytes, Crc16At::Command);
    frame.Length = bytesFrom(bytes, Crc16At::LengthHigh, 2);
    const qsizetype announced = 256 * byteAt(bytes, Crc16At::LengthHigh) + byteAt(bytes, Crc16At::LengthLow);
    frame.Data = bytesFrom(bytes, Crc16At::Data, announced);
    frame.Crc = bytesFrom(bytes, Crc16At::Data + announced + 1, 2);
    return frame;
}

std::uint8_t ClassCode(int index)
{
    static constexpr std::array<std::uint8_t, 11> codes = {
        0xAA, 0xAB, 0xBA, 0xBB, 0xCA, 0xCB, 0xDA, 0xDB, 0xEA, ComputerClass, 0xEB};
    if (index < 0 || index >= static_cast<int>(codes.size()))
        return 0x00;
    return codes[static_cast<std::size_t>(index)];
}

const QStringList& ClassNames()
{
    static const QStringList names = {
        QStringLiteral("Mensagens"),   QStringLiteral("Multilinhas"),
        QStringLiteral("Digitadores"), QStringLiteral("Microterminais"),
        QStringLiteral("Relógios"),    QStringLiteral("Cronômetro"),
        QStringLiteral("Senhas"),      QStringLiteral("Mostradores"),
        QStringLiteral("Medidores"),   QStringLiteral("Computador"),
        QStringLiteral("Indicadores")};
    return names;
}

QString BytesToHex(const QByteArray& bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(bytes.size() * 4);
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        text.append(QLatin1Char('['));
        text.append(QLatin1Char(digits[b >> 4]));
        text.append(QLatin1Char(digits[b & 0x0F]));
        text.append(QLatin1Char(']'));
    }
    return text;
}

std::uint64_t HexToInt(const QString& text)
{
    std::uint64_t value = 0;
    for (const QChar c : text) {
        const int digit = c.unicode() < HexDigitValue.size() ? HexDigitValue[c.unicode()] : -1;
        if (digit < 0)
            throw EConvertError(QStringLiteral("No Hex-Number"));
        value = value * 16 + unsigned(digit);
    }
    return value;
}

QString SwapHexBytes(const QString& text)
{
    const QString even = (text.size() % 2 != 0) ? QLatin1Char('0') + text : text;
    QString swapped;
    swapped.reserve(even.size());
    for (qsizetype i = even.size() - 2; i >= 0; i -= 2)
        swapped.append(QStringView(even).mid(i, 2));
    return swapped;
}

QString FileDate(const QString& path)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    if (!modified.isValid())
        return {};
    return QLocale().toString(modified.date(), QLocale::ShortFormat);
}

QString ExeFileDate()
{
    return FileDate(QCoreApplication::applicationFilePath());
}

QString PadDate(const QString& date)
{
    QString padded = date;
    if (padded.size() >= 2 && padded.at(1) == QLatin1Char('/'))
        padded.prepend(QLatin1Char('0'));
    if (padded.size() >= 5 && padded.at(4) == QLatin1Char('/'))
        padded.insert(3, QLatin1Char('0'));
    return padded;
}

} // namespace OrvaneUtils
