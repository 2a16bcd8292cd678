// A paced transfer faster than its serial line, on a line that carries bytes
// at a real rate: a pseudo-terminal pair whose far end is read no faster than
// baud/10 bytes a second (SlowLine). Success is reported only once every
// frame has arrived, and the run ends within the line's time plus the drain
// margin; the far end going away while the last bytes are still on their way
// is no success. Through velumet-cli as a user runs it, and through the
// window offscreen.
//
// The configuration is the one a technician used when the bytes were lost:
// 115200 bit/s, RTS 1 ms, Timeout 5 ms, 256 blocks of 512 bytes (134 KB of
// frames, 11.6 s on the line), paced.

#include "../support/HexRecords.h"
#include "../support/LogLines.h"
#include "../support/ProgramProcess.h"
#include "../support/SlowLine.h"
#include "../support/SocatPair.h"
#include "FaultWindow.h"

#include "image/HexImage.h"
#include "protocol/OrvaneUtils.h"
#include "protocol/WireTime.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

using LogLines::Success;
using LogLines::Abort;

using namespace WindowFixture;
using namespace FaultWindow;
using State = TransferEngine::State;
using Clock = SlowLine::Clock;
using HexRecords::sampleImage;
using test_support::runUntil;

namespace {

constexpr int Baud = 115200;
constexpr int RtsMs = 1;
constexpr int TimeoutMs = 5;
constexpr int DelayMs = 1;
constexpr int BlockCount = 256;
constexpr int BlockSize = 512;

// Every frame of a paced BCC transfer to panel 1, in order, as one stream.
QByteArray frameStream(const QVector<QByteArray>& blocks)
{
    const int count = int(blocks.size()) - 1;
    QByteArray stream = OrvaneUtils::CreateFrameBcc(OrvaneUtils::StartData, 1, 0, count);
    for (int k = 1; k <= count; ++k)
        stream += OrvaneUtils::CreateFrameBcc(blocks[k], 1, k, count);
    return stream;
}

// How long the line takes for the stream: its wire time and an RTS lead and
// hold per frame; and the most a drain may add on top (1 s and a tenth).
qint64 lineMs(qint64 bytes, int frames)
{
    return WireTime::ms(bytes, Baud) + qint64(frames) * 2 * RtsMs;
}
qint64 drainMarginMs(qint64 line)
{
    return 1000 + line / 10;
}

qint64 msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}
qint64 usBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// A pseudo-terminal hands bytes over at once and the reader thread wakes up
// when it gets to it; a UART's drain has neither. Success may come this much
// before the reader has counted the last bytes, and no more: the program
// cannot see the far end of a pseudo-terminal, only the line's rate.
constexpr qint64 HandOverMs = 10;
constexpr qint64 HandOverBytes = HandOverMs * Baud / WireTime::BitsPerCharacter / 1000;   // 115

// The sender as a user runs it, with the moment its lines appear.
struct CliOutcome {
    int exitCode = -1;
    QStringList out, err;
    bool sawSuccess = false;
    Clock::time_point successAt{};
    qint64 receivedAtSuccess = -1;   // what the far end had read by then
    qint64 elapsedMs = 0;            // from start to exit
};

CliOutcome runCli(const QStringList& arguments, SlowLine& line, const std::function<void()>& whileRunning = {})
{
    CliOutcome r;
    test_support::ProgramProcess p;
    p.onOutputLine([&](const QString& l) {
        if (l == Success && !r.sawSuccess) {
            r.sawSuccess = true;
            r.successAt = Clock::now();
            r.receivedAtSuccess = line.received();
        }
    });
    QElapsedTimer clock;
    clock.start();
    if (!p.start(QStringLiteral(VELUMET_CLI), arguments))
        return r;
    const test_support::ProgramRun run = p.wait(whileRunning);
    if (run.exitCode == -1 && !run.crashed)
        return r;   // did not end within the limit
    r.elapsedMs = clock.elapsed();
    r.exitCode = run.crashed ? -1 : run.exitCode;
    r.out = run.out;
    for (const QString& l : run.err) {
        if (!l.isEmpty())
            r.err << l;
    }
    return r;
}

// The blocks velumet-cli sends for a HEX file: the image with its boot-vector
// check word, cut in blocks.
QVector<QByteArray> cliBlocks(const QString& hexPath)
{
    HexImage::HexText lines;
    HexImage::ReadHexLines(hexPath, lines);
    HexImage::CalcChecksum(lines);
    return HexImage::CutBlocks(HexImage::Hex2BinFile(lines), BlockSize);
}

// The window, paced, on a serial line that carries bytes at Baud.
struct WindowOnSlowLine {
    WindowOnSlowLine()
    {
        prepare(w, {.blocks = BlockCount, .waitAnswer = false, .timeoutMs = TimeoutMs, .delayMs = DelayMs,
                    .blockSize = BlockSize});
        useSerial(w, pty.programEnd());
        expected = frameStream(w.Blocks);
    }
    bool ok() const { return pty.ok() && line.ok(); }

