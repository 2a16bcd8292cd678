// The same faults seen by velumet-cli: a gateway that goes away, never
// answers or streams garbage, a simulated device on a pseudo-terminal that
// vanishes mid-transfer, and odd time-out and delay values. The sender must
// end with the right last log line and exit status, never hang, and keep its
// memory bounded.

#include "../support/LogLines.h"
#include "../tools/ToolProcess.h"
#include "ProcessMemory.h"
#include "ScriptedDevice.h"
#include "TransferEnd.h"

#include <QTemporaryDir>
#include <QtTest>

using LogLines::StartLine;
using LogLines::Silence;
using LogLines::Success;
using LogLines::Abort;

using namespace tools_test;
using Then = ScriptedDevice::Then;

namespace {

// The sender run to its end, with the highest peak memory it reported while running.
struct WatchedRun {
    CliRun run;
    qint64 peakKb = 0;
};

// Gives back whatever has been filled in so far: if the program cannot be started, the caller gets
// a default CliRun and a peak of 0.
WatchedRun runWatched(const QStringList& arguments)
{
    WatchedRun w;
    test_support::ProgramProcess p;
    if (!p.start(QStringLiteral(VELUMET_CLI), arguments))
        return w;
    // The callback samples the sender's own process, not this test, while wait() runs. Only the
    // highest reading is kept, so a later, lower one cannot hide an earlier peak.
    w.run = p.wait([&] { w.peakKb = std::max(w.peakKb, ProcessMemory::peakKb(p.process().processId())); });
    return w;
}

QString diagnostics(const CliRun& r)
{
    // Shows the last 12 lines of stdout but all of stderr: with 30 lines mid() starts at 18, with
    // 5 the start of -7 is raised to 0 and all are shown. Both texts go into one arg() call so
    // that a percent sign in the first is not taken for a placeholder of the second.
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(r.exitCode)
        .arg(r.out.mid(std::max<qsizetype>(0, r.out.size() - 12)).join(u'\n'), r.err.join(u'\n'));
}

} // namespace

// Lets the enum travel through the "then" column and QFETCH; the macro must stand outside any
// namespace.
Q_DECLARE_METATYPE(ScriptedDevice::Then)

class TestFaultsCli : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Path of the file to send, empty until initTestCase() has run; arguments() puts it last.
    QString hex;

    // 8 blocks of 64 bytes, awaiting answers unless told otherwise.
    QStringList arguments(quint16 port, bool crc16, int timeoutMs = 300) const
    {
        return {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(port),
                QStringLiteral("--protocol"), crc16 ? QStringLiteral("crc16") : QStringLiteral("bcc"),
                QStringLiteral("--wait-answer"), QStringLiteral("--timeout"), QString::number(timeoutMs),
                QStringLiteral("--delay"), QStringLiteral("5"), QStringLiteral("--block-size"),
                QStringLiteral("64"), hex};
    }

