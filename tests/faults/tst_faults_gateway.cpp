// Faults of a TCP gateway in the middle of a transfer, through the real window
// offscreen: the gateway goes away, never answers, or streams garbage; odd
// time-out and delay values; a settings file that cannot be written any more;
// a file opened while a transfer runs. Each must end with the right log line
// or box, return the window to idle, and never hang.

#include "../support/LogLines.h"
#include "FaultWindow.h"
#include "ProcessMemory.h"
#include "ScriptedDevice.h"
#include "ScriptedLine.h"
#include "TransferEnd.h"

#include <QTemporaryDir>
#include <QtTest>

using LogLines::StartLine;
using LogLines::Silence;
using LogLines::Success;
using LogLines::Abort;

using namespace WindowFixture;
using namespace FaultWindow;
using State = TransferEngine::State;
using Then = ScriptedDevice::Then;

namespace {

const QString Accepted = QStringLiteral("[06] - Bloco recebido");

// Generous: the machine may be loaded, and a transfer ends through its time-outs.
constexpr int EndMs = 60000;

} // namespace

Q_DECLARE_METATYPE(ScriptedDevice::Then)

class TestFaultsGateway : public QObject {
    Q_OBJECT

private slots:
    void init() { removeIni(); }
    void cleanupTestCase() { removeIni(); }

    void gatewayClosesMidTransfer_data()
    {
        QTest::addColumn<bool>("crc16");
        QTest::addColumn<bool>("waitAnswer");
        QTest::addColumn<bool>("reset");
        QTest::newRow("BCC, answers awaited") << false << true << false;
        QTest::newRow("CRC16, answers awaited") << true << true << false;
        QTest::newRow("BCC, paced") << false << false << false;
        QTest::newRow("CRC16, paced") << true << false << false;
        QTest::newRow("BCC, answers awaited, reset") << false << true << true;
        QTest::newRow("CRC16, paced, reset") << true << false << true;
    }
    void gatewayClosesMidTransfer()
    {
        QFETCH(bool, crc16);
        QFETCH(bool, waitAnswer);
        QFETCH(bool, reset);
        // Start frame and block 1 accepted; the gateway leaves on block 2 of 5.
        ScriptedDevice device(crc16 ? FrameFormat::Crc16 : FrameFormat::Bcc, 2, Then::GoAway);
        GatewayServer gateway(device, reset ? GatewayServer::Leaving::Reset : GatewayServer::Leaving::Close);
        QVERIFY(gateway.listening());
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, {.blocks = 5, .crc16 = crc16, .waitAnswer = waitAnswer, .timeoutMs = 300, .delayMs = 5});
        useTcp(w, gateway.port());

