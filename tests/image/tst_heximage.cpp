// HEX intake, boot check word, binary image and block arithmetic, from files
// on disk and from lines built in the test.

#include "image/HexImage.h"
#include "../support/HexRecords.h"
#include "protocol/Errors.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <climits>
#include <functional>

using namespace HexImage;
using HexRecords::record;

namespace {

// The trailing slash lets file names be appended directly. readHexLines_failures also passes this
// string on its own, as the path of a directory.
const QString HexData = QStringLiteral(VELUMET_TEST_DATA "/hex/");

// Runs `action` and returns the text of the error of type E it throws, or a
// note that it threw nothing (or something else).
template <typename E>
QString errorOf(const std::function<void()>& action)
{
    // Both fallback notes start with "<", which is what callers look for when they only need to
    // know that an E was thrown and not its exact text. The handler for E has to come first, or an
    // E derived from std::exception would be reported as another error.
    try {
        action();
    } catch (const E& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QStringLiteral("<other error: %1>").arg(QString::fromUtf8(e.what()));
    }
    return QStringLiteral("<no error>");
}

// The same rule the device's boot loader applies: the eight vector words, read
// little-endian from the first 32 bytes, sum to zero.
quint32 vectorSum(const QByteArray& image)
{
    // The sum is unsigned and wraps modulo 2^32, as the rule needs. There is no size check here,
    // so the image must hold at least 32 bytes, which callers establish first.
    quint32 sum = 0;
    for (int offset = 0; offset < 32; offset += 4)
        sum += qFromLittleEndian<quint32>(image.constData() + offset);
    return sum;
}

// The lines as a file holds them, each ended by "\n".
HexText textOf(const QStringList& lines)
{
    // Latin-1 keeps one byte per character, so digit positions in the string are the same in the
    // bytes. An empty list gives no bytes and so no lines, while an empty string in the list gives
    // one empty line.
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toLatin1() + '\n';
    return HexText(bytes);
}

QByteArray patternImage(qsizetype size)
{
    // The bytes run 3, 10, 17 and so on, cut to 8 bits: i = 36 gives 255 and i = 37 gives 262,
    // stored as 6. Neighbouring bytes always differ, so a shift by one byte shows up in a
    // comparison.
    QByteArray image(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        image[i] = char(i * 7 + 3);
    return image;
}

} // namespace

class TstHexImage : public QObject {
    Q_OBJECT

private slots:
    void readHexLines_data();
    void readHexLines();
    void readHexLines_missingFile();
    void readHexLines_failures_data();
    void readHexLines_failures();

    void calcChecksum_data();
    void calcChecksum();
    void calcChecksum_tooFewLines_data();
    void calcChecksum_tooFewLines();
    void calcChecksum_badDigit_data();
    void calcChecksum_badDigit();
    void calcChecksum_layouts_data();
    void calcChecksum_layouts();

    void hex2BinFile_data();
    void hex2BinFile();
    void hex2BinFile_badDigit_data();
    void hex2BinFile_badDigit();

    void loadFile_data();
    void loadFile();

    void toolchainImage_data();
    void toolchainImage();

    void blocks_data();
    void blocks();
    void blockSizeBelowOne_data();
    void blockSizeBelowOne();
    void blockNumberOutOfRange_data();
    void blockNumberOutOfRange();
    void blockCountTooLarge();