    SocatPair pty;
    SlowLine line{pty.deviceEnd(), Baud};
    ErrorBoxes boxes;
    TFrmMek w;
    QByteArray expected; // every frame, as the line must carry them
};

} // namespace

class TestDrainedLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("socat is not installed");
        QVERIFY(m_dir.isValid());
        m_hex = m_dir.filePath(QStringLiteral("firmware.hex"));
        QFile f(m_hex);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(HexRecords::file(sampleImage(BlockCount * BlockSize)).toLatin1());
    }
    void init() { removeIni(); }
    void cleanupTestCase() { removeIni(); }

    void cliReportsSuccessOnceTheLineHasCarriedEveryFrame();
    void cliFarEndGoneWhileDraining_data() { farEndRows(); }
    void cliFarEndGoneWhileDraining();
    void windowReportsSuccessOnceTheLineHasCarriedEveryFrame();
    void windowFarEndGoneWhileDraining_data() { farEndRows(); }
    void windowFarEndGoneWhileDraining();

private:
    // The far end goes away, or stops taking bytes, once half of the stream
    // has arrived. Pacing is over after about 1.3 s (257 ticks of 5 ms), when
    // the line has carried a tenth of it: the rest is still on its way.
    static void farEndRows()
    {
        QTest::addColumn<bool>("closes");
        QTest::newRow("far end closes") << true;
        QTest::newRow("far end stops reading") << false;
    }
    static void endHalfWay(SlowLine& line, qint64 streamSize, bool closes)
    {
        if (closes)
            line.closeAfter(streamSize / 2);
        else
            line.stallAfter(streamSize / 2);
    }
    // The line in the log that says why, before the abort's.
    static bool saysWhy(const QString& line, bool closes, const SocatPair& pty)
    {
        return closes ? line == QStringLiteral("A conexão fechou antes de todos os dados saírem")
                      : line.startsWith(QStringLiteral("A porta serial %1 não terminou de transmitir em ").arg(pty.programEnd()));
    }

    QStringList cliArguments(const SocatPair& pty) const
    {
        return {QStringLiteral("--serial"), pty.programEnd(), QStringLiteral("--baud"), QString::number(Baud),
                QStringLiteral("--rts"), QString::number(RtsMs), QStringLiteral("--timeout"),
                QString::number(TimeoutMs), QStringLiteral("--delay"), QString::number(DelayMs), m_hex};
    }

    QTemporaryDir m_dir;
    QString m_hex;
};

void TestDrainedLine::cliReportsSuccessOnceTheLineHasCarriedEveryFrame()
{
    SocatPair pty;
    QVERIFY(pty.ok());
    SlowLine line(pty.deviceEnd(), Baud);
    QVERIFY(line.ok());
    const QByteArray expected = frameStream(cliBlocks(m_hex));
    const qint64 lineTime = lineMs(expected.size(), BlockCount + 1);

    const CliOutcome cli = runCli(cliArguments(pty), line);
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(cli.out.last(), Success);
    // The paced blocks leave faster than the line carries them: said once,
    // with the Timeout that fits (520-byte frames: 46 ms, and 2 ms of RTS).
    QCOMPARE(cli.err.size(), 2);
    QVERIFY2(cli.err.first().startsWith(QStringLiteral("velumet-cli: warning: each block holds the serial line for 48 ms")),
             qPrintable(cli.err.first()));
    QVERIFY2(cli.err.first().endsWith(QStringLiteral("a timeout of 48 ms or more fits")), qPrintable(cli.err.first()));

    QTRY_COMPARE_WITH_TIMEOUT(line.received(), qint64(expected.size()), 10000);
    QVERIFY(line.bytes() == expected);
    qInfo("line %lld ms for %lld bytes; success seen after %lld ms of line with %lld of them read, "
          "%lld us after the last byte; run %lld ms",
          lineTime, qint64(expected.size()), msBetween(line.firstByteAt(), cli.successAt), cli.receivedAtSuccess,
          usBetween(line.lastByteAt(), cli.successAt), cli.elapsedMs);
    // Every frame had arrived when success was printed (printed once the
    // port has closed, 50 ms after the success).
    QVERIFY(cli.receivedAtSuccess >= qint64(expected.size()) - HandOverBytes);
    QVERIFY(cli.successAt >= line.lastByteAt() - std::chrono::milliseconds(HandOverMs));
    // Within the line's time, the drain's margin and the program's start.
    QVERIFY2(cli.elapsedMs <= lineTime + drainMarginMs(lineTime) + 5000, qPrintable(QString::number(cli.elapsedMs)));
}

