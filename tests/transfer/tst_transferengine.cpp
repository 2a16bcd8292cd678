// The transfer engine against a fake host: frames, log lines, answers,
// time-outs and retries, and the ways a transfer must end.

#include "tests/support/LogLines.h"
#include "tests/transfer/FakeHost.h"

#include "protocol/OrvaneUtils.h"
#include "transfer/PacedLine.h"
#include "transfer/TransferEngine.h"
#include "protocol/WireTime.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using LogLines::StartLine;
using LogLines::Success;
using LogLines::Abort;
using LogLines::Silence;

using namespace OrvaneUtils;
using State = TransferEngine::State;
using Reason = TransferEngine::AbortReason;

namespace {

const QString Accepted = QStringLiteral(" - Bloco recebido");
const QString Refused = QStringLiteral(" - Falha na transmissão");
const QByteArray Ack(1, ACK);
const QByteArray Nak(1, NAK);

// Our own address in CRC16 tests; deliberately not the defaults.
constexpr int OwnGroup = 3;
// OwnGroup and OwnId are both the source address that crcSettings gives the engine and the
// destination that deviceAnswer writes by default. An answer is taken only when the two agree, so
// a change must reach both through these constants.
constexpr int OwnId = 7;

// 600000 ms is ten minutes, while the longest wait in these tests is 20 seconds. A timer set to
// this value therefore stays pending, and whatever the test sees was caused by answers or by the
// other timer.
constexpr int Never = 600000; // a time-out or delay that never ends within a test

// Blocks whose bytes include the frame markers, which are never escaped.
QVector<QByteArray> makeBlocks(int count, int size = 4)
{
    // Index 0 holds an empty placeholder, so blocks[k] is the block with number k and the list is
    // one longer than the count. makeBlocks(5) returns six entries, and the engine is expected to
    // announce 5.
    QVector<QByteArray> blocks{QByteArray()};
    for (int k = 1; k <= count; ++k) {
        QByteArray block(size, '\0');
        // Block 1 starts at 7 % 5 = 2 and becomes 02 03 04 00; block 2 starts at 14 % 5 = 4 and
        // becomes 04 00 01 02. Neighbouring blocks differ, so a block sent twice or skipped shows
        // up in the frames. The pattern repeats after five blocks.
        for (int i = 0; i < size; ++i)
            block[i] = char((k * 7 + i) % 5); // 00..04
        blocks << block;
    }
    return blocks;
}

QByteArray frameFor(const TransferSettings& s, int number, const QByteArray& data, int count)
{
    if (s.protocol == FrameFormat::Bcc)
        return CreateFrameBcc(data, s.panel, number, count);
    if (s.protocol == FrameFormat::Crc16)
        return CreateFrameCrc(ComputerClass, quint8(s.srcGroup), quint8(s.srcId),
                              ClassCode(s.classIndex), quint8(s.dstGroup), quint8(s.dstId),
                              quint8(FirmwareCommand), number, count, data);
    return QByteArray();
}

// A CRC16 answer from a message panel, complete with its CRC bytes.
QByteArray deviceAnswer(const QByteArray& data, quint8 dstClass = ComputerClass,
                        quint8 dstGroup = OwnGroup, quint8 dstId = OwnId)
{
    // An answer is 16 bytes plus its data. The two length bytes are at offsets 11 and 12, the data
    // starts at 13, then come the ETX and two CRC bytes. A single ACK thus gives 17 bytes with the
    // ETX at offset 14. The tests cut answers at these offsets.
    return CreateFrameCrc(0xAA, 0, 1, dstClass, dstGroup, dstId, quint8(FirmwareCommand), 0, 0, data);
}

QString blockLine(int number, int count)
{
    // rightJustified pads to three digits but does not cut longer text: 7 becomes 007 and 1000
    // stays 1000. The count is not padded.
    return QStringLiteral("enviando bloco %1 de %2")
        .arg(QString::number(number).rightJustified(3, QLatin1Char('0'))).arg(count);
}

void bccSettings(FakeHost& h, bool awaited, int timeoutMs, int delayMs)
{
    h.settings.protocol = FrameFormat::Bcc;
    h.settings.panel = 5;
    h.settings.waitAnswer = awaited;
    h.settings.timeoutMs = timeoutMs;
    h.settings.delayMs = delayMs;
}

void crcSettings(FakeHost& h, int timeoutMs, int delayMs)
{
    h.settings.protocol = FrameFormat::Crc16;
    h.settings.waitAnswer = true;
    h.settings.srcGroup = OwnGroup;
    h.settings.srcId = OwnId;
    h.settings.classIndex = 7;
    h.settings.dstGroup = 2;
    h.settings.dstId = 9;
    h.settings.timeoutMs = timeoutMs;
    h.settings.delayMs = delayMs;
}

// Both timers have to be off once a transfer has ended or is draining; one left running could
// still write a frame or a log line afterwards.
bool timersStopped(const TransferEngine& e)
{
    return !e.tmrTimeout.enabled() && !e.tmrDelay.enabled();
}

} // namespace

class TestTransferEngine : public QObject {
    Q_OBJECT

private slots:
    void pacedTransferSendsEveryBlockOnce_data();
    void pacedTransferSendsEveryBlockOnce();
    void bccAnswersMoveOnOrRepeat();
    void bccLastAnswerCompletesWithoutTimeout();
    void resentFrameHoldsValuesOfTheMoment_data();
    void resentFrameHoldsValuesOfTheMoment();
    void nextTransferSendsNewBlocks();
    void crcAnswerAcceptedAtItsEtx();
    void crcRefusals_data();
    void crcRefusals();
    void crcAnswerToSomeoneElseIgnored_data();
    void crcAnswerToSomeoneElseIgnored();
    void crcAnswerByteByByteRearmsTimeout();
    void crcFrameStartRestartsAnswer_data();
    void crcFrameStartRestartsAnswer();
    void crcAnnouncedLength_data();
    void crcAnnouncedLength();
    void silenceAborts_data();
    void silenceAborts();
    void noBlocks_data();
    void noBlocks();
    void blockNumberText_data();
    void blockNumberText();
    void clearedLogThenTimeout();
    void failingWriteAborts_data();
    void failingWriteAborts();
    void intervalBelowOneMs_data();
    void intervalBelowOneMs();
    void streamingGarbageStaysBounded_data();
    void streamingGarbageStaysBounded();
    void chunkingChangesNothing_data();
    void chunkingChangesNothing();
    void noiseCannotHoldTransferForEver_data();
    void noiseCannotHoldTransferForEver();
    void bccRefusalsBoundedByTime();
    void answerStartingJustBeforeDeadline_data();
    void answerStartingJustBeforeDeadline();
    void trailingSohCannotHoldTransfer();
    void linkLostMidTransferAborts_data();
    void linkLostMidTransferAborts();
    void openingIgnoresClicksAndBytes();
    void openFailureReturnsToIdle();
    void openingThatDoesNotStart_data();
    void openingThatDoesNotStart();
    void successWaitsForTheLineToDrain_data();
    void successWaitsForTheLineToDrain();
    void crcAnswersWithTheirCrcBytesLaterConfirm();
    void bytesNoFrameAwaitedEndInsteadOfSuccess_data();
    void bytesNoFrameAwaitedEndInsteadOfSuccess();
    void lateAnswerLandsInTheQuietPeriod();
    void bccNoiseRunEndsTheTransfer();
    void timeoutThatCannotHoldFrameAndAnswer();
};

void TestTransferEngine::pacedTransferSendsEveryBlockOnce_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("BCC, D < T") << "BCC" << 20 << 5;
    // Here the delay of 25 ms is longer than the time-out of 10 ms. Both orders of the two
    // intervals must give the same frames and the same log.
    QTest::newRow("BCC, D >= T") << "BCC" << 10 << 25;
    QTest::newRow("CRC16, D < T") << "CRC16" << 20 << 5;
    QTest::newRow("no known format: empty frames") << "XYZ" << 20 << 5;
}