    void largeFile();
};

// ------------------------------------------------------------- reading lines

void TstHexImage::readHexLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("LF") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("CRLF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("mixed breaks") << QByteArray("a\r\nb\nc\r\n") << QStringList{"a", "b", "c"};
    QTest::newRow("last line without break") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("blank lines kept") << QByteArray("a\n\n\r\nb\n") << QStringList{"a", "", "", "b"};
    QTest::newRow("a lone CR ends a line") << QByteArray("a\rb\n") << QStringList{"a", "b"};
    QTest::newRow("CR-only breaks") << QByteArray("a\rb\r\rc") << QStringList{"a", "b", "", "c"};
    QTest::newRow("blanks around a record") << QByteArray(" :00 \t\n\t:01\n") << QStringList{":00", ":01"};
    QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF:00\r\n:01\r\n") << QStringList{":00", ":01"};
    QTest::newRow("DOS end-of-file byte after the last line") << QByteArray(":00\r\n:01\r\n\x1A")
                                                              << QStringList{":00", ":01"};
    QTest::newRow("DOS end-of-file byte, then a break") << QByteArray(":00\n\x1A\r\n") << QStringList{":00"};
    QTest::newRow("8-bit text") << QByteArray("bin\xe1rio\n") << QStringList{QStringLiteral("binário")};
}

void TstHexImage::readHexLines()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("lines.hex");
    QFile file(path);
    // Opened without the Text flag, so the breaks in the row reach the disk unchanged on every
    // platform.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes the buffered bytes; ReadHexLines opens the same path by name and could
    // otherwise see an empty file.
    file.close();

    // Starting from a filled object shows that reading replaces the old lines instead of adding to
    // them.
    HexText lines = textOf({"left over from an earlier file"});
    ReadHexLines(path, lines);
    QCOMPARE(lines.toStringList(), expected);
    QCOMPARE(lines.size(), expected.size());
    // The bytes are the file as it is on disk, for its digest and the integrity checks.
    QCOMPARE(lines.bytes().toByteArray(), content);
}

void TstHexImage::readHexLines_missingFile()
{
    // The expected message comes from a QFile that fails on the same path, so the test does not
    // depend on the wording or language of the system's text.
    const QString path = HexData + "no-such-file.hex";
    QFile probe(path);
    QVERIFY(!probe.open(QIODevice::ReadOnly));

    HexText lines = textOf({"old"});
    QCOMPARE(errorOf<EFileError>([&] { ReadHexLines(path, lines); }), probe.errorString());
    QVERIFY(!probe.errorString().isEmpty());
    // The old line must be gone even though the read failed, so a caller that catches the error is
    // not left with the previous file's lines.
    QVERIFY(lines.isEmpty());
}

// Paths that open but cannot be read as a file: the failure must come out as
// the file system's message, never as a silently empty or truncated file.
void TstHexImage::readHexLines_failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("directory") << HexData;
    // On Linux this file opens, but reading from its start gives an I/O error because nothing is
    // mapped at address 0. The row is added only where the path exists.
    if (QFile::exists("/proc/self/mem"))
        QTest::newRow("unreadable (I/O error)") << QStringLiteral("/proc/self/mem");
}

void TstHexImage::readHexLines_failures()
{
    QFETCH(QString, path);
    HexText lines = textOf({"old"});
    const QString text = errorOf<EFileError>([&] { ReadHexLines(path, lines); });
    // The message differs between systems, so only its kind is checked: an EFileError with some
    // text, not one of errorOf's "<" notes.
    QVERIFY2(!text.startsWith('<') && !text.isEmpty(), qPrintable(text));
    QVERIFY(lines.isEmpty());
}

// ------------------------------------------------------------- check word

