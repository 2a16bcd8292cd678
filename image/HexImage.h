#pragma once
// From Intel HEX lines to the binary image and its blocks. Pure functions:
// no window, no thread; the loader and the command-line tool share them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <functional>
#include <optional>
#include <map>
#include <vector>

namespace HexImage {

// The lines of a HEX file as views into the file's bytes. Lines end with
// "\n", "\r\n" or a lone "\r" (a last line without a break counts); blanks
// around a record, a UTF-8 byte-order mark before the first line and one DOS
// end-of-file byte (0x1A) after the last are not part of any line. A file of
// millions of lines costs one buffer and two offsets per line, not one text
// object per line. The bytes stay as they were read: a line that is changed
// (the check word) or emptied (converted) is held beside them, so bytes() is
// always the file as it is on disk.
class HexText {
public:
    // What the bytes are as text. UTF-16 (what some editors and shells write)
    // cannot be read as HEX records at all.
    enum class Encoding { Ascii, Utf8WithMark, Utf16 };

    HexText() = default;
    explicit HexText(QByteArray bytes);

    qsizetype size() const { return qsizetype(m_lines.size()); }
    bool isEmpty() const { return size() == 0; }
    // Line `i` (from 0) as it stands now.
    QByteArrayView at(qsizetype i) const;
    // Line `i` as the file holds it, before any change.
    QByteArrayView asRead(qsizetype i) const;
    void replace(qsizetype i, QByteArray line);
    void empty(qsizetype i) { replace(i, QByteArray()); }
    void clear() { *this = HexText(); }

    // The file's bytes as read, before any change to a line; valid while
    // this text is.
    QByteArrayView bytes() const { return m_bytes; }
    Encoding encoding() const { return m_encoding; }
    // Every line as 8-bit text (Latin-1: one character per byte).
    QStringList toStringList() const;

private:
    QByteArray m_bytes;
    Encoding m_encoding = Encoding::Ascii;
    struct Span {
        qsizetype begin;
        qsizetype end;
    };
    std::vector<Span> m_lines;
    // What became of each line: a byte each, so that reading a line as read
    // costs one look-up; the text of a changed line is in m_changed.
    enum class LineState : unsigned char { AsRead, Emptied, Changed };
    std::vector<LineState> m_state;
    std::map<qsizetype, QByteArray> m_changed; // a handful: the check word
};

// Reads a text file into `lines`, replacing what it held, in one read of the
// whole file (line breaks "\n" and "\r\n" removed, nothing else trimmed; a
// last line without a break counts). A read that fails part-way leaves the
// complete lines read before it. Throws EFileError with the file system's
// message. `breathe`, when given, is called between parts of a large file
// (every few megabytes), so that a caller on the window's thread can let it draw.
// A file larger than MaxHexFileBytes (or a device such as /dev/zero that
// gives more) is refused with EFileError before it is read whole: its image
// would be larger than any a device takes.
constexpr qint64 MaxHexFileBytes = 64 * 1024 * 1024;
void ReadHexLines(const QString& path, HexText& lines, const std::function<void()>& breathe = {});

// The ARM7 exception vectors: the image's first 32 bytes, eight
// little-endian words. The boot loader starts a program only when the eight
// sum to zero; the word at 0x14 (a reserved vector) is written to make them.
inline constexpr int VectorTableSize = 32;
inline constexpr int CheckWordOffset = 0x14;

// The image's first bytes (at most VectorTableSize), read from the data
// records in file order as the conversion reads them, and where the digits of
// each of the check word's four bytes stand in the file.
struct VectorTable {
    struct Place {
        qsizetype line = -1; // the line (from 0) whose record holds the byte; -1: the image is shorter
        qsizetype byte = -1; // the byte's place among the record's data (its digits: 10 + 2 * byte on)
    };
    QByteArray bytes;
    Place checkWord[4];
};
enum class LineVersion { Current, AsRead };
// Throws EConvertError("No Hex-Number", line, column) for a bad digit in the
// records it reads.
VectorTable ReadVectorTable(const HexText& lines, LineVersion version = LineVersion::Current);

// The four bytes that make the table's eight words sum to zero, for a table
// of at least 0x18 bytes (bytes past its end count as 0xFF, as the device
// receives them: the last block is filled up with 0xFF); none for a shorter one.
std::optional<std::array<unsigned char, 4>> CheckWordFor(QByteArrayView table);

// Writes the boot-vector check word into the record that holds the image's
// bytes 0x14-0x17, whatever the record layout; no other image byte changes.
// The digits are written in place, upper case; the record checksum is left
// as it was. Returns the eight digits written (the word's bytes least
// significant first), empty when the image is too short to hold the word.
// Throws EListError("List index out of bounds (N)") for a file shorter than
// four lines, EConvertError("No Hex-Number", line, column) for a bad digit in
// the records read.
QByteArray CalcChecksum(HexText& lines);

// Concatenates the data of every type-00 record in file order, addresses
// ignored, and empties each converted line. Throws EConvertError("No
// Hex-Number", line, column) for a bad digit.
// `breathe`, when given, is called every few tens of thousands of lines.
QByteArray Hex2BinFile(HexText& lines, const std::function<void()>& breathe = {});

// The largest block whose frames can still say their length: a BCC frame
// counts the block plus two bytes in a 16-bit length field.
inline constexpr int MaxBlockSize = 65533;

// Throws VelumetError, saying what is wrong, for a block size outside
// 1..MaxBlockSize (the setting TamBloco).
void CheckBlockSize(int blockSize);

// Number of blocks of `blockSize` bytes an image of `imageSize` bytes makes
// (the last one may be partial). Throws VelumetError, saying why, for a
// block size CheckBlockSize refuses or a count that would not fit the block table.
int BlockCountFor(qint64 imageSize, int blockSize);

// Block `number` (1-based) of the image, filled up with 0xFF to blockSize bytes.
// Throws VelumetError for a block size CheckBlockSize refuses or a number outside 1..count.
QByteArray BlockOf(const QByteArray& image, int number, int blockSize);

// The whole block table: entry 0 empty, entries 1..count each blockSize bytes.
// Throws VelumetError for a block size CheckBlockSize refuses.
QVector<QByteArray> CutBlocks(const QByteArray& image, int blockSize);

} // namespace HexImage
