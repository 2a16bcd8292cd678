#pragma once
// Helpers that need no window state: checks, frame building and decoding,
// hexadecimal text, and the About box's date.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace OrvaneUtils {

// Named byte values shared by both frame formats and the answer handling.
inline constexpr char SOH = 0x01;
inline constexpr char STX = 0x02;
inline constexpr char ETX = 0x03;
inline constexpr char ACK = 0x06;
inline constexpr char NAK = 0x15;            // what a device sends to refuse a BCC frame
inline constexpr char FirmwareCommand = char(0xAA);
inline constexpr std::uint8_t ComputerClass = 0x50;
inline const QByteArray StartData = QByteArray("\x02\x55", 2);

// Decoded CRC16 frame. The frame number, block count, SOH, STX and ETX are not kept.
struct TFrameCRC {
    std::uint8_t SrcClass = 0;
    std::uint8_t SrcGroup = 0;
    std::uint8_t SrcId = 0;
    std::uint8_t DstClass = 0;
    std::uint8_t DstGroup = 0;
    std::uint8_t DstId = 0;
    std::uint8_t Command = 0;
    QByteArray Length;   // the two length bytes as received, high byte first
    QByteArray Data;
    QByteArray Crc;      // up to two check bytes as received
};

// Shift-and-XOR check over positions first..last (1-based, both included).
// The caller keeps the positions inside the string; last < first gives 0.
std::uint8_t CalcBcc(const QByteArray& bytes, int first, int last);

// BCC frame: SOH STX panel 0xAA L(hi) L(lo) number count data ETX BCC.
QByteArray CreateFrameBcc(const QByteArray& data, int panel, int number, int count);

// CRC-16/CCITT-FALSE of every byte, returned with its two bytes swapped:
// bits 0-7 hold the CRC's high byte, bits 8-15 its low byte.
std::uint16_t CalcCrc16(const QByteArray& bytes);

QByteArray CreateFrameCrc(std::uint8_t srcClass, std::uint8_t srcGroup, std::uint8_t srcId,
                          std::uint8_t dstClass, std::uint8_t dstGroup, std::uint8_t dstId,
                          std::uint8_t command, int number, int count, const QByteArray& data);

// Reads only what the input holds, whatever its length bytes announce.
TFrameCRC DecodeFrameCrc(const QByteArray& bytes);

// Destination class code for an item index of the class box; 0x00 outside 0..10.
std::uint8_t ClassCode(int index);
// The class box's items, index 0 to 10 ("Mensagens" ... "Indicadores").
const QStringList& ClassNames();

// "[00][06][AB]": two upper-case digits in brackets per byte.
QString BytesToHex(const QByteArray& bytes);

// The value of each byte as a hexadecimal digit of either case, -1 for any
// other byte: the one digit table of HexToInt, the HEX intake and its checks.
inline constexpr std::array<std::int8_t, 256> HexDigitValue = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        table[c] = std::int8_t(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) {
        table[c] = std::int8_t(c - 'A' + 10);
        table[c - 'A' + 'a'] = std::int8_t(c - 'A' + 10);
    }
    return table;
}();

// Hexadecimal text to number; empty text gives 0. Throws EConvertError("No Hex-Number").
std::uint64_t HexToInt(const QString& text);
// Two-digit groups in reverse order ("1A2B3C4D" -> "4D3C2B1A", "ABC" -> "BC0A").
QString SwapHexBytes(const QString& text);

// Last-modification date of the running executable in the locale's short date format.
QString ExeFileDate();
// The same for any file: its last-modification date (local time) in the short date
// format of the default QLocale; empty when the file cannot be found.
QString FileDate(const QString& path);
// Pads day and month of a day/month/year text with a leading "0".
QString PadDate(const QString& date);

} // namespace OrvaneUtils