void TstHexImage::calcChecksum_data()
{
    QTest::addColumn<QString>("third");
    QTest::addColumn<QString>("fourth");
    QTest::addColumn<QString>("expected");

    const QString worked = ":1000000078563412000000000000000000000000DC";
    const QString zeros16 = ":1000100000000000000000000000000000000000E0";

    QTest::newRow("worked example") << worked << zeros16
                                    << ":100010000000000088A9CBED0000000000000000E0";
    QTest::newRow("lower-case digits read, upper-case written")
        << ":10000000efbeadde0000000000000000000000004c"
        << ":10001000abcdef010000000000000000000000009f"
        << ":10001000abcdef016673621F00000000000000009f";
    QTest::newRow("upper-case twin gives the same word")
        << ":10000000EFBEADDE0000000000000000000000004C"
        << ":10001000ABCDEF010000000000000000000000009F"
        << ":10001000ABCDEF016673621F00000000000000009F";
    // A record cut short before the check word: its data are written out
    // whole, each byte as the conversion reads it (0x00 where the line ended).
    QTest::newRow("fourth line shorter than 18") << worked << ":100010000102"
                                                 << ":100010000102000087A7CBED0000000000000000";
    QTest::newRow("fourth line of exactly 17") << worked << ":1000100000000000"
                                               << ":100010000000000088A9CBED0000000000000000";
    QTest::newRow("fourth line shorter than 25") << worked << ":10001000000000001234"
                                                 << ":100010000000000088A9CBED0000000000000000";
    // Sixteen image bytes hold no check word: nothing changes (the integrity check says why).
    QTest::newRow("fourth line empty") << worked << "" << "";
    QTest::newRow("replaced word is not read") << worked << ":1000100000000000zzzzzzzz0000000000000000E0"
                                               << ":100010000000000088A9CBED0000000000000000E0";
    QTest::newRow("sum past 32 bits") << ":10000000" + QString("FFFFFFFF").repeated(4) + "00"
                                      << ":10001000" + QString("FFFFFFFF").repeated(4) + "00"
                                      << ":10001000FFFFFFFF07000000FFFFFFFFFFFFFFFF00";
    QTest::newRow("zero sum gives zero word") << ":10000000" + QString(32, '0') + "00" << zeros16 << zeros16;
    // An address record is no data: the image has 16 bytes, too few for the word.
    QTest::newRow("third line an address record") << ":020000040000FA" << zeros16 << zeros16;
}

void TstHexImage::calcChecksum()
{
    QFETCH(QString, third);
    QFETCH(QString, fourth);
    QFETCH(QString, expected);

    // The two records in front put the row's lines at indexes 2 and 3. CalcChecksum picks its
    // lines by position, not by address or record type.
    HexText lines = textOf({":020000040000FA", ":020000020000FC", third, fourth, ":00000001FF"});
    const QByteArray bytes = lines.bytes().toByteArray();
    CalcChecksum(lines);
    QCOMPARE(lines.toStringList(), (QStringList{":020000040000FA", ":020000020000FC", third, expected, ":00000001FF"}));
    QCOMPARE(lines.bytes().toByteArray(), bytes); // the file's bytes stay as read
}

void TstHexImage::calcChecksum_tooFewLines_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("error");
    // The number in the message is the index from 0, so the third line is 2. With three lines that
    // one is found and the fourth, index 3, is the one reported.
    QTest::newRow("no line") << 0 << "List index out of bounds (2)";
    QTest::newRow("one line") << 1 << "List index out of bounds (2)";
    QTest::newRow("two lines") << 2 << "List index out of bounds (2)";
    QTest::newRow("three lines") << 3 << "List index out of bounds (3)";
}

void TstHexImage::calcChecksum_tooFewLines()
{
    QFETCH(int, count);
    QFETCH(QString, error);
    QStringList before;
    // Each line is well formed, so a missing line is the only thing that can fail.
    for (int i = 0; i < count; ++i)
        before << ":10000000" + QString(32, '1') + "00";
    HexText lines = textOf(before);
    QCOMPARE(errorOf<EListError>([&] { CalcChecksum(lines); }), error);
    QCOMPARE(lines.toStringList(), before);
}

void TstHexImage::calcChecksum_badDigit_data()
{
    QTest::addColumn<QString>("third");
    QTest::addColumn<QString>("fourth");
    const QString good = ":10000000" + QString(32, '0') + "00";
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::newRow("third line, word 2") << ":1000000000000000000G0000000000000000000000" << good << 3 << 21;
    QTest::newRow("fourth line, word 8") << good << ":10001000000000000000000000000000000000x0E0" << 4 << 40;
    QTest::newRow("space in word 5") << good << ":10001000 0000000000000000000000000000000E0" << 4 << 10;
}

