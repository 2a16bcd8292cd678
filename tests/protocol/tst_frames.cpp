// Frame building, checks and decoding, byte for byte as the devices expect them.

#include "protocol/OrvaneUtils.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace OrvaneUtils;
using namespace Qt::StringLiterals;

namespace {

// fromHex skips characters that are not hex digits, so the spaces in the literals below only
// separate fields. A mistyped letter is skipped just as silently and shows up as a wrong byte or
// length, not as an error.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// 00 01 02 ... FF 00 01 ...: every byte value once per 256, SOH/STX/ETX/ACK included.
QByteArray countingBlock(int size)
{
    QByteArray block(size, Qt::Uninitialized);
    // The mask restarts the count at 256: a block of 300 ends in 2B, and one of 512 holds two full
    // rounds.
    for (int i = 0; i < size; ++i)
        block[i] = static_cast<char>(i & 0xFF);
    return block;
}

// The seven one-byte fields in wire order, to compare them in one go.
QByteArray addressBytes(const TFrameCRC& frame)
{
    // Number and Count, which follow Command on the wire, are not among these seven, so the decode
    // rows leave them unchecked.
    QByteArray bytes;
    for (const std::uint8_t b : {frame.SrcClass, frame.SrcGroup, frame.SrcId, frame.DstClass,
                                 frame.DstGroup, frame.DstId, frame.Command})
        bytes.append(static_cast<char>(b));
    return bytes;
}

} // namespace

// Two frame kinds are covered: a short one addressed by panel number and closed by a one-byte BCC,
// and a longer one with source and destination addresses, closed by a two-byte CRC. Qt Test calls
// each _data slot first and then runs the slot of the same name once per row. Expected bytes are
// written out as literals, so a change in builder and decoder together still fails here.
class TstFrames : public QObject {
    Q_OBJECT

private slots:
    void calcBcc_data();
    void calcBcc();

    void bccFrame_data();
    void bccFrame();
    void bccFrameOfFullBlock();

    void calcCrc16_data();
    void calcCrc16();
    void crcOverWholeFrameIsZero();

    void crcFrame_data();
    void crcFrame();
    void crcFrameOfFullBlock();

    void decode_data();
    void decode();
    void decodeFullBlockFrame();

    void classCode_data();
    void classCode();
    void classNamesMatchCodes();

    void bytesToHex_data();
    void bytesToHex();
};

// The positions first and last count from 1 and are both inclusive. The expected values fit one
// rule: XOR the byte into the sum, shift left by one and keep eight bits. For 02 01 AA that gives
// 04, then 0A, then 140, cut to 40.
void TstFrames::calcBcc_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("bcc");

    QTest::newRow("02 01 AA, bit 7 dropped") << hex("0201AA") << 1 << 3 << 0x40;
    // The leading 01 would change the result: starting at position 1 the same rule gives 50
    // instead of 40.
    QTest::newRow("SOH not covered") << hex("010201AA") << 2 << 4 << 0x40;
    // A last position below the first is an empty range and gives the starting value 0.
    QTest::newRow("empty range") << hex("0201AA") << 2 << 1 << 0;
    QTest::newRow("empty string") << QByteArray() << 1 << 0 << 0;
    QTest::newRow("single byte") << hex("FF") << 1 << 1 << 0xFE;
    QTest::newRow("300 bytes") << countingBlock(300) << 1 << 300 << 0xD6;
    // Positions 3 to 20 are the byte values 02 to 13 hex; counting from 0 would pick 03 to 14.
    QTest::newRow("inside a longer string") << countingBlock(300) << 3 << 20 << 0x06;
    // A range reaching past the string only covers what is there.
    QTest::newRow("range past the end") << hex("0201AA") << 1 << 40 << 0x40;
    // A start below 1 is raised to 1, so -5 to 3 gives the same 40 as 1 to 3.
    QTest::newRow("range before the start") << hex("0201AA") << -5 << 3 << 0x40;
    QTest::newRow("range wholly past the end") << hex("0201AA") << 7 << 9 << 0;
}

void TstFrames::calcBcc()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, bcc);
    QCOMPARE(int(CalcBcc(bytes, first, last)), bcc);
}

