// Integrity findings of HEX text built in the test: record syntax, checksums,
// the end record, address continuity through extended address records, the
// check word on the fourth line, and the boot vectors of the image.
// The files of tests/data/hex/integrity are checked through the window.

#include "image/HexImage.h"
#include "image/HexIntegrity.h"

#include "../support/HexRecords.h"

#include <QtTest>

using HexIntegrity::Finding;
using HexIntegrity::Kind;
using HexRecords::record;

namespace {

// The names are what the tables below expect, so renaming an enumerator means changing its string
// and the rows that use it. The switch has no default, so a compiler with switch warnings on can
// point out an enumerator left out here; a value outside the enum comes out as "?".
QString nameOf(Kind kind)
{
    switch (kind) {
    case Kind::BadChecksum: return QStringLiteral("BadChecksum");
    case Kind::NotARecord: return QStringLiteral("NotARecord");
    case Kind::NoEndOfFile: return QStringLiteral("NoEndOfFile");
    case Kind::RecordsAfterEnd: return QStringLiteral("RecordsAfterEnd");
    case Kind::AddressGap: return QStringLiteral("AddressGap");
    case Kind::AddressOverlap: return QStringLiteral("AddressOverlap");
    case Kind::AddressBack: return QStringLiteral("AddressBack");
    case Kind::UnknownType: return QStringLiteral("UnknownType");
    case Kind::VectorsDoNotSum: return QStringLiteral("VectorsDoNotSum");
    case Kind::NotAtZero: return QStringLiteral("NotAtZero");
    case Kind::NoVectorTable: return QStringLiteral("NoVectorTable");
    case Kind::NotArm7: return QStringLiteral("NotArm7");
    }
    return QStringLiteral("?");
}

// "Kind line" or "Kind line xN" for each finding, in the order given.
QStringList namesOf(const QVector<Finding>& findings)
{
    QStringList names;
    for (const Finding& f : findings)
        names << nameOf(f.kind) + QStringLiteral(" %1").arg(f.line)
                     + (f.count > 1 ? QStringLiteral(" x%1").arg(f.count) : QString());
    return names;
}

// The image the intake makes of the text: lines cut as on disk, check word, conversion.
QByteArray imageOf(const QByteArray& text)
{
    HexImage::HexText lines(text);
    // The check word must go in before the conversion, or the image would carry the word the text
    // came with. The caller's text stays as it was, so Check still sees the unpatched records.
    HexImage::CalcChecksum(lines);
    return HexImage::Hex2BinFile(lines);
}

QByteArray bytesOf(const QStringList& lines, const char* end = "\r\n")
{
    // The break follows the last line too, so a file of seven lines ends in CRLF unless a row
    // chops it off.
    return lines.join(QLatin1String(end)).toLatin1() + end;
}

// A 32-byte vector table whose words already sum to zero once the check word
// is written: eight branch words; then 16 more bytes of code.
QByteArray program(int size = 64)
{
    QByteArray image(size, '\0');
    // The cast keeps the low byte, so the pattern wraps instead of overflowing in large images.
    // Neighbouring 16-byte records get different contents.
    for (int i = 0; i < size; ++i)
        image[i] = char(0x18 + i * 5);
    return HexRecords::withArm7Vectors(image);
}

// Both header records set an address base of zero. They are there for the line count as well: with
// them in front, the record for 0x10 is the fourth line, where the check word belongs.
const QString Header4 = record(0, 4, QByteArray(2, '\0'));
const QString Header2 = record(0, 2, QByteArray(2, '\0'));
const QString End = record(0, 1, {});

// The lines of a sound file holding `image` at 0, header records in front,
// 16 bytes a record.
QStringList soundLines(const QByteArray& image = program())
{
    // With the default 64 bytes this gives seven lines: headers on 1 and 2, data for 0x00, 0x10,
    // 0x20 and 0x30 on 3 to 6, the end record on 7. The line numbers expected below rest on this
    // layout, where list index n is line n + 1. No further extended address record is written, so
    // the image has to stay within 64 KiB.
    QStringList lines{Header4, Header2};
    for (int at = 0; at < image.size(); at += 16)
        lines << record(at, 0, image.mid(at, 16));
    return lines << End;
}

// Replaces the last two digits, so the line must come without its break. The mask lets callers
// step past either end: 0xFF + 1 is written as 00 and 0x00 - 1 as FF.
QString withChecksum(const QString& line, int checksum)
{
    return line.left(line.size() - 2) + QStringLiteral("%1").arg(checksum & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

int checksumOf(const QString& line)
{
    return line.right(2).toInt(nullptr, 16);
}

} // namespace

// Qt Test runs each slot once for every row of the _data slot of the same name. Two of the tests
// derive the image from the text, vectorsOfImage pairs a sound text with an image of its own, and
// messages builds its finding by hand without calling Check.
class TstHexIntegrity : public QObject {
    Q_OBJECT

private slots:
    void findings_data();
    void findings();
    void vectorsOfImage_data();
    void vectorsOfImage();
    void messages_data();
    void messages();
    void foreignPrograms_data();
    void foreignPrograms();
};

void TstHexIntegrity::findings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");

    const QStringList sound = soundLines();
    QTest::newRow("sound file, CRLF") << bytesOf(sound) << QStringList{};
    QTest::newRow("sound file, LF, lower case") << bytesOf(sound, "\n").toLower() << QStringList{};
    QTest::newRow("last line without a break") << bytesOf(sound).chopped(2) << QStringList{};
    // The replacement puts a blank and a tab behind the last data record and an empty line before
    // the end record. The two breaks added at the end check that empty lines after the end record
    // do not count as records.
    QTest::newRow("blank lines and blanks after records")
        << QByteArray(bytesOf(sound).replace("\r\n:00000001FF", " \t\r\n\r\n:00000001FF") + "\n\n")
        << QStringList{};
    {
        // 64 KiB and a bit: an extended linear address record at 0x10000
        // continues the addresses, no gap.
        const QByteArray image = program(0x10020);
        QTest::newRow("extended linear address continues")
            << HexRecords::file(image).toLatin1() << QStringList{};
    }
    {
        QStringList lines = sound;
        lines.insert(lines.size() - 1, record(0xFFF0, 0, QByteArray(16, 'a')));
        QTest::newRow("jump forward is a gap") << bytesOf(lines) << QStringList{"AddressGap 7"};
    }
    {
        // An extended segment address record makes 0x1000:0000 follow 0x0000:FFF0.
        QStringList lines{Header4, Header2};
        for (int at = 0; at < 64; at += 16)
            lines << record(0xFFC0 + at, 0, program().mid(at, 16));
        lines << record(0, 2, QByteArray::fromHex("1000")) << record(0, 0, QByteArray(8, 'c')) << End;
        QTest::newRow("extended segment address continues") << bytesOf(lines) << QStringList{"NotAtZero 3"};
        lines[6] = record(0, 2, QByteArray::fromHex("2000"));
        QTest::newRow("extended segment address leaves a gap")
            << bytesOf(lines) << QStringList{"NotAtZero 3", "AddressGap 8"};
    }
    {
        QStringList lines = sound;
        // The record before this one covers 0x20 to 0x2F. A start at 0x28 falls inside it and is
        // an overlap; the start at 0x08 further down lies before it and counts as going back.
        lines[5] = record(0x28, 0, program().mid(48, 16));
        QTest::newRow("overlap") << bytesOf(lines) << QStringList{"AddressOverlap 6"};
        lines[5] = record(0x08, 0, program().mid(48, 16));
        QTest::newRow("going back") << bytesOf(lines) << QStringList{"AddressBack 6"};
    }
    {
        QStringList lines = sound;
        lines[4] = withChecksum(lines[4], checksumOf(lines[4]) + 1);
        lines[5] = withChecksum(lines[5], checksumOf(lines[5]) - 1);
        QTest::newRow("two bad checksums, one finding") << bytesOf(lines) << QStringList{"BadChecksum 5 x2"};
    }
    {
        // Only the fourth line may hold the check word under a stale record checksum.
        QStringList lines = sound;
        // CalcChecksum writes the check word into the fourth line and leaves that record's
        // checksum as it was. Only this line is taken over, giving a record that fails its own
        // checksum but holds the right word.
        HexImage::HexText patchedText(bytesOf(lines));
        HexImage::CalcChecksum(patchedText);
        const QStringList patched = patchedText.toStringList();
        lines[3] = patched[3];
        QTest::newRow("fourth line patched, checksum stale") << bytesOf(lines) << QStringList{};
        // The colon, eight header digits and four data bytes take 17 characters, so the eight
        // digits from there are the word at 0x14. Another value there loses the exception. No
        // vector finding is expected, since imageOf writes the right word into its own copy.
        lines[3] = patched[3].left(17) + QStringLiteral("00000001") + patched[3].mid(25);
        QTest::newRow("fourth line, another word, checksum stale")
            << bytesOf(lines) << QStringList{"BadChecksum 4"};
        lines = sound;
        lines[3] = withChecksum(lines[3], checksumOf(lines[3]) + 1);
        QTest::newRow("fourth line unpatched, checksum wrong") << bytesOf(lines) << QStringList{"BadChecksum 4"};
    }
    {
        const QString data = sound[4];
        auto with = [&](const QString& line) {
            QStringList lines = sound;
            lines[4] = line;
            return bytesOf(lines);
        };
        // A line whose address cannot be read leaves a hole in the addresses.
        QTest::newRow("no colon") << with(data.mid(1)) << QStringList{"NotARecord 5", "AddressGap 6"};
        QTest::newRow("odd digit count") << with(data + "0") << QStringList{"NotARecord 5"};
        QTest::newRow("fewer data digits than announced") << with(data.left(30)) << QStringList{"NotARecord 5"};
        QTest::newRow("more digits than announced") << with(data.left(41) + "00" + data.right(2))
                                                    << QStringList{"NotARecord 5"};
        QTest::newRow("not a digit") << with(data.left(41) + "G" + data.right(1)) << QStringList{"NotARecord 5"};
        QTest::newRow("header only") << with(data.left(7)) << QStringList{"NotARecord 5", "AddressGap 6"};
        QTest::newRow("colon alone") << with(QStringLiteral(":")) << QStringList{"NotARecord 5", "AddressGap 6"};
    }
    {
        // A record cut short still claims its place: the next one is no gap.
        // Its missing bytes read as 0x00, which leaves two vectors no instruction.
        QStringList lines = sound;
        lines[3] = lines[3].left(25);
        QTest::newRow("cut record in the middle") << bytesOf(lines) << QStringList{"NotARecord 4", "NotArm7 0"};
    }
    {
        QStringList lines = sound;
        lines.removeLast();
        QTest::newRow("no end record") << bytesOf(lines) << QStringList{"NoEndOfFile 6"};
        lines = sound;
        lines << record(0x40, 0, QByteArray(16, 'd'));
        QTest::newRow("data after the end") << bytesOf(lines) << QStringList{"RecordsAfterEnd 8"};
        lines = sound;
        lines << End;
        QTest::newRow("two end records") << bytesOf(lines) << QStringList{"RecordsAfterEnd 8"};
    }
    {
        QStringList lines = sound;
        lines.insert(6, record(0, 3, QByteArray(4, '\0')));
        lines.insert(7, record(0, 5, QByteArray(4, '\0')));
        QTest::newRow("start address records are no finding") << bytesOf(lines) << QStringList{};
        lines.insert(6, record(0, 6, QByteArray(2, '\0')));
        lines.insert(6, record(0, 0xFF, QByteArray()));
        QTest::newRow("unknown types") << bytesOf(lines) << QStringList{"UnknownType 7 x2"};
    }
    {
        // Several kinds: listed in line order, each at its first line.
        QStringList lines = sound;
        lines[5] = withChecksum(lines[5], 0);
        lines.insert(5, record(0, 9, {}));
        lines.removeLast();
        QTest::newRow("several kinds in line order")
            << bytesOf(lines) << QStringList{"UnknownType 6", "BadChecksum 7", "NoEndOfFile 7"};
    }
}

void TstHexIntegrity::findings()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    QCOMPARE(namesOf(HexIntegrity::Check(text, imageOf(text))), expected);
}