void TstHexImage::calcChecksum_badDigit()
{
    QFETCH(QString, third);
    QFETCH(QString, fourth);
    QFETCH(int, line);
    QFETCH(int, column);
    HexText lines = textOf({"", "", third, fourth});
    QCOMPARE(errorOf<EConvertError>([&] { CalcChecksum(lines); }), QStringLiteral("No Hex-Number"));
    QCOMPARE(lines.toStringList(), (QStringList{"", "", third, fourth})); // the fourth line is not patched
    try {
        CalcChecksum(lines);
    } catch (const EConvertError& e) {
        QCOMPARE(e.line(), line);
        QCOMPARE(e.column(), column);
    }
}

// The check word goes where the boot loader reads it, image offset 0x14,
// whatever the records look like; no other image byte changes, and only
// the records holding 0x14-0x17 change.
void TstHexImage::calcChecksum_layouts_data()
{
    QTest::addColumn<QStringList>("lines");

    QByteArray image(100, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + 3);
    image = HexRecords::withArm7Vectors(image);
    const auto records = [&](int perRecord, QStringList lines) {
        for (int at = 0; at < image.size(); at += perRecord)
            lines << record(at, 0, image.mid(at, perRecord));
        return lines << ":00000001FF";
    };
    const QString linear = record(0, 4, QByteArray(2, '\0'));
    const QString segment = record(0, 2, QByteArray(2, '\0'));
    const QString start = record(0, 5, QByteArray::fromHex("00000000"));
    QTest::newRow("two address records, 16 bytes") << records(16, {linear, segment});
    QTest::newRow("no address record, 16 bytes") << records(16, {});
    QTest::newRow("one linear address record, 16 bytes") << records(16, {linear});
    QTest::newRow("one segment address record, 32 bytes") << records(32, {segment});
    QTest::newRow("start record first") << records(16, {start});
    QTest::newRow("word across two records") << records(0x16, {linear});
    QTest::newRow("a record per byte") << records(1, {});
    QTest::newRow("empty lines first") << records(16, {"", "", ""});
}

void TstHexImage::calcChecksum_layouts()
{
    QFETCH(QStringList, lines);
    HexText text = textOf(lines);
    HexText plain = textOf(lines);
    const QByteArray original = Hex2BinFile(plain);
    const QByteArray digits = CalcChecksum(text);
    const QStringList patched = text.toStringList();
    const QByteArray image = Hex2BinFile(text);

    // The word, summed here from the words themselves.
    quint32 sum = 0;
    for (int offset = 0; offset < 32; offset += 4)
        if (offset != 0x14)
            sum += qFromLittleEndian<quint32>(original.constData() + offset);
    QByteArray expected = original;
    qToLittleEndian<quint32>(0u - sum, expected.data() + 0x14);
    QCOMPARE(image.toHex(), expected.toHex());
    QCOMPARE(digits, expected.mid(0x14, 4).toHex().toUpper());

    int changed = 0;
    for (int i = 0; i < lines.size(); ++i)
        changed += patched[i] != lines[i] ? 1 : 0;
    QVERIFY(changed >= 1 && changed <= 4);
}

// ------------------------------------------------------------- conversion

