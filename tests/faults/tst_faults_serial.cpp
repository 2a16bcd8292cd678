// Faults on the serial line, through the real window offscreen and a real
// pseudo-terminal pair: the other side vanishes in the middle of a transfer,
// and the settings file can no longer be written when "Enviar" opens the port.

#include "../support/LogLines.h"
#include "../support/SocatPair.h"
#include "FaultWindow.h"
#include "ScriptedDevice.h"

#include <QSerialPort>
#include <QtTest>

using LogLines::Success;
using LogLines::Abort;
using LogLines::SerialBox;

using namespace WindowFixture;
using namespace FaultWindow;
using State = TransferEngine::State;
using Then = ScriptedDevice::Then;

namespace {

constexpr int EndMs = 60000;

} // namespace

class TestFaultsSerial : public QObject {
    Q_OBJECT

private slots:
    void init() { removeIni(); }
    void cleanupTestCase() { removeIni(); }

    void otherSideClosesMidTransfer_data()
    {
        QTest::addColumn<bool>("crc16");
        QTest::addColumn<bool>("waitAnswer");
        QTest::newRow("BCC, answers awaited") << false << true;
        QTest::newRow("CRC16, answers awaited") << true << true;
        QTest::newRow("BCC, paced") << false << false;
    }
    void otherSideClosesMidTransfer()
    {
        QFETCH(bool, crc16);
        QFETCH(bool, waitAnswer);
        SocatPair pty;
        if (!pty.ok())
            QSKIP("socat is not available");
        QSerialPort line;
        line.setPortName(pty.deviceEnd());
        QVERIFY(line.open(QIODevice::ReadWrite));
        ScriptedDevice device(crc16 ? FrameFormat::Crc16 : FrameFormat::Bcc, 2, Then::GoAway);
        device.goAway = [&] {
            line.close();
            pty.stop();
        };
        device.attach(&line);

        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, {.blocks = 6, .crc16 = crc16, .waitAnswer = waitAnswer, .timeoutMs = 300, .delayMs = 5});
        useSerial(w, pty.programEnd());

        w.form()->BtnEnviar->click();
        QVERIFY(w.comPort().Active());
        QTRY_VERIFY_WITH_TIMEOUT(device.misbehaving(), EndMs);
        QTRY_VERIFY_WITH_TIMEOUT(idle(w), EndMs);
        QCOMPARE(w.engine().state(), State::Aborted);
        QCOMPARE(log(w).last(), Abort);
        QVERIFY(!log(w).contains(Success));
        // A lost line may be reported once; nothing else is shown.
        QVERIFY2(boxes.texts.isEmpty() || boxes.texts == QStringList{SerialBox}, qPrintable(boxes.texts.join(u'|')));
    }

    void settingsUnwritableBeforeEnviar()
    {
        SocatPair pty;
        if (!pty.ok())
            QSKIP("socat is not available");
        QSerialPort line;
        line.setPortName(pty.deviceEnd());
        QVERIFY(line.open(QIODevice::ReadWrite));
        ScriptedDevice device(FrameFormat::Bcc, 0, Then::Answer);
        device.attach(&line);

        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, {.blocks = 2});
        useSerial(w, pty.programEnd());
        removeIni();
        QVERIFY(QDir().mkpath(iniPath()));       // neither beside the program
        QVERIFY(QDir().mkpath(userIniPath()));   // nor in the user's folder

        QSignalSpy opened(&w.comPort(), &TComPort::OnActivate);
        w.form()->BtnEnviar->click();
        QTRY_VERIFY_WITH_TIMEOUT(idle(w), EndMs);
        // The port did open; the failed save closed it again before any frame.
        QCOMPARE(opened.count(), 1);
        QCOMPARE(w.engine().state(), State::Idle);
        QCOMPARE(log(w).size(), 1);
        QVERIFY2(log(w).first().startsWith("Não foi possível gravar as configurações em "), qPrintable(log(w).first()));
        QCOMPARE(boxes.texts, QStringList());
        // Anything written would have reached the line by now.
        QTest::qWait(200);
        QCOMPARE(device.frames(), 0);
        removeIni();
    }
};

QTEST_MAIN(TestFaultsSerial)
#include "tst_faults_serial.moc"