void TestTransferEngine::pacedTransferSendsEveryBlockOnce()
{
    QFETCH(QString, protocol);
    QFETCH(int, timeoutMs);
    QFETCH(int, delayMs);
    EngineRig rig;
    FakeHost& h = rig.host;
    crcSettings(h, timeoutMs, delayMs);
    h.settings.protocol = frameFormatNamed(protocol);
    h.settings.waitAnswer = false;
    const QVector<QByteArray> blocks = makeBlocks(5);
    QVERIFY(rig.engine.setBlocks(blocks));

    rig.engine.BtnEnviarClick();
    QCOMPARE(rig.engine.state(), State::Pacing);
    h.answer(Ack + Nak); // not awaited: read, dropped and counted
    QCOMPARE(rig.engine.bytesHeardWhilePaced(), 2);
    QCOMPARE(rig.engine.state(), State::Pacing);
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine.state(), State::Finished, 20000);

    QList<QByteArray> frames{frameFor(h.settings, 0, StartData, 5)};
    QStringList log{StartLine};
    for (int k = 1; k <= 5; ++k) {
        frames << frameFor(h.settings, k, blocks[k], 5);
        log << blockLine(k, 5);
    }
    log << Success;
    QCOMPARE(h.frames, frames);
    QCOMPARE(h.log, log);
    QCOMPARE(h.positions, QList<int>({1, 2, 3, 4, 5}));
    QCOMPARE(h.progressMaximum, 5);
    QVERIFY(!h.progressShown);
    QCOMPARE(h.statusTexts, QStringList({QStringLiteral("Transmitindo..."), QString()}));
    QCOMPARE(h.closesAfterSuccess, 1);
    QCOMPARE(h.closesNow, 0);
    QVERIFY(rig.engine.Stopped);
    QVERIFY(timersStopped(rig.engine));

    QTest::qWait(3 * timeoutMs + delayMs);
    QCOMPARE(h.frames.size(), 6);
    QCOMPARE(h.log, log);
}

void TestTransferEngine::bccAnswersMoveOnOrRepeat()
{
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, true, Never, 5);
    const QVector<QByteArray> blocks = makeBlocks(3);
    rig.engine.setBlocks(blocks);
    rig.engine.BtnEnviarClick();
    QCOMPARE(h.frames.size(), 1);
    QCOMPARE(rig.engine.state(), State::AwaitingAnswer);

    // 0x06 moves on to block 1 after the delay.
    h.answer(Ack);
    QCOMPARE(h.log, QStringList({StartLine, "[06]" + Accepted}));
    QCOMPARE(rig.engine.state(), State::Delaying);
    QCOMPARE(rig.engine.Sequence, 1);
    QCOMPARE(rig.engine.Retries, 0);
    QTRY_COMPARE(h.frames.size(), 2);
    QCOMPARE(h.frames[1], frameFor(h.settings, 1, blocks[1], 3));
    QCOMPARE(h.log.last(), blockLine(1, 3));

    // A refusal writes the same block again after the delay; it is not counted.
    h.answer(Nak);
    QCOMPARE(h.log.last(), "[15]" + Refused);
    QCOMPARE(rig.engine.state(), State::Delaying);
    QCOMPARE(rig.engine.Sequence, 1);
    QCOMPARE(rig.engine.Retries, 0);
    QTRY_COMPARE(h.frames.size(), 3);
    QCOMPARE(h.frames[2], h.frames[1]);
    QCOMPARE(h.log.last(), blockLine(1, 3));
    QCOMPARE(h.positions, QList<int>({1, 1}));

    // Two acknowledgements in one chunk: the second finds block 2 delayed and is dropped.
    h.answer(Ack + Ack);
    QCOMPARE(rig.engine.Sequence, 2);
    QCOMPARE(h.log.count("[06]" + Accepted), 2);
    QTRY_COMPARE(h.frames.size(), 4);
    QCOMPARE(h.frames[3], frameFor(h.settings, 2, blocks[2], 3));
    QTest::qWait(50);
    QCOMPARE(h.frames.size(), 4);
    QCOMPARE(rig.engine.Sequence, 2);
    QCOMPARE(rig.engine.state(), State::AwaitingAnswer);
}

void TestTransferEngine::bccLastAnswerCompletesWithoutTimeout()
{
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, true, 40, 2);
    h.autoAck = true;
    const QVector<QByteArray> blocks = makeBlocks(4);
    rig.engine.setBlocks(blocks);
    rig.engine.BtnEnviarClick();
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine.state(), State::Finished, 20000);

    QStringList log{StartLine, "[06]" + Accepted};
    QList<QByteArray> frames{frameFor(h.settings, 0, StartData, 4)};
    for (int k = 1; k <= 4; ++k) {
        log << blockLine(k, 4) << "[06]" + Accepted;
        frames << frameFor(h.settings, k, blocks[k], 4);
    }
    log << Success;
    QCOMPARE(h.log, log);
    QCOMPARE(h.frames, frames);
    QTest::qWait(3 * 40);
    QCOMPARE(h.log, log);
    QVERIFY(timersStopped(rig.engine));
}

// A refused frame goes out again as it was built, unless the operator changed
// a value it holds in the meantime: then it carries the new one.
void TestTransferEngine::resentFrameHoldsValuesOfTheMoment_data()
{
    QTest::addColumn<bool>("crc");
    QTest::newRow("BCC, panel changed") << false;
    QTest::newRow("CRC16, destination changed") << true;
}

void TestTransferEngine::resentFrameHoldsValuesOfTheMoment()
{
    QFETCH(bool, crc);
    EngineRig rig;
    FakeHost& h = rig.host;
    if (crc)
        crcSettings(h, Never, 2);
    else
        bccSettings(h, true, Never, 2);
    const QVector<QByteArray> blocks = makeBlocks(2);
    rig.engine.setBlocks(blocks);
    rig.engine.BtnEnviarClick();
    // Acknowledges the start frame, so that block 1 is the frame in hand for the refusals that
    // follow.
    h.answer(crc ? deviceAnswer(Ack) : Ack);
    QTRY_COMPARE(h.frames.size(), 2);

    h.answer(crc ? deviceAnswer(Nak) : Nak);
    QTRY_COMPARE(h.frames.size(), 3);
    QCOMPARE(h.frames[2], h.frames[1]);

    // The setting changes while block 1 waits for its answer. The next refusal must build the
    // frame anew from the host's current settings instead of repeating the stored bytes.
    if (crc)
        h.settings.dstId = 12;
    else
        h.settings.panel = 9;
    h.answer(crc ? deviceAnswer(Nak) : Nak);
    QTRY_COMPARE(h.frames.size(), 4);
    QCOMPARE(h.frames[3], frameFor(h.settings, 1, blocks[1], 2));
    // Makes sure the changed setting really alters the bytes. Without this, the comparison above
    // could pass even if the old frame had been sent again.
    QVERIFY(h.frames[3] != h.frames[1]);
}

// Blocks handed over after a transfer are the ones the next transfer sends,
// from its start frame on (which holds their count), whatever frame the
// transfer before ended on.
void TestTransferEngine::nextTransferSendsNewBlocks()
{
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, true, 30, 2);
    rig.engine.setBlocks(makeBlocks(3));
    rig.engine.BtnEnviarClick();
    // The device never answers the start frame.
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine.state(), State::Aborted, 20000);

    h.autoAck = true;
    // From here only acknowledgements drive the transfer. A slow machine cannot add a repeated
    // frame to the exact list compared at the end.
    h.settings.timeoutMs = Never;

    QVector<QByteArray> next = makeBlocks(2);
    // makeBlocks derives the bytes from the block number alone, so blocks 1 and 2 would equal
    // those of the first transfer. The fill bytes 33 and 44 make a leftover block visible.
    next[1].fill('\x33');
    next[2].fill('\x44');
    QVERIFY(rig.engine.setBlocks(next));
    // Drops the frames recorded during the aborted transfer, so the list holds the second transfer
    // from its start frame on.
    h.frames.clear();
    rig.engine.BtnEnviarClick();
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine.state(), State::Finished, 20000);
    QCOMPARE(h.frames, (QList<QByteArray>{frameFor(h.settings, 0, StartData, 2), frameFor(h.settings, 1, next[1], 2),
                                          frameFor(h.settings, 2, next[2], 2)}));
}