void TstHexImage::hex2BinFile_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("image");
    // What each entry holds after the conversion: a converted data line is emptied, a record of
    // another type keeps its text.
    QTest::addColumn<QStringList>("after");

    // The addresses are 0x0000 and 0x0100, yet the eight bytes come out side by side: the image
    // follows the order of the lines, not their addresses.
    QTest::newRow("gap between addresses not filled")
        << QStringList{":04000000000102030A", ":04010000040506070A"}
        << QByteArray::fromHex("0001020304050607") << QStringList{"", ""};
    QTest::newRow("lower addresses appended in file order")
        << QStringList{":02001000AAAA00", ":02000000BBBB00"}
        << QByteArray::fromHex("AAAABBBB") << QStringList{"", ""};
    QTest::newRow("other record types skipped and kept")
        << QStringList{":020000040000FA", ":020000021000EC", ":0400000500000000F7", ":00000001FF"}
        << QByteArray()
        << QStringList{":020000040000FA", ":020000021000EC", ":0400000500000000F7", ":00000001FF"};
    QTest::newRow("record after end of file converted")
        << QStringList{":00000001FF", ":0200000012345A"}
        << QByteArray::fromHex("1234") << QStringList{":00000001FF", ""};
    // The count is 0x10, or 16 bytes, but only ten are present, 40 to 49. The six missing ones
    // become zero, so the image still grows by the full count.
    QTest::newRow("line ends early: zeros") << QStringList{":1000000040414243444546474849"}
                                            << QByteArray::fromHex("40414243444546474849000000000000")
                                            << QStringList{""};
    // Three bytes are asked for: "AB" gives AB, the lone "C" gives 0C, not C0, and the third,
    // wholly missing, gives 00.
    QTest::newRow("lone last digit is its own byte") << QStringList{":03000000ABC"}
                                                     << QByteArray::fromHex("AB0C00") << QStringList{""};
    QTest::newRow("lower-case data") << QStringList{":04000000deadbeef00"} << QByteArray::fromHex("DEADBEEF")
                                     << QStringList{""};
    QTest::newRow("byte count 0") << QStringList{":00000000FF"} << QByteArray() << QStringList{""};
    QTest::newRow("empty line") << QStringList{""} << QByteArray() << QStringList{""};
    // The missing type digits read as 00, so this is a data record of two zero bytes.
    QTest::newRow("colon and byte count only") << QStringList{":02"} << QByteArray(2, '\0') << QStringList{""};
    QTest::newRow("largest byte count, no data") << QStringList{":FF000000"} << QByteArray(255, '\0')
                                                 << QStringList{""};
    QTest::newRow("address digits not read") << QStringList{":01zzzz00AB00"} << QByteArray::fromHex("AB")
                                             << QStringList{""};
    // The correct checksum would be BD, since 01 + 42 + BD is 0x100. The FF is passed over and the
    // data byte is converted.
    QTest::newRow("record checksum not verified") << QStringList{":0100000042FF"} << QByteArray::fromHex("42")
                                                  << QStringList{""};
}

void TstHexImage::hex2BinFile()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, image);
    QFETCH(QStringList, after);
    HexText text = textOf(lines);
    // Comparing as hex text makes a mismatch readable in the output. The call also empties entries
    // in the text, which the next check looks at.
    QCOMPARE(Hex2BinFile(text).toHex(), image.toHex());
    QCOMPARE(text.toStringList(), after);
}

void TstHexImage::hex2BinFile_badDigit_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("after");

    const QString good = ":0100000011EE";
    // A bad type or byte count stops the conversion before its entry is emptied. The lines before
    // it are already empty and those after it are untouched, so the text cannot be converted again
    // after an error.
    QTest::newRow("record type") << QStringList{good, ":0100000G11EE", good} << QStringList{"", ":0100000G11EE", good};
    QTest::newRow("byte count") << QStringList{good, ":0G00000011EE", good} << QStringList{"", ":0G00000011EE", good};
    // The entry is emptied before its data are read.
    QTest::newRow("data") << QStringList{good, ":010000001GEE", good} << QStringList{"", "", good};
    // Each "á" is the single byte E1 in Latin-1, so the two of them fill exactly the two digit
    // positions of the data byte.
    QTest::newRow("non-ASCII data") << QStringList{QStringLiteral(":01000000\u00e1\u00e1EE")} << QStringList{""};
}

