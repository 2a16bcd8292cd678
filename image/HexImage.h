#pragma once
// From Intel HEX lines to the binary image and its blocks. Pure functions:
// no window, no thread; the loader and the command-line tool share them.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace HexImage {

// Reads a text file line by line into `lines`, replacing what it held (line
// breaks "\n" and "\r\n" removed, nothing else trimmed; a last line without a
// break counts). Lines read before a failure are left in `lines`.
// Throws EFileError with the file system's message.
void ReadHexLines(const QString& path, QStringList& lines);

// Writes the boot-vector check word into characters 18-25 of the fourth line,
// so that the eight vector words of lines three and four sum to zero.
// Throws EListError("List index out of bounds (N)") for a file shorter than
// four lines, EConvertError("No Hex-Number") for a bad digit in a summed field.
void CalcChecksum(QStringList& lines);

// Concatenates the data of every type-00 record in file order, addresses
// ignored, and empties each converted line. Throws EConvertError.
QByteArray Hex2BinFile(QStringList& lines);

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
