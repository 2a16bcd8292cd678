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

// The byte count of a data record; none for any other record type. Throws
// for a bad digit in the record type or the byte count.
std::optional<qsizetype> dataCount(QByteArrayView line)
{
    if (smallField(line, 8) != 0)
        return std::nullopt;
    return qsizetype(smallField(line, 2));
}

// The first character (from 1) that the conversion reads as a digit and is
// none: the byte count, the record type, the data; 0 when every one is.
int firstBadDigit(QByteArrayView line)
{
    const auto bad = [&](qsizetype first, qsizetype count) -> int {
        const QByteArrayView field = fieldOf(line, first, count);
        for (qsizetype i = 0; i < field.size(); ++i)
            if (HexDigitValue[static_cast<unsigned char>(field[i])] < 0)
                return int(first + i);
        return 0;
    };
    for (const auto& [first, count] : {std::pair<qsizetype, qsizetype>{2, 2}, {8, 2}})
        if (const int at = bad(first, count))
            return at;
    return bad(10, 2 * qsizetype(smallField(line, 2)));
}

// Runs `f` on line `i`; a bad digit it meets is said with its line and character.
template <class F>
auto onLine(QByteArrayView line, qsizetype i, F&& f)
{
    try {
        return f();
    } catch (const EConvertError& e) {
        if (e.line() != 0)
            throw;
        throw EConvertError(e.text(), int(i + 1), firstBadDigit(line));
    }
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

void requireFourLines(const HexText& lines)
{
    if (lines.size() < 3)
        throw EListError(QStringLiteral("List index out of bounds (2)"));
    if (lines.size() < 4)
        throw EListError(QStringLiteral("List index out of bounds (3)"));
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

constexpr char DosEndOfFile = 0x1A;

const char HexDigits[] = "0123456789ABCDEF";

} // namespace

// ---------------------------------------------------------------- HexText

HexText::HexText(QByteArray bytes) : m_bytes(std::move(bytes))
{
    const char* const p = m_bytes.data();
    qsizetype begin = 0;
    qsizetype end = m_bytes.size();
    const auto startsWith = [&](std::initializer_list<unsigned char> mark) {
        return end >= qsizetype(mark.size()) && std::equal(mark.begin(), mark.end(), reinterpret_cast<const unsigned char*>(p));
    };
    if (startsWith({0xEF, 0xBB, 0xBF})) {
        m_encoding = Encoding::Utf8WithMark;
        begin = 3;
    } else if (startsWith({0xFF, 0xFE}) || startsWith({0xFE, 0xFF}) || startsWith({':', 0}) || startsWith({0, ':'})) {
        m_encoding = Encoding::Utf16;
    }
    // One DOS end-of-file byte after the last line, blanks and breaks around it.
    qsizetype last = end;
    while (last > begin && (isBlank(p[last - 1]) || p[last - 1] == '\r' || p[last - 1] == '\n'))
        --last;
    if (last > begin && p[last - 1] == DosEndOfFile)
        end = last - 1;

    // A 16-byte record takes 43 characters and its break.
    m_lines.reserve(size_t(end / 44 + 2));
    for (qsizetype at = begin; at < end;) {
        qsizetype brk = at;
        while (brk < end && p[brk] != '\n' && p[brk] != '\r')
            ++brk;
        qsizetype first = at;
        qsizetype stop = brk;
        while (first < stop && isBlank(p[first]))
            ++first;
        while (stop > first && isBlank(p[stop - 1]))
            --stop;
        m_lines.push_back({first, stop});
        at = brk + (brk + 1 < end && p[brk] == '\r' && p[brk + 1] == '\n' ? 2 : 1);
    }
    m_state.assign(m_lines.size(), LineState::AsRead);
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
    const Span& line = m_lines[size_t(i)];
    return QByteArrayView(m_bytes.data() + line.begin, line.end - line.begin);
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

VectorTable ReadVectorTable(const HexText& lines, LineVersion version)
{
    VectorTable table;
    for (qsizetype i = 0; i < lines.size() && table.bytes.size() < VectorTableSize; ++i) {
        const QByteArrayView line = version == LineVersion::AsRead ? lines.asRead(i) : lines.at(i);
        onLine(line, i, [&] {
            const std::optional<qsizetype> count = dataCount(line);
            if (!count)
                return;
            const QByteArrayView data = fieldOf(line, 10, 2 * *count);
            for (qsizetype b = 0; b < *count && table.bytes.size() < VectorTableSize; ++b) {
                const qsizetype offset = table.bytes.size();
                // The check word's own digits are replaced, never read as a number.
                const bool checkWord = offset >= CheckWordOffset && offset < CheckWordOffset + 4;
                const auto digit = [&](char c) { return checkWord ? unsigned(std::max<int>(HexDigitValue[static_cast<unsigned char>(c)], 0)) : digitOf(c); };
                unsigned char value = 0;
                if (2 * b + 1 < data.size())
                    value = static_cast<unsigned char>(digit(data[2 * b]) << 4 | digit(data[2 * b + 1]));
                else if (2 * b < data.size())
                    value = static_cast<unsigned char>(digit(data[2 * b]));
                if (checkWord)
                    table.checkWord[offset - CheckWordOffset] = {i, b};
                table.bytes.append(char(value));
            }
        });
    }
    return table;
}

std::optional<std::array<unsigned char, 4>> CheckWordFor(QByteArrayView table)
{
    if (table.size() < CheckWordOffset + 4)
        return std::nullopt;
    std::uint32_t sum = 0;
    for (int offset = 0; offset < VectorTableSize; offset += 4) {
        if (offset == CheckWordOffset)
            continue;
        std::uint32_t word = 0;
        for (int b = 0; b < 4; ++b) {
            const unsigned char byte = offset + b < table.size() ? static_cast<unsigned char>(table[offset + b]) : 0xFF;
            word |= std::uint32_t(byte) << (8 * b);
        }
        sum += word;
    }
    const std::uint32_t check = 0u - sum;
    return std::array<unsigned char, 4>{static_cast<unsigned char>(check), static_cast<unsigned char>(check >> 8),
                                        static_cast<unsigned char>(check >> 16), static_cast<unsigned char>(check >> 24)};
}

namespace {

// A data record with all its data digits, for a record whose line ends
// before the check word's bytes: each byte keeps the value the conversion
// gives it (a lone last digit its own value, 0x00 past the line's end), its
// byte count is written in two digits and its type as 00. The digits present
// stay as they are: a bad one still fails the conversion.
QByteArray writtenOut(QByteArrayView line)
{
    const qsizetype count = qsizetype(smallField(line, 2));
    QByteArray digits = fieldOf(line, 10, 2 * count).toByteArray();
    if (digits.size() % 2 != 0)
        digits.insert(digits.size() - 1, '0');
    const QByteArray header = QByteArray::number(count, 16).rightJustified(2, '0').toUpper()
        + fieldOf(line, 4, 4).toByteArray().leftJustified(4, '0') + "00";
    return ":" + header + digits.leftJustified(2 * count, '0');
}

} // namespace

QByteArray CalcChecksum(HexText& lines)
{
    requireFourLines(lines);
    // Every byte is read before a line changes, so a bad digit leaves the
    // lines as they were.
    const VectorTable table = ReadVectorTable(lines);
    const std::optional<std::array<unsigned char, 4>> word = CheckWordFor(table.bytes);
    if (!word)
        return {};
    QByteArray digits;
    for (int k = 0; k < 4; ++k) {
        const VectorTable::Place& place = table.checkWord[k];
        QByteArray line = lines.at(place.line).toByteArray();
        const qsizetype at = 9 + 2 * place.byte;
        if (line.size() < at + 2)
            line = writtenOut(line);
        line[at] = HexDigits[(*word)[k] >> 4];
        line[at + 1] = HexDigits[(*word)[k] & 0xF];
        digits += line.mid(at, 2);
        lines.replace(place.line, std::move(line));
    }
    return digits;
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
        onLine(line, i, [&] {
            const std::optional<qsizetype> count = dataCount(line);
            if (!count)
                return;
            // The entry is emptied before its data are read, as the open operation
            // expects: a bad data digit leaves the lines converted so far empty.
            // The view stays valid: emptying keeps the text it viewed.
            lines.empty(i);
            if (used + *count > image.size())
                image.resize(std::max(2 * image.size(), used + *count));
            convertData(line, *count, reinterpret_cast<unsigned char*>(image.data() + used));
            used += *count;
        });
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