void TstHexImage::hex2BinFile_badDigit()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, after);
    HexText text = textOf(lines);
    QCOMPARE(errorOf<EConvertError>([&] { Hex2BinFile(text); }), QStringLiteral("No Hex-Number"));
    QCOMPARE(text.toStringList(), after);
}

// ------------------------------------------------------------- whole files

// Read, check word and conversion over small files, as the open operation runs them.
void TstHexImage::loadFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("error");

    // The layout is 20 bytes from words 1 to 5, the check word at offset 0x14, then words 7 and 8:
    // 32 bytes in all.
    const QByteArray worked = QByteArray::fromHex("7856341200000000000000000000000000000000"
                                                  "88A9CBED0000000000000000");
    QTest::newRow("worked example, CRLF") << "worked-example.hex" << worked << "";
    QTest::newRow("record after end of file")
        << "after-eof.hex" << worked + QByteArray(16, char(0xAA)) << "";
    // The bytes count up from 00 to 1F apart from the check word. The other seven words add up to
    // 0x716A635C, whose negative 0x8E959CA4 is stored as A49C958E.
    QTest::newRow("gap not filled") << "gap.hex"
                                    << QByteArray::fromHex("000102030405060708090A0B0C0D0E0F"
                                                           "10111213A49C958E18191A1B1C1D1E1F")
                                    << "";
    QTest::newRow("data line ends early")
        << "short-record.hex" << worked + QByteArray::fromHex("40414243444546474849000000000000") << "";
    QTest::newRow("no data records") << "no-data.hex" << QByteArray() << "";
    // In the rows that expect an error the image column is not compared, because the test returns
    // from its catch block.
    QTest::newRow("one line") << "one-line.hex" << QByteArray() << "List index out of bounds (2)";
    QTest::newRow("two lines") << "two-lines.hex" << QByteArray() << "List index out of bounds (2)";
    QTest::newRow("three lines") << "three-lines.hex" << QByteArray() << "List index out of bounds (3)";
    QTest::newRow("bad digit") << "bad-digit.hex" << QByteArray() << "No Hex-Number";
}

void TstHexImage::loadFile()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, image);
    QFETCH(QString, error);

    HexText lines;
    QByteArray result;
    try {
        // The order matters: the check word is patched into the text, and the conversion takes its
        // bytes from there and empties the lines.
        ReadHexLines(HexData + file, lines);
        CalcChecksum(lines);
        result = Hex2BinFile(lines);
    } catch (const VelumetError& e) {
        // This also covers rows that expect success: their error column is empty, so the text of
        // an unexpected error fails the comparison.
        QCOMPARE(e.text(), error);
        return;
    }
    // Reached only when nothing was thrown, so a row that names an error fails here.
    QCOMPARE(QString(), error);
    QCOMPARE(result.toHex(), image.toHex());
    // The images in these rows are far below 512 bytes, so any data at all makes one block.
    QCOMPARE(BlockCountFor(result.size(), 512), image.isEmpty() ? 0 : 1);
}

// Firmware built by the ARM toolchain, against what GNU objcopy makes of the
// same HEX file: identical apart from the check word at 0x14, which makes the
// eight vectors sum to zero.
void TstHexImage::toolchainImage_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("tiny ARM7 program") << HexData + "arm7-vectors.hex";
    QTest::newRow("demo firmware") << QStringLiteral(VELUMET_TEST_DATA "/../../examples/demo.hex");
}