// The image's vectors: what the device's boot loader sums, and whether they
// are an ARM7 program's at all.
void TstHexIntegrity::vectorsOfImage_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("expected");

    const auto withCheckWord = [](QByteArray image) {
        // CheckWordFor may return no word, and the loop condition then leaves the image unchanged.
        // The lambda works on its own copy, so callers can go on using theirs.
        const auto word = HexImage::CheckWordFor(image);
        for (int k = 0; word && k < 4; ++k)
            image[HexImage::CheckWordOffset + k] = char((*word)[k]);
        return image;
    };
    const QByteArray arm = withCheckWord(program());
    QTest::newRow("ARM7 vectors, check word in place") << arm << QStringList{};
    // 32 bytes is the smallest image with all eight vectors. The 28-byte row below has room for
    // the check word but lacks the last vector.
    QTest::newRow("exactly 32 bytes") << arm.left(32) << QStringList{};
    QByteArray off = arm;
    // Flipping the lowest bit changes the sum by one. The finding stays VectorsDoNotSum alone, so
    // a wrong check word does not make the program look foreign.
    off[HexImage::CheckWordOffset] = char(off[HexImage::CheckWordOffset] ^ 1);
    QTest::newRow("check word wrong") << off << QStringList{"VectorsDoNotSum 0"};
    // A shorter image reaches the device filled up with 0xFF: the check word counts the fill.
    QTest::newRow("short image") << withCheckWord(program(28)) << QStringList{"NoVectorTable 0"};
    QTest::newRow("too short for the check word") << program(20) << QStringList{"NoVectorTable 0"};
    QTest::newRow("empty image") << QByteArray() << QStringList{"NoVectorTable 0"};
    QTest::newRow("all zero: sums, but no instructions") << QByteArray(64, '\0') << QStringList{"NotArm7 0"};
    QByteArray cortex = QByteArray::fromHex("00100020" "01010000" "05010000" "07010000"
                                            "09010000" "0b010000" "0d010000" "00000000");
    // The check word overwrites one entry of the table and makes the sum zero. NotArm7 must
    // therefore come from looking at the vectors themselves, not from the sum.
    QTest::newRow("Cortex-M table") << withCheckWord(cortex) << QStringList{"NotArm7 0"};
}

