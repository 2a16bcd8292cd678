#pragma once
// From Intel HEX lines to the binary image and its blocks. Pure functions:
// no window, no thread; the loader and the command-line tool share them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <map>
#include <vector>

namespace HexImage {

// The lines of a HEX file as views into the file's bytes, each without its
// line break ("\n", or "\r\n"; nothing else trimmed; a last line without a
// break counts). A file of millions of lines costs one buffer and one offset
// per line, not one text object per line. The bytes stay as they were read:
// a line that is changed (the check word) or emptied (converted) is held
// beside them, so bytes() is always the file as it is on disk.
class HexText {
public:
    HexText() = default;
    explicit HexText(QByteArray bytes);

    qsizetype size() const { return qsizetype(m_starts.size()) - 1; }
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
    // Every line as 8-bit text (Latin-1: one character per byte).
    QStringList toStringList() const;

private:
    QByteArray m_bytes;
    // Where each line starts, and one entry past the last line, as if the
    // file's last line always ended with a break: line i runs up to
    // m_starts[i + 1] - 1, a "\r" before that excluded.
    std::vector<qsizetype> m_starts{0};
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

// Writes the boot-vector check word into characters 18-25 of the fourth line,
// so that the eight vector words of lines three and four sum to zero.
// Throws EListError("List index out of bounds (N)") for a file shorter than
// four lines, EConvertError("No Hex-Number") for a bad digit in a summed field.
void CalcChecksum(HexText& lines);
// The check word's eight digits as CalcChecksum writes them (its bytes least
// significant first, upper case) for the third and fourth lines given.
// Throws EConvertError("No Hex-Number") for a bad digit in a summed field.
QByteArray CheckWordDigits(QByteArrayView third, QByteArrayView fourth);

// Concatenates the data of every type-00 record in file order, addresses
// ignored, and empties each converted line. Throws EConvertError.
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