void TestTransferEngine::crcAnswerAcceptedAtItsEtx()
{
    EngineRig rig;
    FakeHost& h = rig.host;
    crcSettings(h, Never, 5);
    rig.engine.setBlocks(makeBlocks(2));
    rig.engine.BtnEnviarClick();
    const QByteArray ack = deviceAnswer(Ack);
    // 13 bytes up to and including the length, one data byte, the ETX and two CRC bytes. The cuts
    // at 15 below depend on this: left(15) ends with the ETX and mid(15) is the CRC.
    QCOMPARE(ack.size(), 17);

    // Up to its ETX: accepted without waiting for the CRC bytes.
    h.answer(ack.left(15));
    QCOMPARE(rig.engine.state(), State::Delaying);
    QCOMPARE(rig.engine.Sequence, 1);
    QCOMPARE(h.log.last(), "[06]" + Accepted);
    QVERIFY(rig.engine.RxBuffer.isEmpty());
    // Its CRC bytes arrive during the delay and are dropped.
    h.answer(ack.mid(15));
    QVERIFY(rig.engine.RxBuffer.isEmpty());
    QTRY_COMPARE(h.frames.size(), 2);

    // CRC bytes late enough to meet the next frame wait until the next answer starts.
    h.answer(ack.mid(15));
    // While an answer is awaited, stray bytes stay in the buffer instead of being dropped. They do
    // no harm, because the SOH STX of the next answer makes the engine begin again from there.
    QCOMPARE(rig.engine.RxBuffer, ack.mid(15));
    QCOMPARE(rig.engine.state(), State::AwaitingAnswer);
    h.answer(ack);
    QCOMPARE(rig.engine.Sequence, 2);
    QCOMPARE(rig.engine.state(), State::Delaying);
}

void TestTransferEngine::crcRefusals_data()
{
    QTest::addColumn<bool>("ackStart");
    QTest::addColumn<int>("refusals");
    QTest::addColumn<bool>("aborts");
    // Retries is 1 after the first write of a start frame and 0 after that of a block, and the
    // refusal that finds it at 3 ends the transfer. A start frame goes 1, 2, 3 and ends at its
    // third refusal; a block goes 0, 1, 2, 3 and ends at its fourth.
    QTest::newRow("start frame, first refusal") << false << 1 << false;
    QTest::newRow("start frame, third refusal aborts") << false << 3 << true;
    QTest::newRow("block, third refusal") << true << 3 << false;
    QTest::newRow("block, fourth refusal aborts") << true << 4 << true;
}

void TestTransferEngine::crcRefusals()
{
    QFETCH(bool, ackStart);
    QFETCH(int, refusals);
    QFETCH(bool, aborts);
    EngineRig rig;
    FakeHost& h = rig.host;
    crcSettings(h, Never, 5);
    rig.engine.setBlocks(makeBlocks(2));
    rig.engine.BtnEnviarClick();
    if (ackStart) {
        h.answer(deviceAnswer(Ack));
        QTRY_COMPARE(h.frames.size(), 2);
    }
    // Taken from the engine because a start frame and a block begin with different values; the
    // loop checks only that each repeated write adds one.
    const int retriesBefore = rig.engine.Retries;
    const int framesBefore = int(h.frames.size());
    const QByteArray frameInHand = h.frames.last();

    for (int i = 1; i <= refusals; ++i) {
        h.answer(deviceAnswer(Nak));
        // The refusal that ends the transfer brings no further frame, so waiting for one here
        // would run into the time limit.
        if (aborts && i == refusals)
            break;
        QTRY_COMPARE(h.frames.size(), framesBefore + i);
        QCOMPARE(h.frames.last(), frameInHand);
        QCOMPARE(rig.engine.Retries, retriesBefore + i);
    }
    if (!aborts) {
        QCOMPARE(h.log.count("[15]" + Refused), refusals);
        QCOMPARE(rig.engine.state(), State::AwaitingAnswer);
        return;
    }
    QCOMPARE(rig.engine.state(), State::Aborted);
    // The start frame is written 1 + 3 - 1 = 3 times. For the block it is 2 + 4 - 1 = 5 frames,
    // one of them the start frame.
    QCOMPARE(h.frames.size(), framesBefore + refusals - 1);
    // The last refusal is logged as the bare "[15]", without the refusal text, and the abort line
    // follows it. The count below matches whole lines, so it finds one fewer than the refusals
    // sent.
    QCOMPARE(h.log.mid(h.log.size() - 2), QStringList({QStringLiteral("[15]"), Abort}));
    QCOMPARE(h.log.count("[15]" + Refused), refusals - 1);
    QCOMPARE(rig.engine.abortReason(), Reason::Refusal);
    QCOMPARE(h.closesNow, 1);
    QVERIFY(rig.engine.Stopped);
    QVERIFY(rig.engine.RxBuffer.isEmpty());
    QVERIFY(timersStopped(rig.engine));
    const QStringList log = h.log;
    h.answer(deviceAnswer(Ack));
    QTest::qWait(50);
    QCOMPARE(h.log, log);
}

void TestTransferEngine::crcAnswerToSomeoneElseIgnored_data()
{
    QTest::addColumn<int>("dstClass");
    QTest::addColumn<int>("dstGroup");
    QTest::addColumn<int>("dstId");
    // Each row changes one part of the destination and keeps the other two right, so a check that
    // left out class, group or id fails in exactly one row.
    QTest::newRow("another class") << 0xAA << OwnGroup << OwnId;
    QTest::newRow("another group") << int(ComputerClass) << OwnGroup + 1 << OwnId;
    QTest::newRow("another id") << int(ComputerClass) << OwnGroup << OwnId + 1;
}

void TestTransferEngine::crcAnswerToSomeoneElseIgnored()
{
    QFETCH(int, dstClass);
    QFETCH(int, dstGroup);
    QFETCH(int, dstId);
    EngineRig rig;
    FakeHost& h = rig.host;
    crcSettings(h, 40, 5);
    rig.engine.setBlocks(makeBlocks(2));
    rig.engine.BtnEnviarClick();

    h.answer(deviceAnswer(Ack, quint8(dstClass), quint8(dstGroup), quint8(dstId)));
    QCOMPARE(h.log, QStringList{StartLine});
    QCOMPARE(rig.engine.Sequence, 0);
    QCOMPARE(rig.engine.state(), State::AwaitingAnswer);
    QTRY_COMPARE(h.log.first(), StartLine + Silence);
}

void TestTransferEngine::crcAnswerByteByByteRearmsTimeout()
{
    // Each byte comes well within the time-out, the bytes together take
    // several time-outs: every chunk must start a full time-out afresh, and
    // the last one must still run out.
    constexpr int timeoutMs = 200;
    constexpr int gapMs = 40;
    EngineRig rig;
    FakeHost& h = rig.host;
    crcSettings(h, timeoutMs, Never);
    rig.engine.setBlocks(makeBlocks(2));
    rig.engine.BtnEnviarClick();
    const QByteArray ack = deviceAnswer(Ack);

    QElapsedTimer sinceLast;
    sinceLast.start();
    qint64 longestGap = 0;
    for (int i = 0; i < 14; ++i) { // everything up to the ETX
        QTest::qWait(gapMs);
        longestGap = std::max(longestGap, sinceLast.restart());
        h.answer(ack.mid(i, 1));
    }
    if (longestGap >= timeoutMs - 20)
        QSKIP("the machine stalled longer than the time-out between two bytes");
    QCOMPARE(h.log, QStringList{StartLine});
    QCOMPARE(rig.engine.RxBuffer, ack.left(14));

    QTRY_COMPARE(h.log.first(), StartLine + Silence);
    QTRY_VERIFY(h.frames.size() >= 2); // the start frame again, once the line was quiet
    h.answer(ack);
    QCOMPARE(h.log.last(), "[06]" + Accepted);
    QCOMPARE(rig.engine.Sequence, 1);
}

void TestTransferEngine::crcFrameStartRestartsAnswer_data()
{
    const QByteArray ack = deviceAnswer(Ack);
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    // Group 1 and id 2 stand side by side in the header and read as 01 02, the same two bytes as
    // SOH STX. Markers are not escaped, so the engine takes them for a new start and loses this
    // answer.
    QTest::newRow("source group 1, source id 2")
        << CreateFrameCrc(0xAA, 1, 2, ComputerClass, OwnGroup, OwnId, quint8(FirmwareCommand), 0, 0, Ack)
        << false;
    // The length 00 01 is followed directly by the data byte 02, so the false start lies across
    // the border between the length and the data.
    QTest::newRow("length low byte 1, data byte 2") << deviceAnswer(QByteArray(1, '\x02')) << false;
    QTest::newRow("bytes before the answer") << QByteArray("\x55\x03\xFF\x02", 4) + ack << true;
    // The bytes are 01 01 02. The first SOH has no STX behind it, but the second must still be
    // seen as the start of the answer.
    QTest::newRow("a lone SOH before the answer") << QByteArray(1, SOH) + ack << true;
}

