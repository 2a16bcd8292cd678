// Answers that may belong to other frames than the ones they were taken for:
// a device that answers one block late (before, within and after the time-out
// and the frame's next copy) and then refuses or loses the next block, one
// that answers twice, a gateway that greets with a byte the line carried
// before or with a banner, a line of noise with no device, two clients on one
// shared bus. velumet-cli and velumet-fleet run as a user runs them. Whatever
// happens, a run that exits 0, reports device_confirmed or records "updated"
// must have left the device holding exactly the image that was sent.

#include "../tools/ToolProcess.h"
#include "../tools/fleet/FleetProcess.h"
#include "ProcessMemory.h"
#include "ScriptedLine.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

using namespace tools_test;
using Act = ScriptedLine::Act;

namespace {

constexpr int TimeoutMs = 150;
constexpr int DelayMs = 20;
constexpr int BlockSize = 64;
constexpr int Blocks = 6;
// The block answered late; the next one is refused or lost.
constexpr int LateBlock = 3;

QJsonObject readReport(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

QString diagnostics(const CliRun& r)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(r.exitCode)
        .arg(r.out.mid(std::max<qsizetype>(0, r.out.size() - 16)).join(u'\n'), r.err.join(u'\n'));
}

} // namespace

class TestOutOfStep : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString hex;
    QByteArray sent;   // the blocks as the device receives them

    QString path(const QString& name) const { return dir.filePath(name); }

    QStringList arguments(quint16 port, bool crc16, const QStringList& extra = {}) const
    {
        return QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(port),
                           QStringLiteral("--protocol"), crc16 ? QStringLiteral("crc16") : QStringLiteral("bcc"),
                           QStringLiteral("--wait-answer"), QStringLiteral("--timeout"), QString::number(TimeoutMs),
                           QStringLiteral("--delay"), QString::number(DelayMs), QStringLiteral("--block-size"),
                           QString::number(BlockSize), QStringLiteral("--report"), path(QStringLiteral("report.json"))}
               + extra + QStringList{hex};
    }

    // What must hold for every run: a success, or a confirmation, only for
    // a device that holds exactly what was sent.
    void checkTruthful(const CliRun& r, const ScriptedLine& line, const QString& reportPath)
    {
        QVERIFY2(!r.crashed, qPrintable(diagnostics(r)));
        const QJsonObject report = readReport(reportPath);
        QVERIFY2(!report.isEmpty(), qPrintable(diagnostics(r)));
        const bool confirmed = report.value(QStringLiteral("device_confirmed")).toBool();
        if (r.exitCode == 0 || confirmed)
            QVERIFY2(line.image() == sent, qPrintable(QStringLiteral("claimed success, device holds %1 of %2 bytes\n")
                                                          .arg(line.image().size()).arg(sent.size())
                                                      + diagnostics(r)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        hex = writeHex(path(QStringLiteral("fw.hex")), sampleImage(Blocks * BlockSize));
        QVERIFY(!hex.isEmpty());
        // The image as sent: what --write-image holds.
        const CliRun r = runCli({QStringLiteral("--dry-run"), QStringLiteral("--block-size"), QString::number(BlockSize),
                                 QStringLiteral("--write-image"), path(QStringLiteral("sent.bin")), hex});
        QVERIFY2(r.exitCode == 0, qPrintable(diagnostics(r)));
        sent = readFile(path(QStringLiteral("sent.bin")));
        QCOMPARE(sent.size(), Blocks * BlockSize);
    }

    void lateAnswer_data()
    {
        QTest::addColumn<bool>("crc16");
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<bool>("nextLost");
        // From within the answer window to past the frame's next copy
        // (time-out T, a quiet period of T, the delay D: 2T + D = 320 ms).
        const QList<int> lateness{60, 170, 240, 290, 305, 330};
        for (const bool crc16 : {false, true}) {
            for (const int late : lateness) {
                for (const bool lost : {false, true})
                    QTest::addRow("%s, block %d answered after %d ms, next %s", crc16 ? "CRC16" : "BCC", LateBlock,
                                  late, lost ? "lost" : "refused")
                        << crc16 << late << lost;
            }
        }
    }
    void lateAnswer()
    {
        QFETCH(bool, crc16);
        QFETCH(int, lateMs);
        QFETCH(bool, nextLost);
        ScriptedLine line(crc16 ? FrameFormat::Crc16 : FrameFormat::Bcc);
        line.script(LateBlock, 1, {Act::Answer, lateMs});
        line.script(LateBlock + 1, 1, {nextLost ? Act::Lose : Act::Refuse});

        const CliRun r = runCli(arguments(line.port(), crc16));
        checkTruthful(r, line, path(QStringLiteral("report.json")));
        // An answer within its window is the device's ordinary answer; one
        // after the time-out is evidence that answers and frames may be out
        // of step, and no such transfer ends as a success.
        if (lateMs < TimeoutMs) {
            QVERIFY2(r.exitCode == 0, qPrintable(diagnostics(r)));
        } else {
            QVERIFY2(r.exitCode != 0, qPrintable(diagnostics(r)));
            QVERIFY2(r.err.join(u'\n').contains(QStringLiteral("that came as no answer to a frame awaiting one")),
                     qPrintable(diagnostics(r)));
        }
    }

    void lineOutOfStep_data()
    {
        QTest::addColumn<bool>("crc16");
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<int>("twiceAt");
        QTest::addColumn<int>("answerMs");
        QTest::addColumn<QString>("reason");
        const QString stray = QStringLiteral("that came as no answer to a frame awaiting one");
        QTest::newRow("BCC, block 2 answered twice") << false << QByteArray() << 2 << 5 << stray;
        QTest::newRow("CRC16, block 2 answered twice") << true << QByteArray() << 2 << 5 << stray;
        // The device answers 40 ms after each frame, longer than the delay,
        // and refuses block 5 once.
        QTest::newRow("BCC, a stale ACK at connect") << false << QByteArray(1, OrvaneUtils::ACK) << 0 << 40 << stray;
        QTest::newRow("CRC16, a stale ACK answer at connect")
            << true
            << OrvaneUtils::CreateFrameCrc(0x10, 0, 1, OrvaneUtils::ComputerClass, 0, 1, OrvaneUtils::FirmwareCommand,
                                           0, Blocks, QByteArray(1, OrvaneUtils::ACK))
            << 0 << 40 << stray;
        QTest::newRow("BCC, a gateway's banner")
            << false << QByteArray("ser2net port 2101 device /dev/ttyS0 [9600 N81]\r\n") << 0 << 5
            << QStringLiteral("the other end sent text, not a device's answer ('ser2net port 2101 device");
        QTest::newRow("CRC16, a gateway's banner")
            << true << QByteArray("ser2net port 2101 device /dev/ttyS0 [9600 N81]\r\n") << 0 << 5
            << QStringLiteral("the other end sent text, not a device's answer ('ser2net port 2101 device");
    }
    void lineOutOfStep()
    {
        QFETCH(bool, crc16);
        QFETCH(QByteArray, greeting);
        QFETCH(int, twiceAt);
        QFETCH(int, answerMs);
        QFETCH(QString, reason);
        ScriptedLine line(crc16 ? FrameFormat::Crc16 : FrameFormat::Bcc);
        line.greeting = greeting;
        line.answerMs = answerMs;
        if (twiceAt > 0)
            line.script(twiceAt, 1, {Act::Twice});
        else
            line.script(5, 1, {Act::Refuse});

        // Quiet: the summary alone must say why.
        const CliRun r = runCli(arguments(line.port(), crc16, {QStringLiteral("-q")}));
        checkTruthful(r, line, path(QStringLiteral("report.json")));
        QVERIFY2(r.exitCode != 0, qPrintable(diagnostics(r)));
        QVERIFY2(r.err.join(u'\n').contains(reason), qPrintable(diagnostics(r)));
    }

    void noiseWithoutDevice_data()
    {
        QTest::addColumn<bool>("crc16");
        QTest::newRow("BCC") << false;
        QTest::newRow("CRC16") << true;
    }
    void noiseWithoutDevice()
    {
        QFETCH(bool, crc16);
        ScriptedLine line(crc16 ? FrameFormat::Crc16 : FrameFormat::Bcc);
        line.trickleNoise();
        const CliRun r = runCli(arguments(line.port(), crc16));
        QVERIFY2(!r.crashed && r.exitCode != 0, qPrintable(diagnostics(r)));
        QVERIFY(!readReport(path(QStringLiteral("report.json"))).value(QStringLiteral("device_confirmed")).toBool());
        if (!crc16)
            QVERIFY2(r.err.join(u'\n').contains(QStringLiteral("bytes in a row that are neither ACK nor NAK")),
                     qPrintable(diagnostics(r)));
    }

    void secondClientOnASharedBus()
    {
        // The device is panel 1; the second sender addresses panel 9, which
        // is not on the bus, and hears the first one's answers.
        ScriptedLine line(FrameFormat::Bcc);
        line.shared = true;
        line.answerMs = 5;
        test_support::ProgramProcess first;
        QVERIFY(first.start(QStringLiteral(VELUMET_CLI),
                            arguments(line.port(), false, {QStringLiteral("--report"), path(QStringLiteral("first.json"))})));
        QTRY_VERIFY_WITH_TIMEOUT(line.copiesOf(2) > 0, ProcessLimitMs);
        const CliRun second = runCli(arguments(line.port(), false,
                                               {QStringLiteral("--panel"), QStringLiteral("9"), QStringLiteral("--report"),
                                                path(QStringLiteral("second.json"))}));
        QVERIFY(first.waitForExit());
        QVERIFY2(!second.crashed && second.exitCode != 0, qPrintable(diagnostics(second)));
        QVERIFY(!readReport(path(QStringLiteral("second.json"))).value(QStringLiteral("device_confirmed")).toBool());
    }

    void acceptedThenRefusedByTheGateway_data()
    {
        QTest::addColumn<QByteArray>("words");
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<QString>("reason");
        const QString text = QRegularExpression::escape(
            QStringLiteral("the other end sent text, not a device's answer ('Port already in use')"));
        const QString closed = QStringLiteral("closed the connection (right after accepting it|as it was being set up)");
        // At once, the opening hears it before any frame; later, the start
        // frame has gone out.
        QTest::newRow("with its words, at once") << QByteArray("Port already in use\r\n") << 0 << text;
        QTest::newRow("without a word, at once") << QByteArray() << 0 << closed;
        QTest::newRow("with its words, after the start frame") << QByteArray("Port already in use\r\n") << 1500 << text;
        QTest::newRow("without a word, after the start frame") << QByteArray() << 1500 << closed;
    }
    void acceptedThenRefusedByTheGateway()
    {
        QFETCH(QByteArray, words);
        QFETCH(int, afterMs);
        QFETCH(QString, reason);
        QTcpServer gateway;
        QVERIFY(gateway.listen(QHostAddress::LocalHost));
        connect(&gateway, &QTcpServer::newConnection, this, [&] {
            QPointer<QTcpSocket> s = gateway.nextPendingConnection();
            QTimer::singleShot(afterMs, s, [s, words] {
                s->write(words);
                s->disconnectFromHost();
            });
        });
        // An answer time-out longer than the gateway's wait.
        QStringList args = arguments(gateway.serverPort(), false);
        args[args.indexOf(QStringLiteral("--timeout")) + 1] = QStringLiteral("5000");
        const CliRun r = runCli(args);
        QVERIFY2(!r.crashed && r.exitCode != 0, qPrintable(diagnostics(r)));
        QVERIFY2(r.err.join(u'\n').contains(QRegularExpression(reason)), qPrintable(diagnostics(r)));
        // Once the start frame has gone out, the report says so: an aborted
        // transfer, not a link that failed to open.
        const QJsonObject report = readReport(path(QStringLiteral("report.json")));
        const int written = report.value(QStringLiteral("blocks")).toArray().at(0).toObject().value(QStringLiteral("attempts")).toInt();
        QVERIFY(!report.value(QStringLiteral("device_confirmed")).toBool());
        if (afterMs > 0) {
            QCOMPARE(written, 1);
            QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("aborted"));
        }
    }

    // In the fleet, a gateway that turns every client away after accepting it
    // fails each device's attempt with its words; it is not a link that is
    // down, so the link's next device is tried too.
    void fleetTriesNextDeviceAfterGatewayRefused()
    {
        QTcpServer gateway;
        QVERIFY(gateway.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&gateway, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* s = gateway.nextPendingConnection();
            ++connections;
            s->write("Port already in use\r\n");
            s->disconnectFromHost();
        });
        QTemporaryDir site;
        QVERIFY(QFile::copy(hex, site.filePath(QStringLiteral("fw.hex"))));
        QVERIFY(fleet_test::writeText(
            site.filePath(QStringLiteral("site.toml")),
            QStringLiteral("[defaults]\nfirmware = \"fw.hex\"\ntimeout = %1\ndelay = %2\nblock_size = %3\nretries = 0\n\n"
                           "[[link]]\nname = \"gw\"\ntcp = \"127.0.0.1:%4\"\n\n"
                           "[[device]]\nname = \"p1\"\nlink = \"gw\"\npanel = 1\n\n"
                           "[[device]]\nname = \"p2\"\nlink = \"gw\"\npanel = 2\n")
                .arg(TimeoutMs).arg(DelayMs).arg(BlockSize).arg(gateway.serverPort())));
        const CliRun r = runProgram(QStringLiteral(VELUMET_FLEET), {QStringLiteral("site.toml")}, site.path());
        QVERIFY2(!r.crashed && r.exitCode != 0, qPrintable(r.out.join(u'\n') + r.err.join(u'\n')));
        QCOMPARE(connections, 2);
        const QJsonObject devices = fleet_test::readJson(site.filePath(QStringLiteral("site.state.json")))
                                        .value(QStringLiteral("devices")).toObject();
        for (const QString& name : {QStringLiteral("p1"), QStringLiteral("p2")}) {
            const QJsonObject d = devices.value(name).toObject();
            QCOMPARE(d.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
            QVERIFY2(d.value(QStringLiteral("reason")).toString().contains(QStringLiteral("Port already in use")),
                     qPrintable(d.value(QStringLiteral("reason")).toString()));
        }
    }

    // Paced, nothing is awaited, but what arrives is read and dropped: a
    // gateway that floods the program with 1 GiB while 30 blocks go out
    // paced cannot make it hold more than its own address space limit of
    // 512 MiB. (Left unread, the bytes would pile up in the socket's buffer
    // until the program ran out of memory.)
    void pacedTransferAgainstFloodStaysBounded()
    {
        if (ProcessMemory::underAddressSanitizer())
            QSKIP("AddressSanitizer reserves more address space than the limit");
        constexpr qint64 Flood = qint64(1) << 30;
        constexpr qint64 Chunk = 1 << 20;
        constexpr rlim_t AddressSpace = rlim_t(512) << 20;
        QTcpServer gateway;
        QVERIFY(gateway.listen(QHostAddress::LocalHost));
        qint64 flooded = 0;
        const QByteArray chunk(Chunk, char(0x55));
        connect(&gateway, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* s = gateway.nextPendingConnection();
            const auto more = [&, s] {
                while (flooded < Flood && s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 4 * Chunk)
                    flooded += s->write(chunk);
            };
            connect(s, &QTcpSocket::bytesWritten, this, more);
            connect(s, &QTcpSocket::readyRead, this, [s] { s->readAll(); });
            more();
        });
        QTemporaryDir big;
        const QString bigHex = writeHex(big.filePath(QStringLiteral("fw.hex")), sampleImage(30 * BlockSize));
        const CliRun r = runProgram(QStringLiteral(VELUMET_CLI),
                             {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(gateway.serverPort()),
                              QStringLiteral("--timeout"), QStringLiteral("100"), QStringLiteral("--delay"),
                              QStringLiteral("10"), QStringLiteral("--block-size"), QString::number(BlockSize),
                              QStringLiteral("-q"), bigHex},
                             {}, [] {
                                 const rlimit limit{AddressSpace, AddressSpace};
                                 setrlimit(RLIMIT_AS, &limit);
                             });
        qInfo("flooded %lld MiB during the paced transfer", flooded >> 20);
        QVERIFY2(!r.crashed && r.exitCode == 0, qPrintable(diagnostics(r)));
        QVERIFY2(r.err.join(u'\n').contains(QStringLiteral("sent paced, not confirmed by the device; the line carried")),
                 qPrintable(diagnostics(r)));
        if (flooded < Flood)
            QSKIP("the machine carried less than 1 GiB during the transfer");
    }

    // The fleet: a device answered late, or a line of noise, is never
    // recorded updated unless it holds the image; a second gateway on the
    // same run is still tried.
    void fleetRecordsNoFalseUpdate_data()
    {
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<bool>("noise");
        QTest::newRow("block answered within the quiet period, next lost") << 240 << false;
        QTest::newRow("block answered during the next copy's delay, next lost") << 310 << false;
        QTest::newRow("noise, no device") << 0 << true;
    }
    void fleetRecordsNoFalseUpdate()
    {
        QFETCH(int, lateMs);
        QFETCH(bool, noise);
        ScriptedLine line(FrameFormat::Bcc);
        if (noise) {
            line.trickleNoise();
        } else {
            line.script(LateBlock, 1, {Act::Answer, lateMs});
            line.script(LateBlock + 1, 1, {Act::Lose});
        }
        QTemporaryDir site;
        QVERIFY(QFile::copy(hex, site.filePath(QStringLiteral("fw.hex"))));
        QVERIFY(fleet_test::writeText(
            site.filePath(QStringLiteral("site.toml")),
            QStringLiteral("[defaults]\nfirmware = \"fw.hex\"\ntimeout = %1\ndelay = %2\nblock_size = %3\nretries = 0\n\n"
                           "[[link]]\nname = \"gw\"\ntcp = \"127.0.0.1:%4\"\n\n"
                           "[[device]]\nname = \"p1\"\nlink = \"gw\"\npanel = 1\n")
                .arg(TimeoutMs).arg(DelayMs).arg(BlockSize).arg(line.port())));
        const CliRun r = runProgram(QStringLiteral(VELUMET_FLEET), {QStringLiteral("site.toml")}, site.path());
        QVERIFY2(!r.crashed, qPrintable(r.err.join(u'\n')));
        const QJsonObject p1 = fleet_test::readJson(site.filePath(QStringLiteral("site.state.json")))
                                   .value(QStringLiteral("devices")).toObject().value(QStringLiteral("p1")).toObject();
        QVERIFY2(!p1.isEmpty(), qPrintable(r.out.join(u'\n') + r.err.join(u'\n')));
        const bool updated = p1.value(QStringLiteral("result")).toString() == QLatin1String("updated");
        QVERIFY2(!updated || line.image() == sent, qPrintable(r.out.join(u'\n')));
        // Out of step, it is not recorded updated at all: the next run sends it again.
        QVERIFY2(!updated && !p1.value(QStringLiteral("confirmed")).toBool(), qPrintable(r.out.join(u'\n')));
        QVERIFY(r.exitCode != 0);
    }
};

QTEST_GUILESS_MAIN(TestOutOfStep)
#include "tst_out_of_step.moc"