private slots:
    // QtTest runs this once before the tests, and skips them all if a check in it fails.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // 512 bytes at the block size of 64 used below make 8 blocks; change one and the rows that
        // break off mid-transfer may no longer do so.
        hex = writeHex(dir.filePath(QStringLiteral("fw.hex")), sampleImage(8 * 64));
        QVERIFY(!hex.isEmpty());
    }

    void gatewayFaults_data()
    {
        QTest::addColumn<bool>("crc16");
        QTest::addColumn<int>("accepted");
        QTest::addColumn<Then>("then");
        QTest::addColumn<int>("perTick");
        QTest::addColumn<QStringList>("lastLines");
        // The start frame is written three times, each copy meets silence, and then the sender
        // gives up.
        const QStringList silentStart{StartLine + Silence, StartLine + Silence, StartLine + Silence, Abort};
        // The start frame counts among the accepted ones: with 3, blocks 1 and 2 get through and
        // the fault strikes at block 3 of 8. With 0 it strikes at the start frame itself.
        QTest::newRow("BCC, gateway closes mid-transfer") << false << 3 << Then::GoAway << 0 << QStringList{Abort};
        QTest::newRow("CRC16, gateway closes mid-transfer") << true << 3 << Then::GoAway << 0 << QStringList{Abort};
        QTest::newRow("BCC, gateway resets mid-transfer") << false << 3 << Then::GoAway << -1 << QStringList{Abort};
        QTest::newRow("BCC, never answers") << false << 0 << Then::Silence << 0 << silentStart;
        QTest::newRow("CRC16, never answers") << true << 0 << Then::Silence << 0 << silentStart;
        QTest::newRow("BCC, noisy line") << false << 2 << Then::Garbage << 64 << QStringList{Abort};
        QTest::newRow("CRC16, garbage flood") << true << 2 << Then::Garbage << 16384 << QStringList{Abort};
    }
    void gatewayFaults()
    {
        QFETCH(bool, crc16);
        QFETCH(int, accepted);
        QFETCH(Then, then);
        QFETCH(int, perTick);
        QFETCH(QStringList, lastLines);
        const int timeoutMs = 300;
        ScriptedDevice device(crc16 ? FrameFormat::Crc16 : FrameFormat::Bcc, accepted, then);
        // 1500 ms of noise, so it outlasts several of the sender's time-outs instead of fitting
        // inside one.
        device.garbageMs = 5 * timeoutMs;
        device.garbagePerTick = perTick;
        // A negative amount of garbage marks the gateway that resets its client.
        GatewayServer gateway(device, perTick < 0 ? GatewayServer::Leaving::Reset : GatewayServer::Leaving::Close);
        QVERIFY(gateway.listening());

        const WatchedRun w = runWatched(arguments(gateway.port(), crc16, timeoutMs));
        const CliRun& r = w.run;
        QVERIFY2(!r.crashed && r.exitCode == 1, qPrintable(diagnostics(r)));
        // Checked before the tail is cut out, so that too short an output fails with the full
        // diagnostics.
        QVERIFY2(r.out.size() >= lastLines.size(), qPrintable(diagnostics(r)));
        QCOMPARE(r.out.mid(r.out.size() - lastLines.size()), lastLines);
        QVERIFY(!r.out.contains(Success));
        // Proves that the scripted fault really took place; a sender that failed for another
        // reason, such as no connection, would also end with exit status 1.
        QVERIFY(device.misbehaving());
        if (then == Then::Garbage) {
            qInfo("garbage sent: %lld bytes; the sender's peak memory: %lld kB", device.garbageSent(), w.peakKb);
            // It ends by the time-out once the noise has stopped, or earlier, when a BCC
            // device refused the same frame too often in a row (its answer line is left bare).
            QVERIFY2(endedBySilenceOrRefusals(r.out.at(r.out.size() - 2)), qPrintable(r.out.join('\n')));
            // AddressSanitizer adds much memory of its own, so the limit of 128 MB holds only for
            // plain builds.
            if (!ProcessMemory::underAddressSanitizer())
                QVERIFY2(w.peakKb < 128 * 1024, qPrintable(QString::number(w.peakKb)));
        }
    }

    void simulatedDeviceVanishesFromPseudoTerminal()
    {
        DevSim sim;
        QVERIFY(sim.start({QStringLiteral("--pty"), QStringLiteral("--link"), dir.filePath(QStringLiteral("ttyDEV")),
                           QStringLiteral("--answer-delay"), QStringLiteral("20")}));
        // Started by hand instead of through runCli(), because the simulator has to be stopped
        // while the sender is still running.
        test_support::ProgramProcess cli;
        QVERIFY(cli.start(QStringLiteral(VELUMET_CLI),
                          {QStringLiteral("--serial"), dir.filePath(QStringLiteral("ttyDEV")), QStringLiteral("--baud"),
                           QStringLiteral("115200"), QStringLiteral("--rts"), QStringLiteral("1"),
                           QStringLiteral("--wait-answer"), QStringLiteral("--timeout"), QStringLiteral("300"),
                           QStringLiteral("--delay"), QStringLiteral("5"), QStringLiteral("--block-size"),
                           QStringLiteral("64"), hex}));
        // The device goes away after block 3 has arrived.
        QVERIFY(sim.waitForLine(QStringLiteral("frame block number=3")));
        // Five of the eight blocks are still to come, so the sender cannot have finished already.
        sim.stop();
        const CliRun r = cli.wait();
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out.last(), Abort);
        QVERIFY(!r.out.contains(Success));
    }

    void timeoutZeroDelayMinusFive_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("waitAnswer");
        QTest::addColumn<int>("exitCode");
        // Without --wait-answer no answer is needed, so a time-out of 0 does not stop the transfer
        // from succeeding.
        QTest::newRow("paced") << QStringList() << false << 0;
        QTest::newRow("answers awaited, device silent") << QStringList{QStringLiteral("--answer"), QStringLiteral("none")}
                                                        << true << 1;
    }
    void timeoutZeroDelayMinusFive()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, waitAnswer);
        QFETCH(int, exitCode);
        DevSim sim;
        QVERIFY(sim.start(QStringList{QStringLiteral("--tcp"), QStringLiteral("0")} + simArguments));
        // The simulator was started with port 0, so the real port is known only now that it runs.
        QStringList args{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim.port()),
                         QStringLiteral("--timeout"), QStringLiteral("0"), QStringLiteral("--delay"),
                         QStringLiteral("-5"), QStringLiteral("--block-size"), QStringLiteral("64"), hex};
        if (waitAnswer)
            args.prepend(QStringLiteral("--wait-answer"));
        const CliRun r = runCli(args);
        QVERIFY2(!r.crashed && r.exitCode == exitCode, qPrintable(diagnostics(r)));
        if (exitCode == 0) {
            QCOMPARE(r.out.last(), Success);
        } else {
            // The same four lines as for a silent gateway at 300 ms: a time-out of 0 still gives
            // three attempts, neither an endless wait nor an endless retry.
            QCOMPARE(r.out.mid(r.out.size() - 4),
                     QStringList({StartLine + Silence, StartLine + Silence, StartLine + Silence, Abort}));
        }
    }
};

QTEST_MAIN(TestFaultsCli)
#include "tst_faults_cli.moc"