// The layout is 01 02, panel, AA, a two-byte length with the high byte first, number, count, data,
// 03 and the BCC. The length includes the number and count bytes, so two data bytes give 0004 and
// four give 0006. The BCC runs from the 02 up to and including the 03.
void TstFrames::bccFrame_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("panel");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("start frame") << StartData << 1 << 0 << 4
                                 << hex("010201AA000400040255 0302");
    QTest::newRow("block 1 of 4") << hex("11223344") << 1 << 1 << 4
                                  << hex("010201AA00060104 11223344 030E");
    // Number and count keep only their low byte: 256 becomes 00 and 300 becomes 2C.
    QTest::newRow("panel 31, block 256 of 300 wrap") << hex("11223344") << 31 << 256 << 300
                                                     << hex("01021FAA0006002C 11223344 038E");
    // The panel wraps as well, 257 to 01, and a count of -1 goes out as FF.
    QTest::newRow("panel 257, block 511, count -1") << hex("11223344") << 257 << 511 << -1
                                                    << hex("010201AA0006FFFF 11223344 03CE");
    // Control bytes inside the data are neither escaped nor doubled.
    QTest::newRow("control bytes in data") << hex("01020306") << 1 << 1 << 4
                                           << hex("010201AA00060104 01020306 0386");
}

void TstFrames::bccFrame()
{
    QFETCH(QByteArray, data);
    QFETCH(int, panel);
    QFETCH(int, number);
    QFETCH(int, count);
    QFETCH(QByteArray, frame);
    // Both sides are compared as spaced hex text, so a failure prints readable bytes.
    QCOMPARE(CreateFrameBcc(data, panel, number, count).toHex(' '), frame.toHex(' '));
}

void TstFrames::bccFrameOfFullBlock()
{
    const QByteArray block = countingBlock(512);
    const QByteArray frame = CreateFrameBcc(block, 1, 3, 300);

    // Eight bytes before the data and two after it: 8 + 512 + 2 = 522. The length field reads
    // 0202, which is 514, because it adds number and count to the 512 data bytes.
    QCOMPARE(frame.size(), 522);
    QCOMPARE(frame.left(8).toHex(' '), hex("010201AA0202032C").toHex(' '));
    QCOMPARE(frame.mid(8, 512), block);
    QCOMPARE(frame.right(2).toHex(' '), hex("039A").toHex(' '));
}

// These are the values of the CRC-16 with polynomial 1021 hex and start value FFFF, with the two
// bytes swapped. Its usual check value for "123456789" is 29B1, which appears here as B129.
void TstFrames::calcCrc16_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("crc");

    // The result carries the CRC's high byte in bits 0-7.
    QTest::newRow("check string") << QByteArray("123456789") << 0xB129;
    // No input leaves the start value, which looks the same swapped or not.
    QTest::newRow("empty") << QByteArray() << 0xFFFF;
    QTest::newRow("one zero byte") << hex("00") << 0xF0E1;
    QTest::newRow("512-byte block") << countingBlock(512) << 0xEE56;
}

void TstFrames::calcCrc16()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, crc);
    // Hex strings make a failure show the CRC as it is written in the rows, not in decimal.
    QCOMPARE(QString::number(CalcCrc16(bytes), 16), QString::number(crc, 16));
}

// With the check bytes appended high byte first, the CRC over the whole frame
// comes out 0: this holds for any data only if table, order and swap are right.
void TstFrames::crcOverWholeFrameIsZero()
{
    // A fixed seed yields the same data on each run, so a failing size can be reproduced.
    QRandomGenerator random(20090703);
    // The sizes sit on both sides of 256 and 512, where the two-byte length field carries into its
    // high byte (255 is 00FF, 256 is 0100). Size 0 still runs the CRC over the header and the 03.
    for (const int size : {0, 1, 2, 15, 255, 256, 511, 512, 513, 1024, 4000}) {
        QByteArray data(size, Qt::Uninitialized);
        for (char& b : data)
            b = static_cast<char>(random.bounded(256));
        const QByteArray frame = CreateFrameCrc(0x50, 1, 2, 0xAA, 3, 4, 0xAA, 5, 6, data);
        QVERIFY2(CalcCrc16(frame) == 0, qPrintable(QStringLiteral("data size %1").arg(size)));
    }
}

// The layout is 01 02, three source bytes, three destination bytes, command, number, count, a
// two-byte length, data, 03 and the CRC. Unlike in the BCC frame, the length counts the data
// alone: two bytes give 0002, not 0004.
void TstFrames::crcFrame_data()
{
    QTest::addColumn<int>("dstClass");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("start frame") << 0xAA << 0 << 4 << StartData
                                 << hex("0102500001AA0001AA00040002 0255 03F811");
    QTest::newRow("block 1 of 4") << 0xAA << 1 << 4 << hex("11223344")
                                  << hex("0102500001AA0001AA01040004 11223344 0333A4");
}

