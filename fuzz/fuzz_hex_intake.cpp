// The HEX intake on any file's bytes, in memory: the lines, boot-vector
// checksum, binary image, block table. Every input must end in a result or in
// one of the program's own errors with its text; a block size below 1 must be
// refused. For files up to 1 KB, the lines held as views into the bytes must
// be the file's lines and give, step by step, errors and emptied lines
// included, what the open operation's steps give when written out plainly on
// a list of texts with HexToInt and SwapHexBytes.
//
// Input: two bytes of block size (signed 16 bits, high byte first, so that 0
// and negative sizes come up as often as real ones), then the file's bytes.

#include "FuzzCheck.h"
#include "image/HexImage.h"
#include "protocol/Errors.h"
#include "protocol/OrvaneUtils.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <optional>

#include <cstdint>
#include <cstring>

namespace {

constexpr qsizetype CrossCheckBytes = 1024;

// Checks that the text and its list of texts hold the lines a reader must
// produce: split at "\n", a last line without a break kept, one "\r" at the
// end of each line dropped.
void checkLines(const HexImage::HexText& text, const QStringList& lines, QByteArrayView file)
{
    qsizetype count = 0;
    qsizetype from = 0;
    while (from < file.size()) {
        const qsizetype lineBreak = file.indexOf('\n', from);
        const qsizetype next = lineBreak < 0 ? file.size() : lineBreak + 1;
        qsizetype end = lineBreak < 0 ? file.size() : lineBreak;
        if (end > from && file[end - 1] == '\r')
            --end;
        FUZZ_REQUIRE(count < text.size() && count < lines.size());
        const QByteArrayView line = file.sliced(from, end - from);
        FUZZ_REQUIRE(text.at(count) == line);
        FUZZ_REQUIRE(lines.at(count) == QLatin1String(line));
        ++count;
        from = next;
    }
    FUZZ_REQUIRE(text.size() == count && lines.size() == count);
}

// The lines of the list of texts and of the text read alike.
bool sameLines(const QStringList& lines, const HexImage::HexText& text)
{
    if (lines.size() != text.size())
        return false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i) != QLatin1String(text.at(i)))
            return false;
    }
    return true;
}