void TestTransferEngine::crcFrameStartRestartsAnswer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    EngineRig rig;
    FakeHost& h = rig.host;
    crcSettings(h, Never, Never);
    rig.engine.setBlocks(makeBlocks(2));
    rig.engine.BtnEnviarClick();

    h.answer(bytes);
    QCOMPARE(rig.engine.Sequence, accepted ? 1 : 0);
    QCOMPARE(h.log.size(), accepted ? 2 : 1);
    // The buffer now begins at the inner 01 02, not at the answer's real start. Too few bytes
    // follow for a complete answer, so the engine keeps waiting and logs nothing.
    if (!accepted)
        QVERIFY(rig.engine.RxBuffer.startsWith(QByteArray("\x01\x02", 2)));
}

void TestTransferEngine::crcAnnouncedLength_data()
{
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<QByteArray>("lengthBytes");
    QTest::addColumn<char>("byteAtEtx");
    QTest::addColumn<bool>("decided");
    // The length is sent high byte first: 01 00 means 256 data bytes, which puts the ETX at 14 +
    // 256 = 270 counted from 1. Read the other way round it would be 1, and the answer would be
    // decided far too early.
    QTest::newRow("01 00: ETX at 270") << 256 << QByteArray("\x01\x00", 2) << ETX << true;
    // The length says where the ETX has to be, but the byte there must really be one. With 04 in
    // that place nothing is logged and nothing is sent.
    QTest::newRow("01 00: something else at 270") << 256 << QByteArray("\x01\x00", 2) << '\x04' << false;
    QTest::newRow("FF FF: the longest answer") << 65535 << QByteArray("\xFF\xFF", 2) << ETX << true;
}

void TestTransferEngine::crcAnnouncedLength()
{
    QFETCH(int, dataLength);
    QFETCH(QByteArray, lengthBytes);
    QFETCH(char, byteAtEtx);
    QFETCH(bool, decided);
    EngineRig rig;
    FakeHost& h = rig.host;
    crcSettings(h, Never, Never);
    rig.engine.setBlocks(makeBlocks(2));
    rig.engine.BtnEnviarClick();
    const QByteArray data(dataLength, ACK);
    const QByteArray answer = deviceAnswer(data);
    QCOMPARE(answer.mid(11, 2), lengthBytes);
    const int etxAt = 14 + dataLength; // counted from 1
    QCOMPARE(answer[etxAt - 1], ETX);

    h.answer(answer.left(etxAt - 1));
    QCOMPARE(h.log, QStringList{StartLine});
    h.answer(QByteArray(1, byteAtEtx));
    if (decided) {
        // More than the single ACK: a refusal.
        QCOMPARE(h.log.mid(1, 1), QStringList{BytesToHex(data) + Refused});
        QCOMPARE(rig.engine.Retries, 2);
        QCOMPARE(h.frames.size(), 2);
    } else {
        QCOMPARE(h.log, QStringList{StartLine});
        QCOMPARE(h.frames.size(), 1);
    }
}

void TestTransferEngine::silenceAborts_data()
{
    QTest::addColumn<bool>("ackStart");
    QTest::addColumn<QString>("frameLine");
    QTest::addColumn<int>("writes");
    QTest::newRow("start frame: three writes") << false << StartLine << 3;
    QTest::newRow("block: four writes") << true << blockLine(1, 2) << 4;
}

void TestTransferEngine::silenceAborts()
{
    QFETCH(bool, ackStart);
    QFETCH(QString, frameLine);
    QFETCH(int, writes);
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, true, 20, 2);
    rig.engine.setBlocks(makeBlocks(2));
    rig.engine.BtnEnviarClick();
    QStringList log;
    if (ackStart) {
        h.answer(Ack);
        log << StartLine << "[06]" + Accepted;
        QTRY_VERIFY(h.frames.size() >= 2);
    }
    const int framesBefore = ackStart ? 1 : 0;
    const QByteArray silentFrame = h.frames[framesBefore];

    QTRY_COMPARE_WITH_TIMEOUT(rig.engine.state(), State::Aborted, 20000);
    for (int i = 0; i < writes; ++i)
        log << frameLine + Silence;
    log << Abort;
    QCOMPARE(h.log, log);
    QCOMPARE(rig.engine.abortReason(), Reason::Silence);
    QCOMPARE(h.frames.size(), framesBefore + writes);
    for (int i = framesBefore; i < h.frames.size(); ++i)
        QCOMPARE(h.frames[i], silentFrame);
    QCOMPARE(h.closesNow, 1);
    QVERIFY(!h.linkOpen);
    QVERIFY(!h.progressShown);
    QCOMPARE(h.statusTexts.last(), QString());
    QVERIFY(timersStopped(rig.engine));

    QTest::qWait(100);
    QCOMPARE(h.log, log);
    QCOMPARE(h.frames.size(), framesBefore + writes);
}

void TestTransferEngine::noBlocks_data()
{
    QTest::addColumn<bool>("awaited");
    QTest::newRow("answers awaited") << true;
    QTest::newRow("paced") << false;
}

void TestTransferEngine::noBlocks()
{
    QFETCH(bool, awaited);
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, awaited, 20, Never);
    QVERIFY(rig.engine.setBlocks({}));
    QCOMPARE(rig.engine.blockCount(), 0);
    rig.engine.BtnEnviarClick();
    QCOMPARE(h.frames, QList<QByteArray>{CreateFrameBcc(StartData, 5, 0, 0)});
    if (awaited) {
        // Moving past the start frame completes with no delay, once the
        // line has settled.
        h.answer(Ack);
        QCOMPARE(rig.engine.state(), State::Draining);
        QTRY_COMPARE(rig.engine.state(), State::Finished);
        QCOMPARE(h.log, QStringList({StartLine, "[06]" + Accepted, Success}));
    } else {
        QTRY_COMPARE(rig.engine.state(), State::Finished);
        QCOMPARE(h.log, QStringList({StartLine, Success}));
    }
    QCOMPARE(h.frames.size(), 1);
    QVERIFY(h.positions.isEmpty());
    QCOMPARE(h.closesAfterSuccess, 1);
}

void TestTransferEngine::blockNumberText_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1 << "enviando bloco 001 de 1000";
    QTest::newRow("9") << 9 << "enviando bloco 009 de 1000";
    QTest::newRow("10") << 10 << "enviando bloco 010 de 1000";
    QTest::newRow("99") << 99 << "enviando bloco 099 de 1000";
    QTest::newRow("100") << 100 << "enviando bloco 100 de 1000";
    QTest::newRow("1000") << 1000 << "enviando bloco 1000 de 1000";
}

void TestTransferEngine::blockNumberText()
{
    QFETCH(int, number);
    QFETCH(QString, text);
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, true, Never, 1);
    const QVector<QByteArray> blocks = makeBlocks(1000, 2);
    rig.engine.setBlocks(blocks);
    rig.engine.BtnEnviarClick();
    // Saves answering up to 999 frames. For number 100, Sequence is set to 99, the ACK moves it to
    // 100, and the second frame written is block 100 after the start frame.
    rig.engine.Sequence = number - 1; // as if the blocks before had been answered
    h.answer(Ack);
    QTRY_COMPARE(h.frames.size(), 2);
    QCOMPARE(h.log.last(), text);
    QCOMPARE(h.positions, QList<int>{number});
    QCOMPARE(h.frames.last(), CreateFrameBcc(blocks[number], 5, number, 1000));
}

void TestTransferEngine::clearedLogThenTimeout()
{
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, true, 30, 2);
    rig.engine.setBlocks(makeBlocks(1));
    rig.engine.BtnEnviarClick();
    // The time-out normally adds its text to the last log line. After the operator has cleared the
    // log there is no such line, so the text has to become a line of its own.
    h.clearLog();
    QTRY_VERIFY(!h.log.isEmpty());
    QCOMPARE(h.log.first(), Silence);
}

