// Names as an operator writes them: a link or a device named with "%1" or
// "%9" in it reads the same in every line, table, report and JUnit file;
// counts read as English ("1 device", "1 retry", "2 attempts"); -v stamps a
// frame's hex dump with the moment it was written, as velumet-cli -v does.

#include "FleetProcess.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace fleet_test;

namespace {

const QString DemoHex = QStringLiteral(VELUMET_TEST_DATA "/../../examples/demo.hex");

} // namespace

// The tests share one temporary folder and one manifest, site.toml, which initTestCase() writes
// before the others run. Two of them send that manifest through a dry run and a real run against a
// closed port; the third writes its own manifest for a simulated device and reuses the copied
// firmware.
class TestFleetNames : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void planNamesAsWritten();
    void runNamesAsWritten();
    void verboseDumpsAreStamped();

private:
    QTemporaryDir m_dir;
    // Stays 0 until initTestCase() has found a port; the expected texts are built from it.
    quint16 m_closedPort = 0;
};

void TestFleetNames::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::copy(DemoHex, m_dir.filePath(QStringLiteral("fw%1.hex"))));
    // A port that was free a moment ago: nothing listens there now.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    m_closedPort = probe.serverPort();
    probe.close();
    // The port goes in with replace(), not arg(): arg() fills the lowest numbered marker first and
    // would turn "bus %1" into "bus 40123". Here "%2" is the one marker replaced, so "%1" and "%9"
    // reach the manifest untouched.
    QVERIFY(writeText(m_dir.filePath(QStringLiteral("site.toml")),
                      QStringLiteral("[[link]]\nname = \"bus %1\"\ntcp = \"127.0.0.1:%2\"\n\n"
                                     "[[device]]\nname = \"p%9 %1\"\nlink = \"bus %1\"\npanel = 1\n"
                                     "firmware = \"fw%1.hex\"\nretries = 1\nwait_answer = true\ntimeout = 200\n")
                          .replace(QStringLiteral("%2"), QString::number(m_closedPort))));
}

void TestFleetNames::planNamesAsWritten()
{
    const FleetRunResult r = runFleet(m_dir.path(), {QStringLiteral("--dry-run"), QStringLiteral("site.toml")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out.value(0), QStringLiteral("Plan: 1 device on 1 link, 1 to send, 1 link at a time"));
    QCOMPARE(r.out.value(1), QStringLiteral("link bus %1 (tcp 127.0.0.1:%2)").replace(QStringLiteral("%2"), QString::number(m_closedPort)));
    // The delay is not set in the manifest, so 1000 ms is the program's default. The check stops
    // after "1 retry, " and the next one takes up the end of the line, which leaves the text
    // between them open.
    QVERIFY2(r.out.value(2).startsWith(QStringLiteral("  1. p%9 %1: bcc panel 1, answers awaited, timeout 200 ms, "
                                                      "delay 1000 ms, 1 retry, ")),
             qPrintable(r.out.value(2)));
    QVERIFY2(r.out.value(2).endsWith(QStringLiteral("fw%1.hex -> send")), qPrintable(r.out.value(2)));
    // Six blocks of 512 hold 3072 bytes; the last 8 of the 3080 need a seventh.
    QVERIFY2(r.out.join(u'\n').contains(QStringLiteral("fw%1.hex: 3080 bytes, 7 blocks of 512")),
             qPrintable(r.out.join(u'\n')));
}

void TestFleetNames::runNamesAsWritten()
{
    const FleetRunResult r = runFleet(m_dir.path(), {QStringLiteral("--junit"), QStringLiteral("junit.xml"),
                                                    QStringLiteral("site.toml")});
    QCOMPARE(r.exitCode, 1);
    const QString who = QStringLiteral("bus %1 p%9 %1: ");
    // arg() will do here, because the literal has a single marker and it is meant for the port.
    const QString refused = QStringLiteral("nothing is listening on 127.0.0.1:%1").arg(m_closedPort);
    QStringList events;
    for (const QString& line : r.out) {
        // Event lines start with a time in brackets. Cutting at the first "] " turns "[   0.120]
        // bus %1 p%9 %1: sending" into "bus %1 p%9 %1: sending", so the checks below do not depend
        // on the clock.
        if (line.startsWith(u'[') && line.contains(who))
            events << line.section(QStringLiteral("] "), 1);
    }
    // A link that cannot be opened is down for the run: no second attempt.
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0), who + QStringLiteral("sending, attempt 1 of 2"));
    QVERIFY2(events.at(1).startsWith(who + QStringLiteral("attempt 1 of 2 failed: ") + refused), qPrintable(events.at(1)));
    // The one attempt did not reach a device, so the device counts as not run and not as failed.
    QVERIFY(r.out.contains(QStringLiteral("1 device: 0 updated, 0 already up to date, 0 failed, 1 not run")));

    const QString junit = QString::fromUtf8(tools_test::readFile(m_dir.filePath(QStringLiteral("junit.xml"))));
    QVERIFY2(junit.contains(QStringLiteral("classname=\"velumet-fleet.bus %1\"")), qPrintable(junit));
    QVERIFY2(junit.contains(QStringLiteral("name=\"p%9 %1\"")), qPrintable(junit));
    QVERIFY2(junit.contains(QStringLiteral("message=\"not run: ") + refused), qPrintable(junit));
    QVERIFY2(junit.contains(QStringLiteral("link: bus %1 (tcp 127.0.0.1:")), qPrintable(junit));
    QVERIFY2(junit.contains(QStringLiteral("attempts: 1</system-out>")), qPrintable(junit));
}

