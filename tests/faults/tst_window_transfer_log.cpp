// The window's log of a transfer, line for line, against logs kept in
// tests/data/window-logs: the real window offscreen sends to a scripted
// device behind a TCP gateway on 127.0.0.1 and behind a pseudo-terminal, in
// both frame formats, with answers awaited and paced, to success and to an
// abort. Any change in what the window says about a transfer shows here.
//
// VELUMET_RECORD_WINDOW_LOGS=1 writes the logs instead of comparing them
// (after a deliberate change of the log's words).

#include "../support/SocatPair.h"
#include "FaultWindow.h"
#include "ScriptedDevice.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>
#include <QtTest>

using namespace WindowFixture;
using namespace FaultWindow;
using Then = ScriptedDevice::Then;
using Format = FrameFormat;

namespace {

constexpr int EndMs = 60000;

QString logPath(const QString& name)
{
    return QStringLiteral(VELUMET_TEST_DATA "/window-logs/") + name + QStringLiteral(".log");
}

QStringList keptLog(const QString& name)
{
    QFile f(logPath(name));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("(no kept log at %1)").arg(logPath(name))};
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool recording()
{
    return qEnvironmentVariableIntValue("VELUMET_RECORD_WINDOW_LOGS") == 1;
}

void keep(const QString& name, const QStringList& lines)
{
    QDir().mkpath(QFileInfo(logPath(name)).absolutePath());
    QFile f(logPath(name));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
    f.write((lines.join(u'\n') + u'\n').toUtf8());
}

// Compares line by line, so that a difference names its line.
void compareWithKept(const QString& name, const QStringList& lines)
{
    if (recording()) {
        keep(name, lines);
        return;
    }
    const QStringList kept = keptLog(name);
    for (qsizetype i = 0; i < std::min(lines.size(), kept.size()); ++i)
        QVERIFY2(lines[i] == kept[i], qPrintable(QStringLiteral("line %1: \"%2\", kept \"%3\"")
                                                     .arg(i + 1).arg(lines[i], kept[i])));
    QVERIFY2(lines.size() == kept.size(),
             qPrintable(QStringLiteral("%1 lines, kept %2:\n%3").arg(lines.size()).arg(kept.size())
                            .arg(lines.join(u'\n'))));
}

void rows()
{
    QTest::addColumn<bool>("crc16");
    QTest::addColumn<bool>("waitAnswer");
    QTest::addColumn<Then>("then");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("blockSize");
    QTest::newRow("bcc-awaited") << false << true << Then::Answer << 300 << 8;
    QTest::newRow("crc16-awaited") << true << true << Then::Answer << 300 << 8;
    QTest::newRow("bcc-paced") << false << false << Then::Answer << 20 << 8;
    QTest::newRow("crc16-paced") << true << false << Then::Answer << 20 << 8;
    // Silent after the start frame and block 1: three time-outs, then the abort.
    QTest::newRow("bcc-awaited-silent") << false << true << Then::Silence << 150 << 8;
    QTest::newRow("crc16-awaited-silent") << true << true << Then::Silence << 150 << 8;
}

// Until the transfer has ended and the link has closed.
void runToEnd(TFrmMek& w)
{
    w.form()->BtnEnviar->click();
    QTRY_VERIFY_WITH_TIMEOUT(idle(w), EndMs);
}

} // namespace

Q_DECLARE_METATYPE(ScriptedDevice::Then)

class TestWindowTransferLog : public QObject {
    Q_OBJECT

private slots:
    void init() { removeIni(); }
    void cleanupTestCase() { removeIni(); }

    void gateway_data() { rows(); }
    void gateway()
    {
        QFETCH(bool, crc16);
        QFETCH(bool, waitAnswer);
        QFETCH(Then, then);
        QFETCH(int, timeoutMs);
        QFETCH(int, blockSize);
        ScriptedDevice device(crc16 ? Format::Crc16 : Format::Bcc, 2, then);
        GatewayServer gateway(device);
        QVERIFY(gateway.listening());
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, {.blocks = 4, .crc16 = crc16, .waitAnswer = waitAnswer, .timeoutMs = timeoutMs, .delayMs = 5,
                    .blockSize = blockSize});
        useTcp(w, gateway.port());
        runToEnd(w);
        QCOMPARE(boxes.texts, QStringList());
        compareWithKept(QStringLiteral("tcp-") + QTest::currentDataTag(), log(w));
    }

    void serial_data()
    {
        rows();
        // Paced faster than the line carries a frame and its RTS times: the
        // log says which Timeout fits.
        QTest::newRow("bcc-paced-misfit") << false << false << Then::Answer << 1 << 128;
    }
    void serial()
    {
        QFETCH(bool, crc16);
        QFETCH(bool, waitAnswer);
        QFETCH(Then, then);
        QFETCH(int, timeoutMs);
        QFETCH(int, blockSize);
        SocatPair pty;
        if (!pty.ok())
            QSKIP("socat is not available");
        QSerialPort line;
        line.setPortName(pty.deviceEnd());
        QVERIFY(line.open(QIODevice::ReadWrite));
        ScriptedDevice device(crc16 ? Format::Crc16 : Format::Bcc, 2, then);
        device.attach(&line);
        ErrorBoxes boxes;
        TFrmMek w;
        prepare(w, {.blocks = 4, .crc16 = crc16, .waitAnswer = waitAnswer, .timeoutMs = timeoutMs, .delayMs = 5,
                    .blockSize = blockSize});
        useSerial(w, pty.programEnd());
        runToEnd(w);
        QCOMPARE(boxes.texts, QStringList());
        compareWithKept(QStringLiteral("serial-") + QTest::currentDataTag(), log(w));
    }
};

QTEST_MAIN(TestWindowTransferLog)
#include "tst_window_transfer_log.moc"