void TestTransferEngine::failingWriteAborts_data()
{
    QTest::addColumn<int>("failingWrite");
    QTest::addColumn<bool>("awaited");
    // Writes are counted from 1 and the start frame is the first, so block n is write n + 1: a
    // failing write 3 hits block 2, and 2 hits block 1.
    QTest::newRow("start frame, paced") << 1 << false;
    QTest::newRow("start frame, answers awaited") << 1 << true;
    QTest::newRow("block 2, paced") << 3 << false;
    QTest::newRow("block 1, answers awaited") << 2 << true;
}

void TestTransferEngine::failingWriteAborts()
{
    QFETCH(int, failingWrite);
    QFETCH(bool, awaited);
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, awaited, 20, 2);
    h.autoAck = awaited;
    h.failWriteAt = failingWrite;
    rig.engine.setBlocks(makeBlocks(3));
    rig.engine.BtnEnviarClick();

    QTRY_COMPARE_WITH_TIMEOUT(rig.engine.state(), State::Aborted, 20000);
    // The failed write is not recorded as a frame. With write 3 failing, the start frame and block
    // 1 are left, and the engine does not try the same frame again.
    QCOMPARE(h.frames.size(), failingWrite - 1);
    QCOMPARE(h.log.last(), Abort);
    QCOMPARE(rig.engine.abortReason(), Reason::WriteFailed);
    QCOMPARE(h.log.count(Abort), 1);
    QVERIFY(!h.log.contains(Success));
    QCOMPARE(h.closesNow, 1);
    QVERIFY(!h.linkOpen);
    QVERIFY(!h.progressShown);
    QCOMPARE(h.statusTexts.last(), QString());
    QVERIFY(rig.engine.Stopped);
    QVERIFY(timersStopped(rig.engine));
    const QStringList log = h.log;
    QTest::qWait(100);
    QCOMPARE(h.log, log);

    // The engine is ready for the next attempt.
    rig.engine.BtnEnviarClick();
    QCOMPARE(rig.engine.abortReason(), Reason::None);
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine.state(), State::Finished, 20000);
    QCOMPARE(rig.engine.abortReason(), Reason::None);
}

void TestTransferEngine::intervalBelowOneMs_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("awaited");
    QTest::addColumn<bool>("deviceAnswers");
    QTest::addColumn<State>("end");
    // Zero and negative intervals must neither stop the timers from working nor leave the transfer
    // hanging: every row still reaches its normal end. The silent rows end through the limit on
    // writes, just as with a longer time-out.
    QTest::newRow("paced, time-out 0") << 0 << 5 << false << false << State::Finished;
    QTest::newRow("paced, delay 0") << 20 << 0 << false << false << State::Finished;
    QTest::newRow("paced, both negative") << -1 << -50 << false << false << State::Finished;
    QTest::newRow("answered, delay 0") << 1000 << 0 << true << true << State::Finished;
    QTest::newRow("answered, delay negative") << 1000 << -3 << true << true << State::Finished;
    QTest::newRow("silent, time-out 0") << 0 << 1 << true << false << State::Aborted;
    QTest::newRow("silent, time-out negative") << -5 << 1 << true << false << State::Aborted;
}

void TestTransferEngine::intervalBelowOneMs()
{
    QFETCH(int, timeoutMs);
    QFETCH(int, delayMs);
    QFETCH(bool, awaited);
    QFETCH(bool, deviceAnswers);
    QFETCH(State, end);
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, awaited, timeoutMs, delayMs);
    h.autoAck = deviceAnswers;
    rig.engine.setBlocks(makeBlocks(3));
    rig.engine.BtnEnviarClick();
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine.state(), end, 20000);
    QCOMPARE(h.log.last(), end == State::Finished ? Success : Abort);
}

void TestTransferEngine::streamingGarbageStaysBounded_data()
{
    // The length is passed explicitly because the bytes contain 00, where a plain string literal
    // would be cut off. The address 03 07 further on equals OwnGroup and OwnId, so this answer is
    // meant for the engine.
    QByteArray header("\x01\x02\x50\x00\x01", 5);
    header += char(ComputerClass);
    header += QByteArray("\x03\x07\xAA\x00\x00\xFF\xFF", 7); // 65535 data bytes announced
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<char>("filler");
    QTest::newRow("no frame start at all") << QByteArray() << '\x55';
    QTest::newRow("a start pair's first byte over and over") << QByteArray() << SOH;
    QTest::newRow("the longest announced answer") << header << '\x55';
    // Once the foreign answer is over, the filler is a stream of bare 06 bytes. In CRC16 these are
    // not answers, so they must not move the transfer on.
    QTest::newRow("a long answer to someone else")
        << deviceAnswer(QByteArray(60000, ACK), 0xAA) << '\x06';
}

void TestTransferEngine::streamingGarbageStaysBounded()
{
    QFETCH(QByteArray, opening);
    QFETCH(char, filler);
    EngineRig rig;
    FakeHost& h = rig.host;
    crcSettings(h, Never, Never);
    rig.engine.setBlocks(makeBlocks(2));
    rig.engine.BtnEnviarClick();

    h.answer(opening);
    const QByteArray chunk(8192, filler);
    for (int i = 0; i < 40; ++i) {
        h.answer(chunk);
        QVERIFY2(rig.engine.RxBuffer.size() <= TransferEngine::MaxAnswerLength,
                 qPrintable(QString::number(rig.engine.RxBuffer.size())));
    }
    QCOMPARE(h.log, QStringList{StartLine});
    QCOMPARE(rig.engine.state(), State::AwaitingAnswer);

    // The device finally answers properly.
    h.answer(deviceAnswer(Ack));
    QCOMPARE(h.log, QStringList({StartLine, "[06]" + Accepted}));
    QCOMPARE(rig.engine.Sequence, 1);
}

// Whether the bytes of long answers and noise come in one chunk, one at a
// time or in uneven pieces, the engine ends in the same state, with the same
// buffer, log and frames.
void TestTransferEngine::chunkingChangesNothing_data()
{
    QByteArray longest("\x01\x02\x50\x00\x01", 5);
    longest += char(ComputerClass);
    longest += QByteArray("\x03\x07\xAA\x00\x00\xFF\xFF", 7); // 65535 data bytes announced
    // 3500 bytes that hold SOH, STX and ETX singly but never SOH directly followed by STX, not
    // even where two repeats meet. The noise therefore starts no answer, while its 01 bytes keep
    // raising the question whether one begins.
    const QByteArray noise = QByteArray("\x55\x01\x01\x03\x02", 5).repeated(700);
    const QByteArray foreign = deviceAnswer(QByteArray(300, ACK), 0xAA);
    QTest::addColumn<QByteArray>("stream");
    QTest::newRow("noise, then our answer") << noise + deviceAnswer(Ack);
    QTest::newRow("long answer cut short by a new start") << longest + noise + deviceAnswer(Ack);
    QTest::newRow("foreign answer, its tail, then ours") << foreign + noise + deviceAnswer(Ack);
    QTest::newRow("foreign answer and noise only") << foreign + noise;
    // Cutting three bytes removes the ETX and the CRC, and 55 takes the place of the ETX. The
    // engine must give up this answer in the same way however the bytes are divided.
    QTest::newRow("answer past its ETX without one") << foreign.left(foreign.size() - 3) + '\x55' + noise;
    QTest::newRow("our refusal inside noise") << noise + deviceAnswer(Nak) + noise;
}