void TstHexImage::toolchainImage()
{
    QFETCH(QString, path);
    const QString objcopy = QStandardPaths::findExecutable("objcopy");
    if (objcopy.isEmpty())
        QSKIP("objcopy (GNU binutils) is not installed");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString binPath = dir.filePath("reference.bin");
    QProcess process;
    process.start(objcopy, {"-I", "ihex", "-O", "binary", path, binPath});
    // False means either that objcopy could not be started or that it ran longer than 60 seconds.
    QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    QFile binFile(binPath);
    QVERIFY(binFile.open(QIODevice::ReadOnly));
    const QByteArray reference = binFile.readAll();
    // vectorSum reads 32 bytes without a check, so the size has to be settled before the next
    // line.
    QVERIFY(reference.size() > 32);
    // If the vectors already summed to zero, the final check would pass even without a check word.
    QVERIFY2(vectorSum(reference) != 0, "the fixture should need the check word");

    HexText lines;
    ReadHexLines(path, lines);
    CalcChecksum(lines);
    const QByteArray image = Hex2BinFile(lines);

    // objcopy places bytes by address and fills gaps, while Hex2BinFile joins the records in file
    // order. The two agree only for a HEX file with ascending records and no gaps, which a new
    // fixture must also have.
    QCOMPARE(image.size(), reference.size());
    QCOMPARE(image.left(0x14).toHex(), reference.left(0x14).toHex());
    // The four bytes from 0x14 to 0x17 are left out of both comparisons; they hold the check word,
    // which vectorSum covers below.
    QCOMPARE(image.mid(0x18).toHex(), reference.mid(0x18).toHex());
    QCOMPARE(vectorSum(image), quint32(0));
}

// ------------------------------------------------------------- blocks

void TstHexImage::blocks_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("count");

    QTest::newRow("empty image") << 0 << 512 << 0;
    QTest::newRow("one byte") << 1 << 512 << 1;
    QTest::newRow("exactly one block") << 512 << 512 << 1;
    QTest::newRow("1024 bytes") << 1024 << 512 << 2;
    // The count is rounded up: 1025 bytes fill two blocks of 512 and leave one byte for a third.
    QTest::newRow("1025 bytes") << 1025 << 512 << 3;
    QTest::newRow("block larger than image") << 100 << 4096 << 1;
    QTest::newRow("blocks of one byte") << 5 << 1 << 5;
}

void TstHexImage::blocks()
{
    QFETCH(int, imageSize);
    QFETCH(int, blockSize);
    QFETCH(int, count);

    const QByteArray image = patternImage(imageSize);
    QCOMPARE(BlockCountFor(imageSize, blockSize), count);

    const QVector<QByteArray> table = CutBlocks(image, blockSize);
    // Blocks are numbered from 1, so the table has an unused empty entry at index 0 and block k
    // sits at index k.
    QCOMPARE(table.size(), count + 1);
    QVERIFY(table.at(0).isEmpty());
    QByteArray joined;
    for (int k = 1; k <= count; ++k) {
        // The last block has full size too. With 100 bytes and a block size of 4096, the other
        // 3996 are padding.
        QCOMPARE(table.at(k).size(), blockSize);
        joined += table.at(k);
    }
    // Image bytes in order, then 0xFF up to whole blocks.
    QCOMPARE(joined, image + QByteArray(qsizetype(count) * blockSize - imageSize, char(0xFF)));
}

void TstHexImage::blockSizeBelowOne_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::newRow("zero") << 0;
    QTest::newRow("minus one") << -1;
    // The most negative int has no positive counterpart, so code that negated it would overflow.
    QTest::newRow("most negative") << INT_MIN;
}

void TstHexImage::blockSizeBelowOne()
{
    QFETCH(int, blockSize);
    const QByteArray image = patternImage(1000);
    const QString size = QString::number(blockSize);

    // The three functions that take a block size must each refuse it themselves, since each can be
    // called on its own.
    for (const QString& text : {errorOf<VelumetError>([&] { BlockCountFor(image.size(), blockSize); }),
                                errorOf<VelumetError>([&] { BlockOf(image, 1, blockSize); }),
                                errorOf<VelumetError>([&] { CutBlocks(image, blockSize); })}) {
        QVERIFY2(!text.startsWith('<'), qPrintable(text));
        // The message has to give the rejected value and the name TamBloco, so that the reader can
        // tell which setting to correct.
        QVERIFY2(text.contains(size) && text.contains("TamBloco"), qPrintable(text));
    }
}