// The check word as the open operation describes it, on a list of texts.
void plainCalcChecksum(QStringList& lines)
{
    using namespace OrvaneUtils;
    if (lines.size() < 3)
        throw EListError(QStringLiteral("List index out of bounds (2)"));
    if (lines.size() < 4)
        throw EListError(QStringLiteral("List index out of bounds (3)"));
    const int summed[7][2] = {{2, 10}, {2, 18}, {2, 26}, {2, 34}, {3, 10}, {3, 26}, {3, 34}};
    std::uint64_t sum = 0;
    for (const auto& field : summed)
        sum += HexToInt(SwapHexBytes(lines.at(field[0]).mid(field[1] - 1, 8)));
    const std::uint32_t word = 0u - std::uint32_t(sum);
    const QString digits = SwapHexBytes(QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0')).toUpper());
    lines[3] = lines.at(3).left(17) + digits + lines.at(3).mid(25);
}

// The conversion as the open operation describes it, on a list of texts.
QByteArray plainHex2BinFile(QStringList& lines)
{
    using namespace OrvaneUtils;
    QByteArray image;
    for (QString& line : lines) {
        if (HexToInt(line.mid(7, 2)) != 0)
            continue;
        const qsizetype count = qsizetype(HexToInt(line.mid(1, 2)));
        const QString data = line.mid(9, 2 * count);
        line.clear();
        for (qsizetype j = 0; j < 2 * count; j += 2)
            image.append(char(HexToInt(data.mid(j, 2))));
    }
    return image;
}

// A vector word of 8 hex digits at a 1-based position, little-endian; no value
// when the field is not 8 hex digits.
std::optional<std::uint32_t> vectorWord(const QString& line, int first)
{
    const QString field = line.mid(first - 1, 8);
    if (field.size() != 8)
        return std::nullopt;
    std::uint32_t bigEndian = 0;
    for (const QChar c : field) {
        const int digit = QStringLiteral("0123456789ABCDEF").indexOf(c.toUpper());
        if (c.unicode() > 0x7F || digit < 0)
            return std::nullopt;
        bigEndian = bigEndian << 4 | std::uint32_t(digit);
    }
    return qbswap(bigEndian);
}

void checkChecksum(const QStringList& before, const QStringList& after)
{
    FUZZ_REQUIRE(after.size() == before.size());
    for (int i = 0; i < before.size(); ++i) {
        if (i != 3)
            FUZZ_REQUIRE(after.at(i) == before.at(i));
    }
    const QString& old = before.at(3);
    const QString& now = after.at(3);
    FUZZ_REQUIRE(now.startsWith(old.left(17)));
    FUZZ_REQUIRE(now.mid(25) == old.mid(25));
    FUZZ_REQUIRE(now.size() == (old.size() < 17 ? old.size() + 8 : std::max<qsizetype>(old.size(), 25)));

    // With all eight words present, they sum to zero: the boot loader's rule.
    std::uint32_t sum = 0;
    const int fields[8][2] = {{2, 10}, {2, 18}, {2, 26}, {2, 34}, {3, 10}, {3, 18}, {3, 26}, {3, 34}};
    for (const auto& f : fields) {
        const auto word = vectorWord(after.at(f[0]), f[1]);
        if (!word)
            return;
        sum += *word;
    }
    FUZZ_REQUIRE(sum == 0);
}

void checkBlocks(const QByteArray& image, int blockSize)
{
    QVector<QByteArray> blocks;
    try {
        blocks = HexImage::CutBlocks(image, blockSize);
    } catch (const VelumetError& e) {
        FUZZ_REQUIRE(blockSize < 1);
        FUZZ_REQUIRE(!e.text().isEmpty());
        return;
    }
    FUZZ_REQUIRE(blockSize >= 1);
    const qsizetype count = (image.size() + blockSize - 1) / blockSize;
    FUZZ_REQUIRE(blocks.size() == count + 1);
    FUZZ_REQUIRE(HexImage::BlockCountFor(image.size(), blockSize) == count);
    FUZZ_REQUIRE(blocks.at(0).isEmpty());
    // The image, then erased flash up to the end of the last block.
    for (qsizetype k = 1; k < blocks.size(); ++k) {
        const QByteArray& block = blocks.at(k);
        FUZZ_REQUIRE(block.size() == blockSize);
        const qsizetype from = (k - 1) * blockSize;
        const qsizetype data = std::min<qsizetype>(blockSize, image.size() - from);
        FUZZ_REQUIRE(std::memcmp(block.constData(), image.constData() + from, size_t(data)) == 0);
        // Counted by the library rather than by a loop here, which the
        // fuzzer's instrumentation would slow down byte by byte.
        const QByteArrayView erased = QByteArrayView(block).sliced(data);
        FUZZ_REQUIRE(erased.count(char(0xFF)) == erased.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int blockSize = static_cast<std::int16_t>(std::uint16_t(data[0] << 8 | data[1]));
    const QByteArray file(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    HexImage::HexText text(file);
    // The views must give what the plain steps give, step by step. The list
    // costs a text per line, so it is built for small files only: they hold
    // every edge case, and the large ones keep the fuzzer fast.
    if (file.size() > CrossCheckBytes) {
        QStringList before;
        for (qsizetype i = 0; i < std::min<qsizetype>(text.size(), 4); ++i)
            before << QString::fromLatin1(text.at(i));
        try {
            HexImage::CalcChecksum(text);
        } catch (const EListError&) {
            FUZZ_REQUIRE(text.size() < 4);
            return 0;
        } catch (const EConvertError&) {
            return 0;
        }
        QStringList after = before;
        after[3] = QString::fromLatin1(text.at(3));
        checkChecksum(before, after);
        QByteArray image;
        try {
            image = HexImage::Hex2BinFile(text);
        } catch (const EConvertError&) {
            return 0;
        }
        checkBlocks(image, blockSize);
        return 0;
    }

    QStringList lines = text.toStringList();
    checkLines(text, lines, file);

    // Each step both ways; the same outcome, the same lines after it.
    const QStringList before = lines;
    QString listError, textError;
    try {
        plainCalcChecksum(lines);
    } catch (const VelumetError& e) {
        listError = e.text();
    }
    try {
        HexImage::CalcChecksum(text);
    } catch (const VelumetError& e) {
        textError = e.text();
    }
    FUZZ_REQUIRE(listError == textError);
    FUZZ_REQUIRE(sameLines(lines, text));
    FUZZ_REQUIRE(text.bytes() == file);
    if (!listError.isEmpty()) {
        FUZZ_REQUIRE(lines == before);
        if (before.size() < 4)
            FUZZ_REQUIRE(listError == QStringLiteral("List index out of bounds (%1)").arg(before.size() < 3 ? 2 : 3));
        else
            FUZZ_REQUIRE(listError == QStringLiteral("No Hex-Number"));
        return 0;
    }
    checkChecksum(before, lines);

    QByteArray image, textImage;
    try {
        image = plainHex2BinFile(lines);
    } catch (const VelumetError& e) {
        listError = e.text();
    }
    try {
        textImage = HexImage::Hex2BinFile(text);
    } catch (const VelumetError& e) {
        textError = e.text();
    }
    FUZZ_REQUIRE(listError == textError);
    FUZZ_REQUIRE(sameLines(lines, text));
    if (!listError.isEmpty()) {
        FUZZ_REQUIRE(listError == QStringLiteral("No Hex-Number"));
        return 0;
    }
    FUZZ_REQUIRE(textImage == image);
    // Every data record was converted and emptied.
    for (const QString& line : lines) {
        if (line.size() >= 8 && QStringView(line).mid(7, 2) == u"00")
            FUZZ_REQUIRE(line.isEmpty());
    }
    checkBlocks(image, blockSize);
    return 0;
}