void TstFrames::crcFrame()
{
    QFETCH(int, dstClass);
    QFETCH(int, number);
    QFETCH(int, count);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, frame);
    // The sender is fixed, so the 50 00 01 after the 01 02 is the same in both rows; the
    // destination class, number, count and data come from the row.
    const QByteArray built = CreateFrameCrc(ComputerClass, 0, 1, std::uint8_t(dstClass), 0, 1,
                                            std::uint8_t(FirmwareCommand), number, count, data);
    QCOMPARE(built.toHex(' '), frame.toHex(' '));
}

void TstFrames::crcFrameOfFullBlock()
{
    const QByteArray block = countingBlock(512);
    const QByteArray frame = CreateFrameCrc(ComputerClass, 0, 1, 0xAA, 0, 1,
                                            std::uint8_t(FirmwareCommand), 3, 300, block);

    // Thirteen bytes before the data and three after it: 13 + 512 + 3 = 528. Here the length field
    // reads 0200, the plain data size.
    QCOMPARE(frame.size(), 528);
    QCOMPARE(frame.left(13).toHex(' '), hex("0102500001AA0001AA032C0200").toHex(' '));
    QCOMPARE(frame.mid(13, 512), block);
    QCOMPARE(frame.right(3).toHex(' '), hex("03BB6F").toHex(' '));

    // Block 256 of 300 wraps both one-byte fields.
    const QByteArray wrapped = CreateFrameCrc(ComputerClass, 31, 31, 0xEB, 31, 31,
                                              std::uint8_t(FirmwareCommand), 256, 300,
                                              hex("11223344"));
    QCOMPARE(wrapped.toHex(' '), hex("0102501F1FEB1F1FAA002C0004 11223344 03B7D1").toHex(' '));
}

// Each row cuts or stretches a frame and lists what the decoder still finds. Data starts at the
// 14th byte and runs for the announced length or to the end of the input, whichever comes first.
// The CRC is whatever follows the one byte after the data, at most two bytes.
void TstFrames::decode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("header");   // SrcClass .. Command
    QTest::addColumn<QByteArray>("length");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("crc");

    const QByteArray start = hex("0102500001AA0001AA00040002025503F811");
    const QByteArray header = hex("500001AA0001AA");
    QTest::newRow("whole start frame") << start << header << hex("0002") << hex("0255") << hex("F811");
    QTest::newRow("one CRC byte missing") << start.left(17) << header << hex("0002") << hex("0255") << hex("F8");
    QTest::newRow("both CRC bytes missing") << start.left(16) << header << hex("0002") << hex("0255") << QByteArray();

    // Eleven bytes, up to and including the count; each row appends its own length field and
    // whatever follows it.
    const QByteArray ackHeader = hex("0102AA0001500001AA0104");
    QTest::newRow("15 bytes announcing 1") << ackHeader + hex("0001 06 03") << hex("AA0001500001AA")
                                           << hex("0001") << hex("06") << QByteArray();
    QTest::newRow("14 bytes announcing 4") << ackHeader + hex("0004 06") << hex("AA0001500001AA")
                                           << hex("0004") << hex("06") << QByteArray();
    // The announced length stays in Length as received, while Data holds only the three bytes
    // present. Length and Data.size() can therefore disagree.
    QTest::newRow("announcing 65535 with 3 data bytes") << ackHeader + hex("FFFF 060606")
                                                        << hex("AA0001500001AA") << hex("FFFF")
                                                        << hex("060606") << QByteArray();
    // With no data the 03 comes directly after the length, so the CRC starts at the 15th byte.
    QTest::newRow("announcing 0") << ackHeader + hex("0000 03 1234") << hex("AA0001500001AA")
                                  << hex("0000") << QByteArray() << hex("1234");
    QTest::newRow("bytes after the frame ignored") << ackHeader + hex("0001 06 03 ABCD EEEE")
                                                   << hex("AA0001500001AA") << hex("0001")
                                                   << hex("06") << hex("ABCD");
    // Shorter than a header: whatever is missing stays empty or 0.
    QTest::newRow("13 bytes") << ackHeader + hex("0001") << hex("AA0001500001AA") << hex("0001")
                              << QByteArray() << QByteArray();
    QTest::newRow("12 bytes") << ackHeader + hex("00") << hex("AA0001500001AA") << hex("00")
                              << QByteArray() << QByteArray();
    // Four of the seven address bytes arrive (AA 00 01 50) and the other three read as 0.
    QTest::newRow("6 bytes") << hex("0102AA000150") << hex("AA000150000000") << QByteArray()
                             << QByteArray() << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray(7, '\0') << QByteArray() << QByteArray()
                           << QByteArray();
}

