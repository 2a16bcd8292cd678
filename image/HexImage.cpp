#include "image/HexImage.h"

#include "protocol/Errors.h"
#include "protocol/OrvaneUtils.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <utility>

namespace HexImage {

namespace {

// Characters first .. first+count-1 of a line (positions from 1), fewer or none
// where the line ends first. A short line is no error: what is missing is left out.
QStringView fieldOf(QStringView line, qsizetype first, qsizetype count)
{
    const qsizetype from = first - 1;
    if (from >= line.size())
        return {};
    return line.mid(from, std::min(count, line.size() - from));
}

// HexToInt of a field, read in place: the million data pairs of a large
// firmware must not cost a million string copies.
std::uint64_t hexValue(QStringView digits)
{
    return OrvaneUtils::HexToInt(QString::fromRawData(digits.data(), digits.size()));
}

// The boot-vector words in the third and fourth lines: (entry, first character).
struct VectorField {
    int entry;
    int first;
};
constexpr VectorField SummedFields[] = {
    {2, 10}, {2, 18}, {2, 26}, {2, 34},
    {3, 10}, {3, 26}, {3, 34},
};
constexpr int CheckWordFirst = 18;
constexpr int WordDigits = 8;

constexpr qint64 ReadChunk = 256 * 1024;

// One line of the file without its break ("\n" already cut, "\r" before it too).
// The files are 8-bit text; a HEX file is plain ASCII, so Latin-1 keeps every
// byte as one character and a stray byte still fails as "No Hex-Number".
void appendLine(QStringList& lines, QByteArrayView line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    lines.append(QString::fromLatin1(line));
}

} // namespace

void CheckBlockSize(int blockSize)
{
    if (blockSize < 1 || blockSize > MaxBlockSize)
        throw VelumetError(QStringLiteral("Tamanho de bloco inválido (%1): o tamanho do bloco "
                                          "(TamBloco) deve estar entre 1 e %2 bytes")
                               .arg(blockSize)
                               .arg(MaxBlockSize));
}

void ReadHexLines(const QString& path, QStringList& lines)
{
    lines.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(file.errorString());

    // Read raw in large chunks and cut the lines here: QIODevice's text mode would
    // also drop a carriage return standing inside a line, and its readLine costs
    // an allocation of its buffer size per line of a multi-megabyte file.
    QByteArray pending;      // bytes of lines not yet complete
    qsizetype scanned = 0;   // of which none is a line break
    QByteArray chunk(ReadChunk, Qt::Uninitialized);
    while (true) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            throw EFileError(file.errorString());
        if (got == 0)
            break;
        pending.append(chunk.constData(), got);

        qsizetype start = 0;
        for (qsizetype end; (end = pending.indexOf('\n', std::max(start, scanned))) >= 0; start = end + 1)
            appendLine(lines, QByteArrayView(pending).sliced(start, end - start));
        pending.remove(0, start);
        scanned = pending.size();
    }
    // A last line without a break still counts.
    if (!pending.isEmpty())
        appendLine(lines, pending);
}

void CalcChecksum(QStringList& lines)
{
    if (lines.size() < 3)
        throw EListError(QStringLiteral("List index out of bounds (2)"));
    if (lines.size() < 4)
        throw EListError(QStringLiteral("List index out of bounds (3)"));

    // Every field is converted before the fourth line changes, so a bad digit
    // leaves the list as it was.
    std::uint64_t sum = 0;
    for (const VectorField& field : SummedFields) {
        const QStringView digits = fieldOf(lines.at(field.entry), field.first, WordDigits);
        sum += OrvaneUtils::HexToInt(OrvaneUtils::SwapHexBytes(digits.toString()));
    }
    const std::uint32_t checkWord = 0u - static_cast<std::uint32_t>(sum);

    const QString bigEndian = QStringLiteral("%1").arg(checkWord, WordDigits, 16, QLatin1Char('0')).toUpper();
    const QString littleEndian = OrvaneUtils::SwapHexBytes(bigEndian);

    QString& fourth = lines[3];
    const QStringView old(fourth);
    QString patched;
    patched.reserve(std::max<qsizetype>(old.size(), CheckWordFirst - 1 + WordDigits));
    patched.append(old.left(CheckWordFirst - 1));
    patched.append(littleEndian);
    patched.append(fieldOf(old, CheckWordFirst + WordDigits, old.size()));
    fourth = patched;
}

QByteArray Hex2BinFile(QStringList& lines)
{
    // Two digits per byte: half the text is room enough for the data of any
    // ordinary file, so the image is not moved while it grows.
    qsizetype text = 0;
    for (const QString& line : std::as_const(lines))
        text += line.size();
    QByteArray image;
    image.reserve(text / 2);

    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (hexValue(fieldOf(lines.at(i), 8, 2)) != 0)
            continue;
        const auto count = static_cast<qsizetype>(hexValue(fieldOf(lines.at(i), 2, 2)));

        // The entry is emptied before its data are read, as the open operation
        // expects: a bad data digit leaves the lines converted so far empty.
        const QString line = std::exchange(lines[i], QString());
        const QStringView data = fieldOf(line, 10, 2 * count);

        const qsizetype at = image.size();
        image.resize(at + count);
        char* out = image.data() + at;

        // HexToInt of eight digits is the value of their four pairs, high byte
        // first: four bytes per call.
        qsizetype j = 0;
        for (; j + WordDigits <= data.size(); j += WordDigits) {
            const auto word = static_cast<quint32>(hexValue(data.mid(j, WordDigits)));
            *out++ = char(word >> 24);
            *out++ = char(word >> 16);
            *out++ = char(word >> 8);
            *out++ = char(word);
        }
        // What is left of a short line: pairs, perhaps a lone last digit (its own
        // value); pairs past the line's end read as 0x00.
        for (; j < data.size(); j += 2)
            *out++ = char(hexValue(fieldOf(data, j + 1, 2)));
        std::fill(out, image.data() + image.size(), '\0');
    }
    return image;
}

int BlockCountFor(qint64 imageSize, int blockSize)
{
    CheckBlockSize(blockSize);
    if (imageSize < 0)
        throw VelumetError(QStringLiteral("Tamanho de imagem inválido (%1)").arg(imageSize));
    const qint64 count = imageSize / blockSize + (imageSize % blockSize != 0 ? 1 : 0);
    if (count > INT_MAX - 1)
        throw VelumetError(QStringLiteral("Imagem grande demais: %1 blocos de %2 bytes")
                               .arg(count)
                               .arg(blockSize));
    return static_cast<int>(count);
}

QByteArray BlockOf(const QByteArray& image, int number, int blockSize)
{
    const int count = BlockCountFor(image.size(), blockSize);
    if (number < 1 || number > count)
        throw VelumetError(QStringLiteral("Bloco %1 inexistente: a imagem tem %2 blocos")
                               .arg(number)
                               .arg(count));
    const qsizetype from = static_cast<qsizetype>(number - 1) * blockSize;
    QByteArray block = image.mid(from, blockSize);
    // The device always receives whole blocks; erased flash reads 0xFF.
    block.append(blockSize - block.size(), char(0xFF));
    return block;
}

QVector<QByteArray> CutBlocks(const QByteArray& image, int blockSize)
{
    const int count = BlockCountFor(image.size(), blockSize);
    QVector<QByteArray> blocks;
    blocks.reserve(count + 1);
    blocks.append(QByteArray());
    for (int number = 1; number <= count; ++number)
        blocks.append(BlockOf(image, number, blockSize));
    return blocks;
}

} // namespace HexImage
