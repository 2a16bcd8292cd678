// The frame reader as a device uses it: whole frames found by their length
// field, garbage skipped, ETX and check verified, any input survived.

#include "protocol/FrameReader.h"
#include "protocol/OrvaneUtils.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace OrvaneUtils;

// Feeds byte sequences to FrameReader::read in both frame formats and checks what it reports. A
// result says how many bytes to drop from the front, how many of those were garbage, and the frame
// if a whole one was there. The table covers single calls, one case per row; the stream test plays
// the caller that keeps a buffer and removes what was consumed; the random test checks only the
// bounds. Sample frames are spelled out in hex or built with the frame creation functions, so
// reader and writer are checked against each other.
Q_DECLARE_METATYPE(FrameFormat)

namespace {

// fromHex skips characters that are not hex digits, so the spaces are only for reading.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// After 01 02 come panel, command and a two-byte length, high byte first. The length counts
// number, count and data: 00 04 covers 00, 04, 02 55. With ETX and one check byte the frame has 6
// + 4 + 2 = 12 bytes.
const QByteArray BccStart = hex("01 02 01 AA 00 04 00 04 02 55 03 02");
const QByteArray BccBlock = hex("01 02 01 AA 00 06 01 04 11 22 33 44 03 0E");
// Here number and count stand before the length, which counts the data alone: 00 02 covers 02 55.
// The frame has 13 + 2 + 3 = 18 bytes, the last three being ETX and the CRC, low byte first.
const QByteArray CrcStart = hex("01 02 50 00 01 AA 00 01 AA 00 04 00 02 02 55 03 F8 11");
const QByteArray CrcBlock = hex("01 02 50 00 01 AA 00 01 AA 01 04 00 04 11 22 33 44 03 33 A4");

// Takes the frame by value, so the shared sample stays unchanged. The index must lie inside the
// frame.
QByteArray withByte(QByteArray frame, qsizetype index, char value)
{
    frame[index] = value;
    return frame;
}

QByteArray withBcc(QByteArray body)
{
    body.append(char(CalcBcc(body, 2, int(body.size()))));
    return body;
}

// A BCC frame whose ETX is wrong but whose BCC matches its bytes.
QByteArray bccBadEtxGoodCheck()
{
    // Drops the check byte, leaving 11 bytes, then turns the last of them, ETX at index 10, into
    // 04. The check is computed after that change, so only the ETX test can fail.
    return withBcc(withByte(BccStart.left(BccStart.size() - 1), BccStart.size() - 2, 0x04));
}

QByteArray crcBadEtxGoodCheck()
{
    // Cuts off both CRC bytes, so the last byte left is ETX; the CRC is then recomputed over the
    // changed bytes.
    QByteArray f = CrcStart.left(CrcStart.size() - 2);
    f[f.size() - 1] = 0x04;
    const std::uint16_t w = CalcCrc16(f);
    f.append(char(w & 0xFF));
    f.append(char(w >> 8));
    return f;
}

} // namespace

class TestFrameReader : public QObject {
    Q_OBJECT
private slots:
    void table_data();
    void table();
    void fields();
    void streamSplitAtEveryByte_data();
    void streamSplitAtEveryByte();
    void anyInputIsSafe();
};

