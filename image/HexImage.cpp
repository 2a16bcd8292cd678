#include "image/HexImage.h"

#include "protocol/Errors.h"
#include "protocol/OrvaneUtils.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace HexImage {

namespace {

constexpr qsizetype ReadChunk = 256 * 1024;
// How much is read, or how many lines converted, between two calls of a
// caller's `breathe`: a few milliseconds of work each.
constexpr qsizetype BreatheEveryBytes = 4 * 1024 * 1024;
constexpr qsizetype BreatheEveryLines = 64 * 1024;

// Characters first .. first+count-1 of a line (positions from 1), fewer or none
// where the line ends first. A short line is no error: what is missing is left out.
template <class View>
View fieldOf(View line, qsizetype first, qsizetype count)
{
    const qsizetype from = first - 1;
    if (from >= line.size())
        return {};
    return line.sliced(from, std::min(count, line.size() - from));
}

using OrvaneUtils::HexDigitValue;

[[noreturn]] void noHexNumber()
{
    throw EConvertError(QStringLiteral("No Hex-Number"));
}

unsigned digitOf(char c)
{
    const int d = HexDigitValue[static_cast<unsigned char>(c)];
    if (d < 0)
        noHexNumber();
    return unsigned(d);
}

// HexToInt of a field of at most two digits.
unsigned smallField(QByteArrayView line, qsizetype first)
{
    unsigned value = 0;
    for (const char c : fieldOf(line, first, 2))
        value = value * 16 + digitOf(c);
    return value;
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

// One summed field: up to eight characters from `first`, their two-digit
// groups reversed, as a number.
std::uint64_t vectorWord(QByteArrayView line, int first)
{
    return OrvaneUtils::HexToInt(OrvaneUtils::SwapHexBytes(QString::fromLatin1(fieldOf(line, first, WordDigits))));
}

void requireFourLines(const HexText& lines)
{
    if (lines.size() < 3)
        throw EListError(QStringLiteral("List index out of bounds (2)"));
    if (lines.size() < 4)
        throw EListError(QStringLiteral("List index out of bounds (3)"));
}

// The byte count of a data record; none for any other record type. Throws
// for a bad digit in the record type or the byte count.
std::optional<qsizetype> dataCount(QByteArrayView line)
{
    if (smallField(line, 8) != 0)
        return std::nullopt;
    return qsizetype(smallField(line, 2));
}

// Writes the record's `count` data bytes to `out`: the pairs from character
// 10 on, a lone last digit as its own value, 0x00 for pairs past the line's
// end. A bad digit anywhere in them throws; the bytes written are then of no use.
void convertData(QByteArrayView line, qsizetype count, unsigned char* out)
{
    const QByteArrayView data = fieldOf(line, 10, 2 * count);
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const qsizetype pairs = data.size() / 2;
    // A bad digit reads as -1: the line's digits are checked once, after the
    // loop, which keeps the loop free of branches.
    int bad = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        const int high = HexDigitValue[in[2 * i]];
        const int low = HexDigitValue[in[2 * i + 1]];
        bad |= high | low;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    if (bad < 0)
        noHexNumber();
    qsizetype written = pairs;
    if (data.size() % 2 != 0)
        out[written++] = static_cast<unsigned char>(digitOf(data.back()));
    std::fill(out + written, out + count, 0);
}

QByteArray withCheckWord(QByteArrayView fourth, QByteArrayView digits)
{
    QByteArray patched;
    patched.reserve(std::max<qsizetype>(fourth.size(), CheckWordFirst - 1 + WordDigits));
    patched.append(fieldOf(fourth, 1, CheckWordFirst - 1));
    patched.append(digits);
    patched.append(fieldOf(fourth, CheckWordFirst + WordDigits, fourth.size()));
    return patched;
}

} // namespace

// ---------------------------------------------------------------- HexText

HexText::HexText(QByteArray bytes) : m_bytes(std::move(bytes))
{
    const char* const begin = m_bytes.data();
    const qsizetype size = qsizetype(m_bytes.size());
    // A 16-byte record takes 43 characters and its break.
    m_starts.reserve(size_t(size / 44 + 2));
    for (const char* p = begin; p < begin + size;) {
        const void* lf = std::memchr(p, '\n', size_t(begin + size - p));
        if (lf == nullptr)
            break;
        p = static_cast<const char*>(lf) + 1;
        m_starts.push_back(p - begin);
    }
    if (m_starts.back() != size)
        m_starts.push_back(size + 1); // a last line without a break still counts
    m_state.assign(m_starts.size() - 1, LineState::AsRead);
}

QByteArrayView HexText::at(qsizetype i) const
{
    switch (m_state[size_t(i)]) {
    case LineState::AsRead:
        break;
    case LineState::Emptied:
        return {};
    case LineState::Changed:
        return m_changed.find(i)->second;
    }
    return asRead(i);
}

QByteArrayView HexText::asRead(qsizetype i) const
{
    const qsizetype start = m_starts[size_t(i)];
    qsizetype end = m_starts[size_t(i) + 1] - 1;
    if (end > start && m_bytes[end - 1] == '\r')
        --end;
    return QByteArrayView(m_bytes.data() + start, end - start);
}

void HexText::replace(qsizetype i, QByteArray line)
{
    if (line.isEmpty()) {
        // The old text stays held, so a view of it taken before stays valid.
        m_state[size_t(i)] = LineState::Emptied;
        return;
    }
    m_state[size_t(i)] = LineState::Changed;
    m_changed[i] = std::move(line);
}

QStringList HexText::toStringList() const
{
    QStringList lines;
    lines.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        lines.append(QString::fromLatin1(at(i)));
    return lines;
}

// ---------------------------------------------------------------- reading

void CheckBlockSize(int blockSize)
{
    if (blockSize < 1 || blockSize > MaxBlockSize)
        throw VelumetError(QStringLiteral("Tamanho de bloco inválido (%1): o tamanho do bloco "
                                          "(TamBloco) deve estar entre 1 e %2 bytes")
                               .arg(blockSize)
                               .arg(MaxBlockSize));
}

void ReadHexLines(const QString& path, HexText& lines, const std::function<void()>& breathe)
{
    lines.clear();
    // Unbuffered: the bytes go straight into the one buffer the lines view.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EFileError(file.errorString());

    const QString tooLarge = QStringLiteral("the file holds more than %1 MiB, more than any firmware image: "
                                            "is it an Intel HEX file?").arg(MaxHexFileBytes / (1024 * 1024));
    if (file.size() > MaxHexFileBytes)
        throw EFileError(tooLarge);
    // Sized for a regular file, so that it is read by one call (and one that
    // finds its end); a pipe or a file of /proc reports no size and grows it.
    QByteArray bytes(std::max<qint64>(file.size(), 0) + 1, Qt::Uninitialized);
    qsizetype used = 0;
    while (true) {
        if (used > MaxHexFileBytes)
            throw EFileError(tooLarge);
        if (used == bytes.size())
            bytes.resize(std::min<qsizetype>(std::max<qsizetype>(2 * used, ReadChunk), MaxHexFileBytes + 1));
        const qint64 got = file.read(bytes.data() + used, std::min(bytes.size() - used, BreatheEveryBytes));
        if (got < 0) {
            // The complete lines read before the failure stay.
            bytes.truncate(QByteArrayView(bytes.data(), used).lastIndexOf('\n') + 1);
            lines = HexText(std::move(bytes));
            throw EFileError(file.errorString());
        }
        if (got == 0)
            break;
        used += qsizetype(got);
        if (breathe && used < bytes.size())
            breathe();
    }
    bytes.truncate(used);
    lines = HexText(std::move(bytes));
}

// ---------------------------------------------------------------- check word

QByteArray CheckWordDigits(QByteArrayView third, QByteArrayView fourth)
{
    std::uint64_t sum = 0;
    for (const VectorField& field : SummedFields)
        sum += vectorWord(field.entry == 2 ? third : fourth, field.first);
    const std::uint32_t checkWord = 0u - static_cast<std::uint32_t>(sum);
    const QString digits = QStringLiteral("%1").arg(checkWord, WordDigits, 16, QLatin1Char('0')).toUpper();
    return OrvaneUtils::SwapHexBytes(digits).toLatin1();
}

void CalcChecksum(HexText& lines)
{
    requireFourLines(lines);
    // Every field is converted before the fourth line changes, so a bad digit
    // leaves the lines as they were.
    const QByteArray digits = CheckWordDigits(lines.at(2), lines.at(3));
    lines.replace(3, withCheckWord(lines.at(3), digits));
}

// ---------------------------------------------------------------- conversion

QByteArray Hex2BinFile(HexText& lines, const std::function<void()>& breathe)
{
    // Two digits per byte: half the file is room enough for the data of any
    // ordinary file, so the image is not moved while it grows.
    QByteArray image(lines.bytes().size() / 2 + 64, Qt::Uninitialized);
    qsizetype used = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (breathe && i > 0 && i % BreatheEveryLines == 0)
            breathe();
        const QByteArrayView line = lines.at(i);
        const std::optional<qsizetype> count = dataCount(line);
        if (!count)
            continue;
        // The entry is emptied before its data are read, as the open operation
        // expects: a bad data digit leaves the lines converted so far empty.
        // The view stays valid: emptying keeps the text it viewed.
        lines.empty(i);
        if (used + *count > image.size())
            image.resize(std::max(2 * image.size(), used + *count));
        convertData(line, *count, reinterpret_cast<unsigned char*>(image.data() + used));
        used += *count;
    }
    image.truncate(used);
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