void TstHexIntegrity::vectorsOfImage()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, expected);
    const QByteArray text = bytesOf(soundLines());
    QCOMPARE(namesOf(HexIntegrity::Check(text, image)), expected);
}

void TstHexIntegrity::messages_data()
{
    // The kind travels as an int because Kind is not declared as a metatype here; the test casts
    // it back.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("portuguese");

    QTest::newRow("end record") << int(Kind::NoEndOfFile) << 187 << 1
                                << "line 187: no end-of-file record (the file may have been cut short)"
                                << QStringLiteral("Atenção: o arquivo não tem o registro de fim de arquivo (linha 187)");
    QTest::newRow("several lines") << int(Kind::BadChecksum) << 7 << 3
                                   << "line 7 (and 2 more): the record's checksum does not match its bytes"
                                   << QStringLiteral("Atenção: a soma de verificação do registro não confere "
                                                     "com os seus bytes (linha 7 e mais 2)");
    QTest::newRow("image") << int(Kind::VectorsDoNotSum) << 0 << 1
                           << "the eight boot vectors at image offsets 0x00-0x1C do not sum to zero"
                           << QStringLiteral("Atenção: os vetores de inicialização (0x00 a 0x1C da imagem) não "
                                             "somam zero");
}

void TstHexIntegrity::messages()
{
    QFETCH(int, kind);
    QFETCH(int, line);
    QFETCH(int, count);
    QFETCH(QString, english);
    QFETCH(QString, portuguese);
    const Finding finding{Kind(kind), line, count};
    QCOMPARE(HexIntegrity::describe(finding), english);
    QCOMPARE(HexIntegrity::logLine(finding), portuguese);
}