void TestTransferEngine::chunkingChangesNothing()
{
    QFETCH(QByteArray, stream);
    // Everything about the engine that the bytes can change, copied out because the rig is
    // destroyed when deliver returns.
    struct Outcome {
        State state;
        int sequence;
        QByteArray buffer;
        QStringList log;
        qsizetype frames;
    };
    // Feeds the whole stream to a new engine, using the piece sizes in turn and starting over when
    // they run out. Both intervals are Never, so the time taken by thousands of small chunks
    // cannot affect the result.
    const auto deliver = [&](const QList<qsizetype>& pieces) {
        EngineRig rig;
        crcSettings(rig.host, Never, Never);
        rig.engine.setBlocks(makeBlocks(2));
        rig.engine.BtnEnviarClick();
        qsizetype at = 0;
        for (int i = 0; at < stream.size(); ++i) {
            // The last piece is cut to what is left, so the stream is delivered completely and
            // never read past its end.
            const qsizetype n = std::min(pieces.at(i % pieces.size()), stream.size() - at);
            rig.host.answer(stream.mid(at, n));
            at += n;
        }
        return Outcome{rig.engine.state(), rig.engine.Sequence, rig.engine.RxBuffer, rig.host.log,
                       rig.host.frames.size()};
    };
    // The single chunk serves as the reference. The test fixes no expected outcome itself; it only
    // demands that the other divisions end the same way.
    const Outcome whole = deliver({stream.size()});
    // Single bytes split every marker pair and header. The sizes 7, 1, 300, 2 and 4096 put the
    // borders at changing places, with large runs between tiny pieces.
    for (const QList<qsizetype>& pieces : {QList<qsizetype>{1}, QList<qsizetype>{7, 1, 300, 2, 4096}}) {
        const Outcome split = deliver(pieces);
        QCOMPARE(split.state, whole.state);
        QCOMPARE(split.sequence, whole.sequence);
        QCOMPARE(split.buffer, whole.buffer);
        QCOMPARE(split.log, whole.log);
        QCOMPARE(split.frames, whole.frames);
    }
}

// A device (or a gateway) that streams noise faster than the time-out must not
// hold the transfer for ever: the time-out still runs out, the frame goes out
// again, and at the limit the transfer ends.
void TestTransferEngine::noiseCannotHoldTransferForEver_data()
{
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<char>("filler");
    QTest::newRow("noise without a frame start") << QByteArray() << '\x55';
    QTest::newRow("an answer to someone else, then noise") << deviceAnswer(Ack, 0xAA) << '\x06';
}

void TestTransferEngine::noiseCannotHoldTransferForEver()
{
    QFETCH(QByteArray, opening);
    QFETCH(char, filler);
    EngineRig rig;
    FakeHost& h = rig.host;
    crcSettings(h, 80, 5);
    rig.engine.setBlocks(makeBlocks(1));
    rig.engine.BtnEnviarClick();
    h.answer(opening);
    QTimer noise; // far more often than the time-out
    connect(&noise, &QTimer::timeout, [&] { h.answer(QByteArray(16, filler)); });
    noise.start(5);
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine.state(), State::Aborted, 20000);
    noise.stop();
    QCOMPARE(h.log, QStringList({StartLine + Silence, StartLine + Silence, StartLine + Silence, Abort}));
    QCOMPARE(h.frames.size(), 3);
}

// A device busy erasing its flash refuses the same frame for seconds: far
// more refusals than a count would allow pass while it is busy; only a frame
// still refused RefusalWindowMs after its first refusal ends the transfer.
// The engine's clock is the test's, so both sides of the bound are exact.
void TestTransferEngine::bccRefusalsBoundedByTime()
{
    EngineRig rig;
    FakeHost& h = rig.host;
    qint64 now = 1000;
    // The lambda refers to the local variable, so raising now is enough to let time pass for the
    // refusal window. The delay timer still runs in real time, which is why the loop has to wait
    // for it.
    rig.engine.clock = [&now] { return now; };
    bccSettings(h, true, Never, 1);
    rig.engine.setBlocks(makeBlocks(1));
    rig.engine.BtnEnviarClick();

    // Refusals every 20 ms up to just before the bound: 500 of them, each
    // answered by the frame again.
    const qint64 window = TransferEngine::RefusalWindowMs;
    int refusals = 0;
    // The first refusal comes at t = 0 and opens the window, so the last one in the loop is still
    // younger than the bound and the frame is sent again.
    for (qint64 t = 0; t < window; t += 20, ++refusals) {
        now = 1000 + t;
        // The next NAK may come only once the frame is out again. During the delay it would be
        // dropped and the two counts below would not match.
        QTRY_COMPARE(rig.engine.state(), State::AwaitingAnswer);
        h.answer(Nak);
    }
    // Keeps the test meaningful if the window is ever made shorter: the number of refusals must
    // stay well above what a counting limit would allow.
    QVERIFY(refusals > 100);
    QTRY_COMPARE(rig.engine.state(), State::AwaitingAnswer);
    QCOMPARE(h.frames.size(), 1 + refusals);
    QCOMPARE(h.log.count("[15]" + Refused), refusals);

    // The device is ready: the ACK moves on, and the next frame's window
    // starts at its own first refusal.
    h.answer(Ack);
    QTRY_COMPARE(rig.engine.state(), State::AwaitingAnswer);
    QCOMPARE(rig.engine.Sequence, 1);
    // By now nearly two windows have passed since the start frame's first refusal. That the
    // block's first refusal is still followed by a repeat shows that the old window was not
    // carried over.
    now += window - 1;
    h.answer(Nak);
    QTRY_COMPARE(rig.engine.state(), State::AwaitingAnswer);
    // The block's first refusal is now window - 1 ms old, one short of the bound, so the frame
    // goes out once more.
    now += window - 1;
    h.answer(Nak);
    QTRY_COMPARE(rig.engine.state(), State::AwaitingAnswer);
    const int before = h.frames.size();
    h.clearLog();

    // At the bound the refusal ends the transfer: no frame again.
    now += 1;
    h.answer(Nak);
    QCOMPARE(rig.engine.state(), State::Aborted);
    QCOMPARE(h.frames.size(), before);
    QCOMPARE(h.log, QStringList({"[15]", Abort}));
    QVERIFY(timersStopped(rig.engine));
}

// A genuine answer whose SOH arrives alone (or behind leftover bytes) at the
// end of a chunk just before the deadline, its STX after it: the answer is in
// progress, so it gets a full time-out, and the start frame is not sent again.
void TestTransferEngine::answerStartingJustBeforeDeadline_data()
{
    QTest::addColumn<QByteArray>("before");
    const QByteArray ack = deviceAnswer(Ack);
    QTest::newRow("SOH alone") << ack.left(1);
    QTest::newRow("leftover bytes, then SOH") << QByteArray("\x55\x06\x03", 3) + ack.left(1);
    QTest::newRow("SOH STX and part of the header") << ack.left(6);
}

void TestTransferEngine::answerStartingJustBeforeDeadline()
{
    QFETCH(QByteArray, before);
    constexpr int timeoutMs = 1000;
    constexpr int earlyMs = 5;
    EngineRig rig;
    FakeHost& h = rig.host;
    crcSettings(h, timeoutMs, Never);
    rig.engine.setBlocks(makeBlocks(2));
    QElapsedTimer sinceWrite;
    rig.engine.BtnEnviarClick();
    sinceWrite.start();

    while (sinceWrite.elapsed() < timeoutMs - earlyMs)
        QTest::qWait(1);
    if (h.frames.size() != 1 || h.log != QStringList{StartLine})
        QSKIP("the machine stalled past the deadline before the first bytes");
    h.answer(before);
    QCOMPARE(rig.engine.tmrTimeout.interval(), timeoutMs);

    // The rest comes after the first deadline, well within the fresh one.
    while (sinceWrite.elapsed() < timeoutMs + 100)
        QTest::qWait(5);
    h.answer(deviceAnswer(Ack).mid(before.endsWith(SOH) ? 1 : 6));
    QCOMPARE(h.log, QStringList({StartLine, "[06]" + Accepted}));
    QCOMPARE(h.frames.size(), 1);
    QCOMPARE(rig.engine.Sequence, 1);
}

// A line that keeps ending its chunks in SOH gets one fresh time-out, not one
// per chunk: it cannot hold the transfer.
void TestTransferEngine::trailingSohCannotHoldTransfer()
{
    EngineRig rig;
    FakeHost& h = rig.host;
    crcSettings(h, 80, 5);
    rig.engine.setBlocks(makeBlocks(1));
    rig.engine.BtnEnviarClick();
    QTimer noise;
    connect(&noise, &QTimer::timeout, [&] { h.answer(QByteArray("\x55\x01", 2)); });
    noise.start(5);
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine.state(), State::Aborted, 20000);
    noise.stop();
    QCOMPARE(h.log, QStringList({StartLine + Silence, StartLine + Silence, StartLine + Silence, Abort}));
}

void TestTransferEngine::linkLostMidTransferAborts_data()
{
    QTest::addColumn<bool>("awaited");
    QTest::addColumn<bool>("ackStart");
    QTest::addColumn<State>("lostIn");
    QTest::newRow("paced") << false << false << State::Pacing;
    QTest::newRow("awaiting an answer") << true << false << State::AwaitingAnswer;
    QTest::newRow("delaying") << true << true << State::Delaying;
}