void TstFrames::decode()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, length);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, crc);

    // Decode from a buffer that ends exactly at the input (no terminating zero, no
    // spare capacity), so that any read past it is caught by AddressSanitizer.
    const std::vector<char> buffer(input.cbegin(), input.cend());
    // fromRawData refers to the vector without copying it, so the vector must outlive the decoded
    // frame; it does, being declared first in the same scope.
    const TFrameCRC frame = DecodeFrameCrc(QByteArray::fromRawData(buffer.data(), buffer.size()));

    QCOMPARE(addressBytes(frame).toHex(' '), header.toHex(' '));
    QCOMPARE(frame.Length.toHex(' '), length.toHex(' '));
    QCOMPARE(frame.Data.toHex(' '), data.toHex(' '));
    QCOMPARE(frame.Crc.toHex(' '), crc.toHex(' '));
}

// A round trip through builder and decoder with a length whose high byte is not zero. Reading only
// the low byte of 0200 would give no data at all.
void TstFrames::decodeFullBlockFrame()
{
    const QByteArray block = countingBlock(512);
    const QByteArray frame = CreateFrameCrc(0xBB, 7, 9, ComputerClass, 2, 3,
                                            std::uint8_t(FirmwareCommand), 1, 1, block);
    const TFrameCRC decoded = DecodeFrameCrc(frame);

    QCOMPARE(decoded.SrcClass, std::uint8_t(0xBB));
    QCOMPARE(decoded.DstClass, ComputerClass);
    QCOMPARE(decoded.DstGroup, std::uint8_t(2));
    QCOMPARE(decoded.DstId, std::uint8_t(3));
    QCOMPARE(decoded.Length.toHex(), QByteArray("0200"));
    QCOMPARE(decoded.Data, block);
    QCOMPARE(decoded.Crc, frame.right(2));
}

void TstFrames::classCode_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("code");

    // Position in this array is the index passed to ClassCode, so the order matters; the loop
    // bound 11 is its length.
    const int codes[] = {0xAA, 0xAB, 0xBA, 0xBB, 0xCA, 0xCB, 0xDA, 0xDB, 0xEA, 0x50, 0xEB};
    for (int i = 0; i < 11; ++i)
        QTest::addRow("%d", i) << i << codes[i];
    QTest::newRow("11") << 11 << 0x00;
    QTest::newRow("-1, nothing selected") << -1 << 0x00;
    // Cutting the index to one byte before the range check would turn 256 into 0 and return AA.
    QTest::newRow("256") << 256 << 0x00;
    QTest::newRow("INT_MIN") << std::numeric_limits<int>::min() << 0x00;
}

void TstFrames::classCode()
{
    QFETCH(int, index);
    QFETCH(int, code);
    QCOMPARE(int(ClassCode(index)), code);
}

// Names and codes are two parallel lists, so moving one entry without its partner would give a
// device the wrong address. "Computador" is at index 9, whose code is 50. If the name were gone,
// indexOf would return -1, ClassCode would give 0 and the comparison would fail.
void TstFrames::classNamesMatchCodes()
{
    const QStringList expected = {
        u"Mensagens"_s, u"Multilinhas"_s, u"Digitadores"_s, u"Microterminais"_s,
        u"Rel\u00F3gios"_s, u"Cron\u00F4metro"_s, u"Senhas"_s,
        u"Mostradores"_s, u"Medidores"_s, u"Computador"_s, u"Indicadores"_s};
    QCOMPARE(ClassNames(), expected);
    // The system's own class is the one its frames name as sender.
    QCOMPARE(ClassCode(int(ClassNames().indexOf(u"Computador"_s))), ComputerClass);
}

// Each byte becomes two upper-case digits in brackets with nothing between the groups; a zero byte
// is printed like any other and does not end the text.
void TstFrames::bytesToHex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ACK") << hex("06") << u"[06]"_s;
    QTest::newRow("upper case") << hex("0AFF") << u"[0A][FF]"_s;
    QTest::newRow("leading zeros") << hex("0006AB") << u"[00][06][AB]"_s;
}

void TstFrames::bytesToHex()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(BytesToHex(bytes), text);
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstFrames)
#include "tst_frames.moc"