// What a file is when it is no ARM7 program for address 0, in words a
// technician can act on.
void TstHexIntegrity::foreignPrograms_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("address");
    // These are parts that must appear, not the complete list of messages. A row still passes if
    // Check reports more.
    QTest::addColumn<QStringList>("says");

    const QByteArray cortex = QByteArray::fromHex("00500020" "c1000008" "c3000008" "c5000008"
                                                  "c7000008" "c9000008" "cb000008" "00000000");
    QTest::newRow("STM32 at 0x08000000")
        << cortex << 0x08000000
        << QStringList{"line 2: the program's data start at 0x08000000; an LPC2000 program starts at 0",
                       "not an ARM7/LPC2000 program but a Cortex-M one (its vector table holds a stack address in RAM first)"};
    QTest::newRow("LPC17xx Cortex-M at 0") << cortex << 0
                                           << QStringList{"but a Cortex-M one"};
    QTest::newRow("AVR") << QByteArray::fromHex("0c9434000c9451000c9451000c945100" "0c9451000c9451000c9451000c945100")
                         << 0 << QStringList{"it looks like an AVR program"};
    QTest::newRow("8051") << QByteArray::fromHex("020030ffffffffffffffffffffffffff" "ffffffffffffffffffffffffffffffff")
                          << 0 << QStringList{"it looks like an 8051 program"};
    QTest::newRow("MSP430 at 0xC000") << QByteArray::fromHex("3140000431c0e4ff3c4000023d400000" "b012") + QByteArray(14, '\x43')
                                      << 0xC000 << QStringList{"start at 0x0000C000", "not an ARM7/LPC2000 program"};
}

void TstHexIntegrity::foreignPrograms()
{
    QFETCH(QByteArray, image);
    QFETCH(int, address);
    QFETCH(QStringList, says);
    QStringList lines{record(0, 4, QByteArray::fromHex(QByteArray::number(address >> 16, 16).rightJustified(4, '0')))};
    for (int at = 0; at < image.size(); at += 16)
        lines << record((address + at) & 0xFFFF, 0, image.mid(at, 16));
    lines << End;
    const QByteArray text = bytesOf(lines);
    const QVector<Finding> found = HexIntegrity::Check(text, imageOf(text));
    QStringList described;
    for (const Finding& f : found)
        described << HexIntegrity::describe(f);
    // Joining the messages lets each part match in whichever finding holds it, and a failure
    // prints them all.
    const QString all = described.join(u'\n');
    for (const QString& part : says)
        QVERIFY2(all.contains(part), qPrintable(all));
    // Sending anyway cannot mend it: the refusal says what to do instead.
    QVERIFY(HexIntegrity::remedy(found).contains(QLatin1String("choose the firmware built for this device")));
}

// The tests need no window, so this main creates a core application only. The moc file is included
// below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TstHexIntegrity)
#include "tst_hexintegrity.moc"