void TestFleetNames::verboseDumpsAreStamped()
{
    tools_test::DevSim sim;
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("-q")}));
    // The text is joined with + so that the "%1" in the firmware's name is not taken for a marker.
    QVERIFY(writeText(m_dir.filePath(QStringLiteral("one.toml")),
                      QStringLiteral("[[link]]\nname = \"bus\"\ntcp = \"127.0.0.1:") + QString::number(sim.port())
                          + QStringLiteral("\"\n\n[[device]]\nname = \"p1\"\nlink = \"bus\"\npanel = 1\n"
                                           "firmware = \"fw%1.hex\"\nwait_answer = true\ntimeout = 2000\ndelay = 1\n")));
    const FleetRunResult r = runFleet(m_dir.path(), {QStringLiteral("-v"), QStringLiteral("--state"),
                                                    QStringLiteral("one.state.json"), QStringLiteral("one.toml")});
    QCOMPARE(r.exitCode, 0);
    // "[   0.120] bus p1 | [   0.118] > 18 bytes", then the rows of the dump.
    const QRegularExpression written(QStringLiteral("^\\[ *(\\d+\\.\\d{3})\\] bus p1 \\| \\[ *(\\d+\\.\\d{3})\\] > \\d+ bytes$"));
    // It has no capture groups because its lines are just counted. The anchors and the singular "1
    // byte" keep out longer answers and the rows of a dump.
    const QRegularExpression read(QStringLiteral("^\\[ *\\d+\\.\\d{3}\\] bus p1 \\| \\[ *\\d+\\.\\d{3}\\] < 1 byte$"));
    int frames = 0, answers = 0;
    for (const QString& line : r.out) {
        const QRegularExpressionMatch m = written.match(line);
        if (m.hasMatch()) {
            ++frames;
            // The second capture is the frame's own stamp, the first that of the printed line. A
            // frame may be printed in the millisecond it was written or later, as with 0.118 and
            // 0.120, but not before.
            QVERIFY2(m.captured(2).toDouble() <= m.captured(1).toDouble(), qPrintable(line));
        }
        answers += read.match(line).hasMatch() ? 1 : 0;
    }
    QCOMPARE(frames, 8);    // the start frame and 7 blocks
    QCOMPARE(answers, 8);   // an ACK for each
}

// Processes and sockets need a QCoreApplication, but no display. The .moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFleetNames)
#include "tst_fleet_names.moc"