void TestFrameReader::table_data()
{
    QTest::addColumn<FrameFormat>("format");
    QTest::addColumn<QByteArray>("input");
    // Includes the skipped bytes: four of garbage and a 12-byte frame give consumed 16 and skipped
    // 4.
    QTest::addColumn<int>("consumed");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<bool>("found");
    // This and the columns after it count only where a frame is found; the test returns before
    // reading them otherwise.
    QTest::addColumn<bool>("etxOk");
    QTest::addColumn<bool>("checkOk");
    QTest::addColumn<bool>("lengthOk");
    QTest::addColumn<QByteArray>("data");

    const QByteArray none;
    const QByteArray start = StartData;
    const QByteArray block = hex("11 22 33 44");
    const FrameFormat B = FrameFormat::Bcc, C = FrameFormat::Crc16;

    QTest::newRow("bcc start") << B << BccStart << 12 << 0 << true << true << true << true << start;
    QTest::newRow("bcc block") << B << BccBlock << 14 << 0 << true << true << true << true << block;
    QTest::newRow("bcc garbage before") << B << hex("FF 00 03 06") + BccStart
                                        << 16 << 4 << true << true << true << true << start;
    // The first 01 is not followed by 02, so it is dropped alone, and the second one must still be
    // tried as a start.
    QTest::newRow("bcc SOH SOH STX") << B << hex("01") + BccStart
                                     << 13 << 1 << true << true << true << true << start;
    QTest::newRow("bcc two frames: first only") << B << BccStart + BccBlock
                                                << 12 << 0 << true << true << true << true << start;
    // The data contains an ETX and two false frame starts. The end must come from the length: 6 +
    // 8 + 2 = 16 bytes.
    QTest::newRow("bcc data holds SOH STX ETX")
        << B << CreateFrameBcc(hex("01 02 03 06 01 02"), 1, 1, 1)
        << 16 << 0 << true << true << true << true << hex("01 02 03 06 01 02");
    QTest::newRow("bcc split: header only") << B << BccStart.left(6)
                                            << 0 << 0 << false << false << false << true << none;
    // Garbage before an incomplete frame is dropped at once, while the 11 bytes of the frame stay
    // for the next call.
    QTest::newRow("bcc split: last byte missing") << B << hex("AA") + BccStart.left(11)
                                                  << 1 << 1 << false << false << false << true << none;
    QTest::newRow("bcc bad check") << B << withByte(BccStart, 11, 0x03)
                                   << 12 << 0 << true << true << false << true << start;
    QTest::newRow("bcc bad ETX, check right") << B << bccBadEtxGoodCheck()
                                              << 12 << 0 << true << false << true << true << start;
    // A length of 0 leaves no room for number and count. The frame is still reported and its 8
    // bytes consumed, so the stream moves on, but lengthOk is false.
    QTest::newRow("bcc length 0") << B << withBcc(hex("01 02 01 AA 00 00 03"))
                                  << 8 << 0 << true << true << true << false << none;
    // The length 65535 calls for 65543 bytes in all and 9 are there, so the reader asks for more
    // and consumes nothing.
    QTest::newRow("bcc huge length waits") << B << hex("01 02 01 AA FF FF 00 00 03")
                                           << 0 << 0 << false << false << false << true << none;

    QTest::newRow("crc start") << C << CrcStart << 18 << 0 << true << true << true << true << start;
    QTest::newRow("crc block") << C << CrcBlock << 20 << 0 << true << true << true << true << block;
    // The last garbage byte is itself 01, directly before the real start, so it counts as the
    // fourth skipped byte.
    QTest::newRow("crc garbage before") << C << hex("06 15 02 01") + CrcStart
                                        << 22 << 4 << true << true << true << true << start;
    QTest::newRow("crc split: one CRC byte missing") << C << CrcStart.left(17)
                                                     << 0 << 0 << false << false << false << true << none;
    QTest::newRow("crc bad CRC low byte") << C << withByte(CrcStart, 17, 0x12)
                                          << 18 << 0 << true << true << false << true << start;
    // Index 14 is the second data byte, 22 turned into 23. The altered data is still handed out;
    // the failed check is what tells the caller.
    QTest::newRow("crc data changed") << C << withByte(CrcBlock, 14, 0x23)
                                      << 20 << 0 << true << true << false << true << hex("11 23 33 44");
    QTest::newRow("crc bad ETX, check right") << C << crcBadEtxGoodCheck()
                                              << 18 << 0 << true << false << true << true << start;

    QTest::newRow("empty") << B << QByteArray() << 0 << 0 << false << false << false << true << none;
    QTest::newRow("garbage only") << C << hex("00 FF 03 06") << 4 << 4 << false << false << false << true << none;
    // A final 01 may be the first half of a start whose 02 has yet to arrive, so it must not be
    // thrown away with the garbage.
    QTest::newRow("lone SOH kept") << C << hex("FF FF 01") << 2 << 2 << false << false << false << true << none;
    QTest::newRow("SOH STX only") << C << hex("01 02") << 0 << 0 << false << false << false << true << none;
}

void TestFrameReader::table()
{
    QFETCH(FrameFormat, format);
    QFETCH(QByteArray, input);
    QFETCH(int, consumed);
    QFETCH(int, skipped);
    QFETCH(bool, found);

    const FrameReader::Result r = FrameReader::read(input, format);
    QCOMPARE(r.consumed, consumed);
    QCOMPARE(r.skipped, skipped);
    QCOMPARE(r.frame.has_value(), found);
    if (!found)
        return;
    QFETCH(bool, etxOk);
    QFETCH(bool, checkOk);
    QFETCH(bool, lengthOk);
    QFETCH(QByteArray, data);
    QCOMPARE(r.frame->etxOk, etxOk);
    QCOMPARE(r.frame->checkOk, checkOk);
    QCOMPARE(r.frame->lengthOk, lengthOk);
    QCOMPARE(r.frame->ok(), etxOk && checkOk && lengthOk);
    QCOMPARE(r.frame->data, data);
    // The raw bytes are the consumed ones without the garbage in front, from the first start byte
    // through the check.
    QCOMPARE(r.frame->raw, input.mid(skipped, consumed - skipped));
}