void TestTransferEngine::linkLostMidTransferAborts()
{
    QFETCH(bool, awaited);
    QFETCH(bool, ackStart);
    QFETCH(State, lostIn);
    EngineRig rig;
    FakeHost& h = rig.host;
    // With answers awaited both intervals are Never, so the engine stays in the state the row
    // names until the link is dropped: AwaitingAnswer after the click, or Delaying after an ACK.
    bccSettings(h, awaited, awaited ? Never : 20, awaited ? Never : 5);
    rig.engine.setBlocks(makeBlocks(3));
    rig.engine.BtnEnviarClick();
    if (ackStart)
        h.answer(Ack);
    QCOMPARE(rig.engine.state(), lostIn);

    // Set up before the link drops, because the signal comes during dropLink() itself and a later
    // spy would miss it.
    QSignalSpy aborted(&rig.engine, &TransferEngine::aborted);
    h.dropLink();
    QCOMPARE(rig.engine.state(), State::Aborted);
    QCOMPARE(h.log.last(), Abort);
    QCOMPARE(rig.engine.abortReason(), Reason::LinkClosed);
    QCOMPARE(aborted.size(), 1);
    // The signal carries the reason as its first argument, and it has to match what abortReason()
    // reports.
    QCOMPARE(aborted.first().first().value<Reason>(), Reason::LinkClosed);
    QCOMPARE(h.log.count(Abort), 1);
    QVERIFY(!h.progressShown);
    QCOMPARE(h.statusTexts.last(), QString());
    QVERIFY(timersStopped(rig.engine));
    const QStringList log = h.log;
    const int frames = int(h.frames.size());
    QTest::qWait(100);
    QCOMPARE(h.log, log);
    QCOMPARE(h.frames.size(), frames);

    // Closes reported after the transfer has ended change nothing.
    h.dropLink();
    QCOMPARE(h.log, log);
}

void TestTransferEngine::openingIgnoresClicksAndBytes()
{
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, true, Never, Never);
    h.openMode = FakeHost::OpenMode::Defer;
    rig.engine.setBlocks(makeBlocks(2));

    rig.engine.BtnEnviarClick();
    rig.engine.BtnEnviarClick();
    QCOMPARE(rig.engine.state(), State::Opening);
    QCOMPARE(h.opens, 1);
    QVERIFY(!rig.engine.setBlocks(makeBlocks(5)));
    // Answers awaited: bytes arriving now are read and dropped.
    h.answer(Ack);
    QCOMPARE(h.readCalls, 1);
    QVERIFY(h.log.isEmpty());
    h.dropLink();
    QCOMPARE(rig.engine.state(), State::Opening);

    h.finishOpen(true);
    QCOMPARE(rig.engine.state(), State::AwaitingAnswer);
    QCOMPARE(h.frames.size(), 1);
    QCOMPARE(h.log, QStringList{StartLine});
    QCOMPARE(rig.engine.Retries, 1);
    rig.engine.BtnEnviarClick();
    QCOMPARE(h.opens, 1);
    QCOMPARE(h.frames.size(), 1);
}

void TestTransferEngine::openFailureReturnsToIdle()
{
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, false, 20, 2);
    h.openMode = FakeHost::OpenMode::Fail;
    rig.engine.setBlocks(makeBlocks(1));
    rig.engine.BtnEnviarClick();
    // A link that never opened leads back to Idle, not to Aborted. No abort line is logged and
    // neither status nor progress is touched, since nothing was started that would need ending.
    QCOMPARE(rig.engine.state(), State::Idle);
    QVERIFY(h.log.isEmpty());
    QVERIFY(h.frames.isEmpty());
    QVERIFY(h.statusTexts.isEmpty());
    QCOMPARE(h.progressMaximum, -1);

    h.openMode = FakeHost::OpenMode::Succeed;
    // The same engine with the same blocks must work on the next click, without setBlocks being
    // called again.
    rig.engine.BtnEnviarClick();
    QTRY_COMPARE(rig.engine.state(), State::Finished);
}

// Every way an opening can end without a transfer: the front end is told
// once, why; nothing is sent; no link is left open; the next click starts.
void TestTransferEngine::openingThatDoesNotStart_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("opens");
    QTest::newRow("values unusable") << 0 << QStringList{"prepare", "not opened: 'x' is not a valid integer value"} << 0;
    QTest::newRow("port cannot be opened") << 1 << QStringList{"prepare", "not opened: no such port"} << 1;
    QTest::newRow("connect fails") << 2 << QStringList{"prepare", "not connected: connect failed"} << 1;
    QTest::newRow("front end refuses the open link") << 3 << QStringList{"prepare", "opened"} << 1;
}

void TestTransferEngine::openingThatDoesNotStart()
{
    QFETCH(int, how);
    QFETCH(QStringList, calls);
    QFETCH(int, opens);
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, false, 20, 2);
    h.valuesUnusable = how == 0;
    h.openMode = how == 1 ? FakeHost::OpenMode::Raise : how == 2 ? FakeHost::OpenMode::Fail : FakeHost::OpenMode::Succeed;
    h.refuseOpenLink = how == 3;
    QSignalSpy states(&rig.engine, &TransferEngine::stateChanged);
    rig.engine.setBlocks(makeBlocks(1));

    rig.engine.BtnEnviarClick();
    QCOMPARE(rig.engine.state(), State::Idle);
    QCOMPARE(h.openingCalls, calls);
    QCOMPARE(h.opens, opens);
    QVERIFY(!h.linkOpen);
    QVERIFY(h.frames.isEmpty());
    QVERIFY(h.log.isEmpty());
    QCOMPARE(h.progressMaximum, -1);
    QCOMPARE(states.size(), 2);   // Opening, then Idle

    h.valuesUnusable = h.refuseOpenLink = false;
    h.openMode = FakeHost::OpenMode::Succeed;
    h.openingCalls.clear();
    rig.engine.BtnEnviarClick();
    QCOMPARE(h.openingCalls, (QStringList{"prepare", "opened"}));
    QTRY_COMPARE(rig.engine.state(), State::Finished);
}

// Success comes once the link has carried every frame (its drain answered
// with linkDrained): until then nothing is logged as a success, nothing more
// is written, the link stays open and a click changes nothing. A line that
// does not drain, or that closes meanwhile, ends in an abort saying why.
void TestTransferEngine::successWaitsForTheLineToDrain_data()
{
    QTest::addColumn<bool>("awaited");
    QTest::addColumn<QString>("outcome");
    // Two modes with three outcomes give six rows. Both modes are needed because they reach the
    // end differently: one after the last ACK, the other after the last block's pause.
    for (const bool awaited : {false, true}) {
        const char* mode = awaited ? "answers awaited" : "paced";
        QTest::addRow("%s, drained", mode) << awaited << "drained";
        QTest::addRow("%s, not drained", mode) << awaited << "not drained";
        QTest::addRow("%s, link closed while draining", mode) << awaited << "closed";
    }
}