        w.form()->BtnEnviar->click();
        QTRY_VERIFY_WITH_TIMEOUT(device.misbehaving(), EndMs);
        QTRY_VERIFY_WITH_TIMEOUT(idle(w), EndMs);
        QCOMPARE(w.engine().state(), State::Aborted);
        QCOMPARE(log(w).last(), Abort);
        QVERIFY(!log(w).contains(Success));
        // An orderly close is the end of the connection, not an error to show;
        // a reset is a connection error, shown once.
        if (reset)
            QVERIFY2(boxes.texts.size() <= 1 && boxes.texts.count(QStringLiteral("Host não está acessível")) == boxes.texts.size(),
                     qPrintable(boxes.texts.join(u'|')));
        else
            QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(device.frames(), 3);
    }

    void gatewayNeverAnswers_data()
    {
        QTest::addColumn<bool>("crc16");
        QTest::addColumn<int>("answered");
        QTest::addColumn<QStringList>("expectedLog");
        QTest::addColumn<int>("frames");
        const QStringList silentStart{StartLine + Silence, StartLine + Silence, StartLine + Silence, Abort};
        // Block 1 is written four times: its retries start from 0 after the ACK.
        const QString block1 = QStringLiteral("enviando bloco 001 de 3") + Silence;
        const QStringList silentBlock{StartLine, Accepted, block1, block1, block1, block1, Abort};
        QTest::newRow("BCC, silent from the start") << false << 0 << silentStart << 3;
        QTest::newRow("CRC16, silent from the start") << true << 0 << silentStart << 3;
        QTest::newRow("BCC, silent after the start frame") << false << 1 << silentBlock << 5;
        QTest::newRow("CRC16, silent after the start frame") << true << 1 << silentBlock << 5;
    }
    void gatewayNeverAnswers()
    {
        QFETCH(bool, crc16);
        QFETCH(int, answered);
        QFETCH(QStringList, expectedLog);
        QFETCH(int, frames);
        ScriptedDevice device(crc16 ? FrameFormat::Crc16 : FrameFormat::Bcc, answered, Then::Silence);
        GatewayServer gateway(device);
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, {.blocks = 3, .crc16 = crc16, .waitAnswer = true, .timeoutMs = 600, .delayMs = 5});
        useTcp(w, gateway.port());

        w.form()->BtnEnviar->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.engine().state(), State::Aborted, EndMs);
        QTRY_VERIFY_WITH_TIMEOUT(idle(w), EndMs);
        QCOMPARE(log(w), expectedLog);
        QTRY_COMPARE(device.frames(), frames);
        QCOMPARE(boxes.texts, QStringList());
    }

    void gatewayStreamsGarbage_data()
    {
        QTest::addColumn<bool>("crc16");
        QTest::addColumn<int>("perTick");
        // About what a gateway passes on from a noisy 115200 bit/s line, and a flood.
        QTest::newRow("BCC, noisy line") << false << 64;
        QTest::newRow("CRC16, noisy line") << true << 64;
        QTest::newRow("CRC16, flood") << true << 16384;
    }
    void gatewayStreamsGarbage()
    {
        QFETCH(bool, crc16);
        QFETCH(int, perTick);
        const int timeoutMs = 300;
        // The start frame is accepted; block 1 gets garbage for five time-outs.
        ScriptedDevice device(crc16 ? FrameFormat::Crc16 : FrameFormat::Bcc, 1, Then::Garbage);
        device.garbageMs = 5 * timeoutMs;
        device.garbagePerTick = perTick;
        GatewayServer gateway(device);
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, {.blocks = 3, .crc16 = crc16, .waitAnswer = true, .timeoutMs = timeoutMs, .delayMs = 5});
        useTcp(w, gateway.port());

        // Sampled after every chunk the window has handled.
        qsizetype largestBuffer = 0;
        connect(&w.clientSocket(), &TClientSocket::OnRead, this,
                [&] { largestBuffer = std::max(largestBuffer, w.engine().RxBuffer.size()); });

        w.form()->BtnEnviar->click();
        QTRY_VERIFY_WITH_TIMEOUT(device.misbehaving(), EndMs);
        const qint64 peakBefore = ProcessMemory::peakKb();
        QTRY_VERIFY_WITH_TIMEOUT(device.garbageEnded(), EndMs);
        // Garbage is never an acceptance.
        QVERIFY(w.engine().Sequence <= 1);

        QTRY_VERIFY_WITH_TIMEOUT(idle(w), EndMs);
        const qint64 peakAfter = ProcessMemory::peakKb();
        QCOMPARE(w.engine().state(), State::Aborted);
        QCOMPARE(log(w).last(), Abort);
        // It ends by the time-out once the noise has stopped, or earlier, when a BCC
        // device refused the same frame too often in a row (its answer line is left bare).
        QVERIFY2(endedBySilenceOrRefusals(log(w).at(log(w).size() - 2)), qPrintable(log(w).join('\n')));
        QVERIFY(!log(w).contains(Success));
        QCOMPARE(boxes.texts, QStringList());
        QVERIFY2(largestBuffer <= TransferEngine::MaxAnswerLength + 1, qPrintable(QString::number(largestBuffer)));
        qInfo("garbage sent: %lld bytes; largest receive buffer: %lld; peak memory %lld -> %lld kB",
              device.garbageSent(), qint64(largestBuffer), peakBefore, peakAfter);
        if (!ProcessMemory::underAddressSanitizer())
            QVERIFY2(peakAfter - peakBefore < 64 * 1024, qPrintable(QString::number(peakAfter - peakBefore)));
    }

    void lateAnswerThenLostBlockIsNoSuccess()
    {
        // Block 3's answer comes after its time-out, in the quiet period
        // before its next copy; block 4's first copy is lost. Taken for the
        // next copy's answer it would shift every later answer one frame on,
        // and block 4 would be missing from a device reported complete.
        ScriptedLine line(FrameFormat::Bcc);
        line.script(3, 1, {ScriptedLine::Act::Answer, 240});
        line.script(4, 1, {ScriptedLine::Act::Lose});
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, {.blocks = 6, .crc16 = false, .waitAnswer = true, .timeoutMs = 150, .delayMs = 20});
        useTcp(w, line.port());

        // Waited for in an event loop that wakes for every event, so that the
        // device answers at the times it was given.
        QEventLoop loop;
        connect(&w.engine(), &TransferEngine::stateChanged, &loop, [&](State s) {
            if (s == State::Finished || s == State::Aborted)
                loop.quit();
        });
        QTimer::singleShot(EndMs, &loop, &QEventLoop::quit);
        w.form()->BtnEnviar->click();
        loop.exec();
        QTRY_VERIFY_WITH_TIMEOUT(idle(w), EndMs);

        // Block 4's next copy reached the device, but the answers cannot show it.
        QCOMPARE(w.engine().state(), State::Aborted);
        QCOMPARE(w.engine().abortReason(), TransferEngine::AbortReason::OutOfStep);
        const QStringList lines = log(w);
        QVERIFY(!lines.contains(Success));
        QCOMPARE(lines.last(), Abort);
        QVERIFY2(lines.at(lines.size() - 2).startsWith(QStringLiteral("A linha trouxe 1 byte que não era a resposta")),
                 qPrintable(lines.join(u'\n')));
        QCOMPARE(boxes.texts, QStringList());
    }

    void timeoutZeroDelayMinusFive_data()
    {
        QTest::addColumn<bool>("waitAnswer");
        QTest::addColumn<Then>("then");
        QTest::newRow("answers awaited, device silent") << true << Then::Silence;
        QTest::newRow("answers awaited, device answering") << true << Then::Answer;
        QTest::newRow("paced") << false << Then::Answer;
    }
    void timeoutZeroDelayMinusFive()
    {
        QFETCH(bool, waitAnswer);
        QFETCH(Then, then);
        writeIni("[Comunicacao]\r\nTimeout=0\r\nDelay=-5\r\nTipoCom=TCP\r\n");
        ScriptedDevice device(FrameFormat::Bcc, 0, then);
        GatewayServer gateway(device);
        ErrorBoxes boxes;
        TFrmMek w;
        QCOMPARE(w.form()->seTimeout->value(), 0);
        QCOMPARE(w.form()->seDelay->value(), -5);
        prepare(w, {.blocks = 4, .crc16 = false, .waitAnswer = waitAnswer});
        w.form()->seTimeout->setValue(0);
        w.form()->seDelay->setValue(-5);
        useTcp(w, gateway.port());

        w.form()->BtnEnviar->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.engine().busy(), EndMs);
        QTRY_VERIFY_WITH_TIMEOUT(idle(w), EndMs);
        const State end = w.engine().state();
        if (then == Then::Silence || end == State::Aborted) {
            // A time-out of a millisecond may beat even a prompt device.
            QCOMPARE(end, State::Aborted);
            QCOMPARE(log(w).last(), Abort);
        } else {
            QCOMPARE(end, State::Finished);
            if (waitAnswer)
                QCOMPARE(log(w).last(), Success);
            else
                QCOMPARE(log(w).mid(log(w).size() - 2), QStringList({Success, PacedNotConfirmed}));
        }
        if (then == Then::Silence)
            QCOMPARE(log(w), QStringList({StartLine + Silence, StartLine + Silence, StartLine + Silence, Abort}));
        if (!waitAnswer) {
            QCOMPARE(end, State::Finished);
            QTRY_COMPARE(device.frames(), 5);
        }
        QCOMPARE(boxes.texts, QStringList());
    }

    void settingsUnwritableBeforeEnviar()
    {
        ScriptedDevice device(FrameFormat::Bcc, 0, Then::Answer);
        GatewayServer gateway(device);
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, {.blocks = 2});
        useTcp(w, gateway.port());
        // The settings file, and the user's, turn into folders after start-up.
        removeIni();
        QVERIFY(QDir().mkpath(iniPath()));
        QVERIFY(QDir().mkpath(userIniPath()));

        w.form()->BtnEnviar->click();
        QTRY_VERIFY_WITH_TIMEOUT(gateway.connections() == 1, EndMs);
        QTRY_VERIFY_WITH_TIMEOUT(idle(w), EndMs);
        // The opening counts as failed: nothing sent, no box, the log says why.
        QCOMPARE(w.engine().state(), State::Idle);
        const QString said = QStringLiteral("Não foi possível gravar as configurações em %1 nem em %2: as alterações "
                                            "valem só até o programa ser fechado.")
                                 .arg(QDir::toNativeSeparators(iniPath()), QDir::toNativeSeparators(userIniPath()));
        QCOMPARE(log(w), QStringList{said});
        QCOMPARE(device.frames(), 0);
        QCOMPARE(boxes.texts, QStringList());

        // Closing the window reports the settings it cannot keep, and closes.
        w.close();
        QCOMPARE(boxes.texts, QStringList{said});
        removeIni();
    }

    void fileOpenedWhileTransferRuns()
    {
        ScriptedDevice device(FrameFormat::Bcc, 0, Then::Answer);
        GatewayServer gateway(device);
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, {.blocks = 20, .waitAnswer = false, .timeoutMs = 40});
        useTcp(w, gateway.port());
        int dialogs = 0;
        QTemporaryDir dir;
        w.setOpenDialog([&](QWidget*, const QString&, const QString&) {
            ++dialogs;
            return dir.filePath(QStringLiteral("other.hex"));
        });
        const QVector<QByteArray> blocks = w.Blocks;
        const QString hexDir = w.HexDir;

        w.form()->BtnEnviar->click();
        QTRY_VERIFY(w.engine().state() == State::Pacing || w.engine().state() == State::Delaying);
        const QByteArray settings = readIni();
        w.btnProcurarArqClick();
        w.form()->mnuArqAbrir->trigger();
        w.form()->btnProcurarArq->click();
        QVERIFY(w.engine().busy());
        QCOMPARE(dialogs, 0);
        QCOMPARE(w.Blocks, blocks);
        QCOMPARE(w.HexDir, hexDir);
        QCOMPARE(readIni(), settings);
        QVERIFY(!log(w).contains(QStringLiteral("Carregando o arquivo .hex")));

        QTRY_COMPARE_WITH_TIMEOUT(w.engine().state(), State::Finished, EndMs);
        QTRY_VERIFY_WITH_TIMEOUT(idle(w), EndMs);
        QCOMPARE(log(w).mid(log(w).size() - 2), QStringList({Success, PacedNotConfirmed}));
        QTRY_COMPARE(device.frames(), 21);
        for (int k = 1; k <= 20; ++k)
            QCOMPARE(device.received().at(k).data, blocks.at(k));
        QCOMPARE(boxes.texts, QStringList());
    }
};

QTEST_MAIN(TestFaultsGateway)
#include "tst_faults_gateway.moc"