void TestFrameReader::fields()
{
    // Number and count take one byte each in the frame, so larger values wrap: 257 is 0x101 and
    // reads back as 01, 300 is 0x12C and reads back as 2C.
    const auto bcc = FrameReader::read(CreateFrameBcc(hex("AB CD"), 31, 257, 300), FrameFormat::Bcc).frame;
    QVERIFY(bcc && bcc->ok());
    QCOMPARE(bcc->panel, 0x1F);
    QCOMPARE(bcc->command, 0xAA);
    QCOMPARE(bcc->number, 0x01);
    QCOMPARE(bcc->count, 0x2C);

    // Neighbouring arguments differ, so two fields swapped in the reader would show up.
    const auto crc = FrameReader::read(
        CreateFrameCrc(0x50, 3, 4, 0xEA, 5, 6, 0xAA, 7, 8, hex("06")), FrameFormat::Crc16).frame;
    QVERIFY(crc && crc->ok());
    QCOMPARE(crc->srcClass, 0x50);
    QCOMPARE(crc->srcGroup, 3);
    QCOMPARE(crc->srcId, 4);
    QCOMPARE(crc->dstClass, 0xEA);
    QCOMPARE(crc->dstGroup, 5);
    QCOMPARE(crc->dstId, 6);
    QCOMPARE(crc->command, 0xAA);
    QCOMPARE(crc->number, 7);
    QCOMPARE(crc->count, 8);
    QCOMPARE(crc->data, hex("06"));
}

void TestFrameReader::streamSplitAtEveryByte_data()
{
    QTest::addColumn<FrameFormat>("format");
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    // Data made up of 512 SOH bytes offers a possible start at each position. In the CRC frame the
    // count 01 followed by the length 02 00 even forms 01 02 inside the header, which must not be
    // taken for a new frame.
    const QByteArray block(512, char(0x01));
    QTest::newRow("bcc") << FrameFormat::Bcc << BccStart << CreateFrameBcc(block, 2, 1, 1);
    QTest::newRow("crc16") << FrameFormat::Crc16 << CrcStart
                           << CreateFrameCrc(0x50, 0, 1, 0xAA, 0, 1, 0xAA, 1, 1, block);
}

// A device reads whatever the line delivers: the same frames must come out
// however the stream is cut, with garbage between them.
void TestFrameReader::streamSplitAtEveryByte()
{
    QFETCH(FrameFormat, format);
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    // The 01 before the second frame makes a SOH SOH STX run in mid-stream; the one at the end has
    // nothing after it and must be left over.
    const QByteArray stream = hex("00 01 FF") + a + hex("03 01") + b + hex("01");

    // The cut is a piece size: 1, 8, 15 and so on. Size 1 puts a boundary between every two bytes;
    // the larger ones can bring several frames or parts of them in one piece.
    for (qsizetype cut = 1; cut < stream.size(); cut += 7) {
        QByteArray buffer;
        QList<QByteArray> frames;
        for (qsizetype pos = 0; pos < stream.size(); pos += cut) {
            buffer += stream.mid(pos, cut);
            // One piece can complete more than one frame, so reading goes on until none comes out.
            for (;;) {
                const auto r = FrameReader::read(buffer, format);
                // Done before looking at the frame, because garbage is consumed even when no frame
                // is found. The frame is used after the buffer has changed, so it must not depend
                // on the buffer's bytes.
                buffer.remove(0, r.consumed);
                if (!r.frame)
                    break;
                QVERIFY(r.frame->ok());
                frames << r.frame->raw;
            }
        }
        QCOMPARE(frames, (QList<QByteArray>{a, b}));
        QCOMPARE(buffer, hex("01"));
    }
}

void TestFrameReader::anyInputIsSafe()
{
    // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 39, so empty input is covered. The bytes are uninitialized only
        // until the loop below fills them with 0 to 4.
        QByteArray input(int(rng.bounded(40)), Qt::Uninitialized);
        for (auto& c : input)
            c = char(rng.bounded(5)); // small values make SOH STX and short lengths common
        const FrameFormat format = round % 2 ? FrameFormat::Bcc : FrameFormat::Crc16;
        const auto r = FrameReader::read(input, format);
        // A caller removes the consumed bytes from its buffer, so this order of the three numbers
        // must hold whether or not a frame was found.
        QVERIFY(r.skipped >= 0 && r.skipped <= r.consumed && r.consumed <= input.size());
        if (r.frame) {
            QCOMPARE(r.frame->raw, input.mid(r.skipped, r.consumed - r.skipped));
            // An empty raw would fail here, so a reported frame always consumes something and a
            // loop that drains a buffer comes to an end.
            QVERIFY(r.frame->raw.startsWith(hex("01 02")));
        }
    }
}

QTEST_GUILESS_MAIN(TestFrameReader)
#include "tst_FrameReader.moc"
