// The HEX intake on any file's bytes, in memory: the lines, boot-vector
// checksum, binary image, block table. Every input must end in a result or in
// one of the program's own errors with its text; a block size below 1 must be
// refused. For files up to 1 KB, the lines held as views into the bytes must
// be the file's lines as a plain reader cuts them, and the image must be what
// the conversion gives when written out plainly on a list of texts with
// HexToInt, but for the check word: only image bytes 0x14-0x17 change, and
// the eight vectors then sum to zero.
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

// The lines a reader must produce, written out plainly: a UTF-8 byte-order
// mark and one DOS end-of-file byte after the last line dropped, breaks at
// "\r\n", "\n" or a lone "\r", a last line without a break kept, blanks
// around each line dropped.
QStringList plainLines(QByteArrayView file)
{
    if (file.startsWith("\xEF\xBB\xBF"))
        file = file.sliced(3);
    qsizetype last = file.size();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; };
    while (last > 0 && (blank(file[last - 1]) || file[last - 1] == '\r' || file[last - 1] == '\n'))
        --last;
    if (last > 0 && file[last - 1] == 0x1A)
        file = file.first(last - 1);
    QStringList lines;
    QByteArray line;
    const auto flush = [&] {
        qsizetype from = 0, to = line.size();
        while (from < to && blank(line[from]))
            ++from;
        while (to > from && blank(line[to - 1]))
            --to;
        lines << QString::fromLatin1(line.mid(from, to - from));
        line.clear();
    };
    for (qsizetype i = 0; i < file.size(); ++i) {
        if (file[i] == '\n' || file[i] == '\r') {
            if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')
                ++i;
            flush();
        } else {
            line.append(file[i]);
        }
    }
    if (!line.isEmpty())
        flush();
    return lines;
}

void checkLines(const HexImage::HexText& text, const QStringList& lines, QByteArrayView file)
{
    const QStringList expected = plainLines(file);
    FUZZ_REQUIRE(lines == expected);
    FUZZ_REQUIRE(text.size() == expected.size());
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

// The check word, from the image before and after it was written: only the
// bytes 0x14-0x17 differ, and the eight vectors (erased flash, 0xFF, past the
// image's end) sum to zero when the image holds 0x14-0x17 at all.
void checkCheckWord(const QByteArray& before, const QByteArray& after)
{
    FUZZ_REQUIRE(before.size() == after.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        if (i < 0x14 || i > 0x17)
            FUZZ_REQUIRE(before[i] == after[i]);
    if (after.size() < 0x18) {
        FUZZ_REQUIRE(after == before);
        return;
    }
    std::uint32_t sum = 0;
    for (int offset = 0; offset < 32; offset += 4) {
        std::uint32_t word = 0;
        for (int b = 0; b < 4; ++b)
            word |= std::uint32_t(offset + b < after.size() ? static_cast<unsigned char>(after[offset + b]) : 0xFFu)
                << (8 * b);
        sum += word;
    }
    FUZZ_REQUIRE(sum == 0);
}

// At most the four lines holding the check word change.
void checkChangedLines(const QStringList& before, const HexImage::HexText& after)
{
    FUZZ_REQUIRE(after.size() == before.size());
    int changed = 0;
    for (qsizetype i = 0; i < before.size(); ++i)
        changed += before.at(i) != QLatin1String(after.at(i)) ? 1 : 0;
    FUZZ_REQUIRE(changed <= 4);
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
    const QStringList before = text.toStringList();
    // The lines must be what a plain reader makes of the file; the list costs
    // a text per line, so the comparison is for small files only: they hold
    // every edge case, and the large ones keep the fuzzer fast.
    if (file.size() <= CrossCheckBytes)
        checkLines(text, before, file);

    // The image without a check word, converted plainly on a list of texts:
    // when it converts, the intake must convert too, to the same bytes but
    // the check word's.
    std::optional<QByteArray> plain;
    if (file.size() <= CrossCheckBytes) {
        QStringList lines = before;
        try {
            plain = plainHex2BinFile(lines);
        } catch (const VelumetError&) {
        }
    }

    try {
        HexImage::CalcChecksum(text);
    } catch (const EListError& e) {
        FUZZ_REQUIRE(before.size() < 4);
        FUZZ_REQUIRE(e.text() == QStringLiteral("List index out of bounds (%1)").arg(before.size() < 3 ? 2 : 3));
        FUZZ_REQUIRE(text.toStringList() == before);
        return 0;
    } catch (const EConvertError& e) {
        FUZZ_REQUIRE(!plain);
        FUZZ_REQUIRE(e.text() == QStringLiteral("No Hex-Number") && e.line() >= 1 && e.line() <= before.size());
        FUZZ_REQUIRE(text.toStringList() == before); // nothing written before the failure
        return 0;
    }
    FUZZ_REQUIRE(text.bytes() == file);
    checkChangedLines(before, text);

    QByteArray image;
    try {
        image = HexImage::Hex2BinFile(text);
    } catch (const EConvertError& e) {
        FUZZ_REQUIRE(!plain);
        FUZZ_REQUIRE(e.text() == QStringLiteral("No Hex-Number") && e.line() >= 1 && e.line() <= before.size());
        return 0;
    }
    if (plain)
        checkCheckWord(*plain, image);
    // Every data record was converted and emptied.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QString line = before.at(i);
        if (line.size() >= 8 && QStringView(line).mid(7, 2) == u"00")
            FUZZ_REQUIRE(text.at(i).isEmpty());
    }
    checkBlocks(image, blockSize);
    return 0;
}