void TstHexImage::blockNumberOutOfRange_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("blockSize");
    QTest::newRow("block 0") << 0 << 512;
    QTest::newRow("negative") << -3 << 512;
    QTest::newRow("one past the last") << 3 << 512;
    // The block would start at 2147483646 times 2147483647, which overflows int but fits in 64
    // bits. It must be refused as out of range, not wrap round to an offset inside the image.
    QTest::newRow("offset past the int range") << INT_MAX << INT_MAX;
}

void TstHexImage::blockNumberOutOfRange()
{
    QFETCH(int, number);
    QFETCH(int, blockSize);
    const QByteArray image = patternImage(1025 - 512); // two blocks of 512
    const QString text = errorOf<VelumetError>([&] { BlockOf(image, number, blockSize); });
    QVERIFY2(!text.startsWith('<'), qPrintable(text));
}

void TstHexImage::blockCountTooLarge()
{
    // With one byte per block the count would be 8589934588, too large for an int. Only the size
    // is passed, so no such image has to exist.
    QVERIFY(!errorOf<VelumetError>([] { BlockCountFor(qint64(INT_MAX) * 4, 1); }).startsWith('<'));
    QVERIFY(!errorOf<VelumetError>([] { BlockCountFor(-1, 512); }).startsWith('<'));
}

// ------------------------------------------------------------- a large file

// A firmware of many records, with the check word on the fourth line, "\r\n"
// breaks and a last line without one: every data line is converted and
// emptied, the others kept, and the image is the data with the check word.
void TstHexImage::largeFile()
{
    // 70000 is 4375 times 16, so every record is full and the image needs no zeros at its end.
    QByteArray data(70000, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 13 + 5);
    QStringList list;
    // The address field has four digits, so it wraps at 65536: that record says 0000 again. This
    // does no harm because the conversion does not read addresses. The record checksum is a plain
    // 00, as it is not verified either.
    for (qsizetype at = 0; at < data.size(); at += 16)
        list << ":10" + QString::number(at & 0xFFFF, 16).rightJustified(4, '0') + "00"
                    + QString::fromLatin1(data.mid(at, 16).toHex()) + "00";
    // With these two records in front, the first two data records land on the third and fourth
    // lines, where CalcChecksum expects the vectors.
    list.insert(0, ":020000040000FA");
    list.insert(1, ":020000020000FC");
    list << ":00000001FF";

    // join puts breaks only between lines, which leaves the last one without.
    QByteArray bytes = list.join("\r\n").toLatin1();
    HexText text(bytes);
    QCOMPARE(text.toStringList(), list);
    CalcChecksum(text);
    // Characters 17 to 24 hold the check word; everything before and after them on the fourth line
    // must be unchanged.
    QCOMPARE(text.at(3).first(17), list.at(3).left(17).toLatin1());
    QCOMPARE(text.at(3).sliced(25), list.at(3).mid(25).toLatin1());
    const QByteArray image = Hex2BinFile(text);
    // The list starts as all empty strings, the state of a converted line. Only the two leading
    // records and the end record get their text back.
    QStringList after(list.size());
    after.first() = list.at(0);
    after[1] = list.at(1);
    after.last() = list.last();
    QCOMPARE(text.toStringList(), after);
    QCOMPARE(image.size(), data.size());
    QCOMPARE(image.first(0x14), data.first(0x14));
    QCOMPARE(image.mid(0x18), data.mid(0x18));
    QCOMPARE(vectorSum(image), quint32(0));
    // Neither the patched check word nor the emptied lines may show in the file's bytes.
    QCOMPARE(text.bytes().toByteArray(), bytes);
}

// The tests need no window, so this main creates only a QCoreApplication and runs without a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TstHexImage)
#include "tst_heximage.moc"