void TestTransferEngine::successWaitsForTheLineToDrain()
{
    QFETCH(bool, awaited);
    QFETCH(QString, outcome);
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, awaited, 10, 2);
    h.autoAck = awaited;
    h.drainMode = FakeHost::DrainMode::Defer;
    rig.engine.setBlocks(makeBlocks(3));
    QSignalSpy aborted(&rig.engine, &TransferEngine::aborted);
    rig.engine.BtnEnviarClick();
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine.state(), State::Draining, 20000);

    QCOMPARE(h.drains, 1);
    QCOMPARE(h.frames.size(), 4);
    QCOMPARE(h.log.last(), awaited ? "[06]" + Accepted : blockLine(3, 3));
    QVERIFY(rig.engine.busy());
    // Ticks, paced answers and clicks while the line drains change nothing
    // (an answer after the last one, awaited, is evidence of its own).
    if (!awaited)
        h.answer(Ack);
    rig.engine.BtnEnviarClick();
    QTest::qWait(50);
    QVERIFY(timersStopped(rig.engine));
    QCOMPARE(rig.engine.state(), State::Draining);
    QCOMPARE(h.frames.size(), 4);
    QCOMPARE(h.opens, 1);
    QVERIFY(!h.log.contains(Success));
    QCOMPARE(h.closesAfterSuccess + h.closesNow, 0);
    QVERIFY(h.progressShown);
    const QStringList before = h.log;

    if (outcome == QLatin1String("drained")) {
        h.finishDrain(true);
        QCOMPARE(rig.engine.state(), State::Finished);
        QCOMPARE(h.log, before + QStringList{Success});
        QCOMPARE(h.closesAfterSuccess, 1);
        QCOMPARE(rig.engine.abortReason(), Reason::None);
        QCOMPARE(aborted.size(), 0);
        return;
    }
    if (outcome == QLatin1String("not drained")) {
        h.finishDrain(false);
        QCOMPARE(h.log, before + QStringList({QStringLiteral("line stuck"), Abort}));
        QCOMPARE(rig.engine.abortReason(), Reason::LineNotDrained);
        QCOMPARE(rig.engine.abortDetail(), QStringLiteral("line stuck"));
    } else {
        h.dropLink();
        QCOMPARE(h.log, before + QStringList({QStringLiteral("A conexão fechou antes de todos os dados saírem"), Abort}));
        QCOMPARE(rig.engine.abortReason(), Reason::LinkClosed);
    }
    QCOMPARE(rig.engine.state(), State::Aborted);
    QCOMPARE(aborted.size(), 1);
    QCOMPARE(h.closesAfterSuccess, 0);
    QVERIFY(!h.linkOpen);
    QVERIFY(!h.progressShown);
    // A late answer of the link changes nothing.
    h.finishDrain(true);
    QCOMPARE(rig.engine.state(), State::Aborted);
    QVERIFY(!h.log.contains(Success));
}

// A working device on a clean line: its CRC bytes follow each answer, here
// in the next chunk, while the next block's delay runs or after it has gone.
void TestTransferEngine::crcAnswersWithTheirCrcBytesLaterConfirm()
{
    EngineRig rig;
    FakeHost& h = rig.host;
    crcSettings(h, 200, 5);
    rig.engine.setBlocks(makeBlocks(2));
    rig.engine.BtnEnviarClick();
    const QByteArray ack = deviceAnswer(Ack);
    for (int frame = 0; frame <= 2; ++frame) {
        QTRY_COMPARE(h.frames.size(), frame + 1);
        h.answer(ack.left(ack.size() - 2));
        if (frame == 1)
            QTRY_COMPARE(h.frames.size(), 3); // the CRC bytes come after the next frame
        h.answer(ack.right(2));
    }
    QTRY_COMPARE(rig.engine.state(), State::Finished);
    QCOMPARE(rig.engine.strayBytes(), 0);
    QCOMPARE(h.log.last(), Success);
}

void TestTransferEngine::bytesNoFrameAwaitedEndInsteadOfSuccess_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("before the start frame") << "opening";
    QTest::newRow("a second answer, during the delay") << "delay";
    QTest::newRow("an answer after the last one") << "after";
}
void TestTransferEngine::bytesNoFrameAwaitedEndInsteadOfSuccess()
{
    QFETCH(QString, when);
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, true, 200, 20);
    h.openMode = FakeHost::OpenMode::Defer;
    rig.engine.setBlocks(makeBlocks(2));
    rig.engine.BtnEnviarClick();
    if (when == QLatin1String("opening"))
        h.answer(Ack);
    h.finishOpen(true);
    h.answer(Ack);   // the start frame
    if (when == QLatin1String("delay"))
        h.answer(Ack);
    QTRY_COMPARE(h.frames.size(), 2);
    h.answer(Ack);
    QTRY_COMPARE(h.frames.size(), 3);
    h.answer(Ack);   // the last block
    QCOMPARE(rig.engine.state(), State::Draining);
    if (when == QLatin1String("after"))
        h.answer(Ack);
    QTRY_VERIFY(!rig.engine.busy());

    // Every frame went out as always; the verdict is what changes.
    QCOMPARE(h.frames.size(), 3);
    QCOMPARE(rig.engine.state(), State::Aborted);
    QCOMPARE(rig.engine.abortReason(), Reason::OutOfStep);
    QCOMPARE(rig.engine.strayBytes(), 1);
    QVERIFY(!h.log.contains(Success));
    QCOMPARE(h.log.last(), Abort);
    QVERIFY2(h.log.at(h.log.size() - 2).startsWith(QStringLiteral("A linha trouxe 1 byte que não era")), qPrintable(h.log.join(u'|')));
}

// A time-out lets the line go quiet for another time-out before the frame
// goes again: an answer arriving then is counted, not taken for the next copy.
void TestTransferEngine::lateAnswerLandsInTheQuietPeriod()
{
    constexpr int T = 100;
    constexpr int D = 30;
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, true, T, D);
    rig.engine.setBlocks(makeBlocks(1));
    rig.engine.BtnEnviarClick();
    h.answer(Ack);
    QTRY_COMPARE(h.frames.size(), 2);
    QElapsedTimer sinceTimeout;
    QTRY_COMPARE(rig.engine.state(), State::Quiet);
    sinceTimeout.start();
    QCOMPARE(h.log.last(), blockLine(1, 1) + Silence);
    h.answer(Ack);   // block 1's late answer
    QCOMPARE(rig.engine.Sequence, 1);
    QCOMPARE(rig.engine.strayBytes(), 1);
    QCOMPARE(h.log.last(), blockLine(1, 1) + Silence);
    QTRY_COMPARE(h.frames.size(), 3);   // the same block again, after the quiet period and the delay
    QVERIFY(sinceTimeout.elapsed() >= T + D - 5);
    QCOMPARE(h.frames.at(2), h.frames.at(1));
    h.answer(Ack);
    QTRY_VERIFY(!rig.engine.busy());
    QCOMPARE(rig.engine.abortReason(), Reason::OutOfStep);
}

void TestTransferEngine::bccNoiseRunEndsTheTransfer()
{
    EngineRig rig;
    FakeHost& h = rig.host;
    bccSettings(h, true, Never, Never);
    rig.engine.setBlocks(makeBlocks(2));
    rig.engine.BtnEnviarClick();
    // Refusals that are not NAK, one short of the limit, split by a NAK: the
    // run starts again.
    h.answer(QByteArray(TransferEngine::NoiseRunLimit - 1, 'x') + Nak);
    QVERIFY(rig.engine.busy());
    h.answer(QByteArray(TransferEngine::NoiseRunLimit - 1, 'x'));
    QVERIFY(rig.engine.busy());
    h.answer("y");
    QCOMPARE(rig.engine.state(), State::Aborted);
    QCOMPARE(rig.engine.abortReason(), Reason::Noise);
    QCOMPARE(h.log.last(), Abort);
    QVERIFY(h.log.at(h.log.size() - 2).startsWith(QStringLiteral("A linha trouxe 8 bytes seguidos")));
}

void TestTransferEngine::timeoutThatCannotHoldFrameAndAnswer()
{
    TransferSettings s;
    s.protocol = FrameFormat::Bcc;
    s.waitAnswer = true;
    const QVector<QByteArray> blocks = makeBlocks(3, 512);
    const qint64 frame = WireTime::ms(TransferEngine::frameOf(s, 1, 3, blocks[1]).size(), 9600);
    const int fits = int(frame + 2 * 1 + WireTime::ms(1, 9600));
    s.timeoutMs = fits - 1;
    const auto misfit = PacedLine::check(true, 9600, 1, s, blocks);
    QVERIFY(misfit);
    QCOMPARE(misfit->smallestTimeoutMs(), fits);
    QVERIFY(PacedLine::warning(*misfit).endsWith(QStringLiteral("a timeout of %1 ms or more fits").arg(fits)));
    QVERIFY(PacedLine::logLine(*misfit).endsWith(QStringLiteral("Um Timeout de %1 ms ou mais é suficiente.").arg(fits)));
    s.timeoutMs = fits;
    QVERIFY(!PacedLine::check(true, 9600, 1, s, blocks));
    s.timeoutMs = 10;
    QVERIFY(!PacedLine::check(false, 9600, 1, s, blocks));   // TCP: the line's rate is not known
}

// The guiless main gives the test a QCoreApplication, so timers and waits work without a display.
// The moc file is included at the end because the Q_OBJECT class is defined in this .cpp and must
// be known before its generated code.
QTEST_GUILESS_MAIN(TestTransferEngine)
#include "tst_transferengine.moc"