void TestDrainedLine::cliFarEndGoneWhileDraining()
{
    QFETCH(bool, closes);
    SocatPair pty;
    QVERIFY(pty.ok());
    SlowLine line(pty.deviceEnd(), Baud);
    QVERIFY(line.ok());
    const QByteArray expected = frameStream(cliBlocks(m_hex));
    endHalfWay(line, expected.size(), closes);
    bool ended = false;
    const CliOutcome cli = runCli(cliArguments(pty), line, [&] {
        if ((line.closed() || line.stalled()) && !ended) {
            ended = true;
            if (closes)
                pty.stop();
        }
    });
    QVERIFY(ended);
    QCOMPARE(cli.exitCode, 1);
    QVERIFY(!cli.sawSuccess);
    QCOMPARE(cli.out.last(), Abort);
    QVERIFY2(saysWhy(cli.out.at(cli.out.size() - 2), closes, pty), qPrintable(cli.out.at(cli.out.size() - 2)));
    QCOMPARE(line.received(), qint64(expected.size() / 2));
    QVERIFY(line.bytes() == expected.left(expected.size() / 2));
}

void TestDrainedLine::windowReportsSuccessOnceTheLineHasCarriedEveryFrame()
{
    WindowOnSlowLine f;
    QVERIFY(f.ok());
    auto& [pty, line, boxes, w, expected] = f;
    const qint64 lineTime = lineMs(expected.size(), BlockCount + 1);

    Clock::time_point successAt{};
    qint64 receivedAtSuccess = -1;
    connect(&w.engine(), &TransferEngine::stateChanged, this, [&](State s) {
        if (s == State::Finished) {
            successAt = Clock::now();
            receivedAtSuccess = line.received();
        }
    });
    QElapsedTimer clock;
    clock.start();
    w.form()->BtnEnviar->click();
    QVERIFY(w.comPort().Active());
    QVERIFY(runUntil([&] { return idle(w); }));
    const qint64 elapsed = clock.elapsed();

    QVERIFY2(w.engine().state() == State::Finished, qPrintable(log(w).mid(log(w).size() - 3).join(u'|')));
    QCOMPARE(log(w).mid(log(w).size() - 2), QStringList({Success, PacedNotConfirmed}));
    QCOMPARE(boxes.texts, QStringList());
    QVERIFY2(log(w).first().startsWith(QStringLiteral("Atenção: cada bloco ocupa a linha por 48 ms a 115200 bps")),
             qPrintable(log(w).first()));
    QVERIFY2(log(w).first().endsWith(QStringLiteral("Um Timeout de 48 ms ou mais é suficiente.")), qPrintable(log(w).first()));
    QCOMPARE(log(w).at(1), QStringLiteral("Enviando o frame de inicialização..."));
    QCOMPARE(log(w).size(), 1 + 1 + BlockCount + 2);

    QTRY_COMPARE_WITH_TIMEOUT(line.received(), qint64(expected.size()), 10000);
    QVERIFY(line.bytes() == expected);
    qInfo("line %lld ms for %lld bytes; success after %lld ms of line with %lld of them read, "
          "%lld us after the last byte; run %lld ms",
          lineTime, qint64(expected.size()), msBetween(line.firstByteAt(), successAt), receivedAtSuccess,
          usBetween(line.lastByteAt(), successAt), elapsed);
    // Every frame had arrived when success was logged.
    QVERIFY2(receivedAtSuccess >= qint64(expected.size()) - HandOverBytes, qPrintable(QString::number(receivedAtSuccess)));
    QVERIFY(successAt >= line.lastByteAt() - std::chrono::milliseconds(HandOverMs));
    QVERIFY2(elapsed <= lineTime + drainMarginMs(lineTime) + 5000, qPrintable(QString::number(elapsed)));
}

void TestDrainedLine::windowFarEndGoneWhileDraining()
{
    QFETCH(bool, closes);
    WindowOnSlowLine f;
    QVERIFY(f.ok());
    auto& [pty, line, boxes, w, expected] = f;
    endHalfWay(line, expected.size(), closes);

    w.form()->BtnEnviar->click();
    QVERIFY(w.comPort().Active());
    QVERIFY(runUntil([&] { return line.closed() || line.stalled(); }));
    QCOMPARE(w.engine().state(), State::Draining);
    if (closes)
        pty.stop();
    QVERIFY(runUntil([&] { return idle(w); }));

    QCOMPARE(w.engine().state(), State::Aborted);
    QCOMPARE(w.engine().abortReason(), closes ? TransferEngine::AbortReason::LinkClosed
                                              : TransferEngine::AbortReason::LineNotDrained);
    QCOMPARE(log(w).last(), Abort);
    QVERIFY2(saysWhy(log(w).at(log(w).size() - 2), closes, pty), qPrintable(log(w).at(log(w).size() - 2)));
    QVERIFY(!log(w).contains(Success));
    QVERIFY2(boxes.texts.isEmpty() || boxes.texts == QStringList{QStringLiteral("Erro ao abrir a porta serial")},
             qPrintable(boxes.texts.join(u'|')));
    QVERIFY(line.bytes() == expected.left(expected.size() / 2));
}

QTEST_MAIN(TestDrainedLine)
#include "tst_drained_line.moc"
