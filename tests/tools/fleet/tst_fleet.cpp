// A whole site as a technician updates it: two simulated gateways
// (velumet-devsim buses of three panels each) and velumet-fleet, both as
// built programs. What each device received is compared with the image the
// fleet prepared; the state file, the JSON report and JUnit must tell the
// same story, across repeated runs, --resend, --force, SIGKILL and SIGTERM.

#include "FleetProcess.h"
#include "../../support/TerminalCapture.h"

#include "image/PreparedFirmware.h"
#include "tools/fleet/FleetState.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <csignal>

using namespace fleet_test;
using tools_test::DevSim;

namespace {

// One testcase element of a JUnit file, flattened: the child element that marks a bad or skipped
// result is folded into outcome and message. A passed case has no such child, so its message stays
// empty.
struct JUnitCase {
    QString name;
    QString outcome;   // "passed", "failure", "error", "skipped"
    QString message;   // the outcome's
};

// Streams through the file and relies on document order: a testcase start element opens an entry
// as "passed", and a failure, error or skipped element that follows changes the latest entry. Such
// an element before the first testcase is ignored.
QVector<JUnitCase> junitCases(const QString& path)
{
    QVector<JUnitCase> cases;
    QXmlStreamReader xml(tools_test::readFile(path));
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("testcase"))
            cases.push_back({xml.attributes().value(QLatin1String("name")).toString(), QStringLiteral("passed")});
        else if (!cases.isEmpty()
                 && (xml.name() == QLatin1String("failure") || xml.name() == QLatin1String("error")
                     || xml.name() == QLatin1String("skipped"))) {
            // The element's own name becomes the outcome, so <skipped message="up to date"/> gives
            // "skipped" with "up to date". If a case had several such elements, the last would
            // win.
            cases.last().outcome = xml.name().toString();
            cases.last().message = xml.attributes().value(QLatin1String("message")).toString();
        }
    }
    // Malformed or truncated XML, empty data included, gives an empty list instead of the cases
    // read so far, so a check on the number of cases fails rather than passing on half a file.
    return xml.hasError() ? QVector<JUnitCase>{} : cases;
}

// Device name -> its entry in a report.
QHash<QString, QJsonObject> reportDevices(const QJsonObject& report)
{
    // Keyed by name, so an entry with a repeated name replaces the earlier one. A size of 6
    // therefore shows six different device names, not just six entries.
    QHash<QString, QJsonObject> devices;
    for (const QJsonValue& v : report.value(QStringLiteral("devices")).toArray())
        devices.insert(v.toObject().value(QStringLiteral("name")).toString(), v.toObject());
    return devices;
}

} // namespace

// Qt Test runs the private slots on a single object, with init() before and cleanup() after each
// test function and each data row. A test normally calls startBuses(), then writeManifest(), then
// runs the fleet: the manifest needs the ports the buses got. Slots ending in _data supply the
// rows of the test of the same name.
class TestFleet : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dryRunSendsNothing();
    void wholeSiteThenAgainThenResend();
    void killedMidwayThenFinished();
    void interruptedBySigterm();
    void refusedBeforeAnyLink_data();
    void refusedBeforeAnyLink();
    void reportIntoAFifo();
    void integrityFindingsRefuseUnlessForced();
    void demoScriptSecondRunSendsOnlyToTheFailedPanel();
    void liveViewOnlyWhereTheTerminalRedraws_data();
    void liveViewOnlyWhereTheTerminalRedraws();

private:
    // Two buses of panels 1-3; `failing` on bus b never answers (0: none).
    void startBuses(int failing, const QStringList& extra = {});
    // Writes site.toml with both links and six devices, a1 to b3, and remembers the block size for
    // expectedImage().
    void writeManifest(int blockSize, int timeoutMs, int retries);
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QByteArray expectedImage() const;
    // Counts the connection lines a simulator has printed since it started. The count grows over
    // several fleet runs, so a test that runs the fleet more than once compares it with a value
    // taken before the run.
    int connectionsSeen(const DevSim& sim) const { return int(sim.linesStartingWith(QStringLiteral("sender connected")).size()); }

    // Holds everything a test reads or writes: firmware, manifest, state, reports and the images
    // the simulators store. Declared before the buses, so it is also destroyed after them.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DevSim> m_busA;
    std::unique_ptr<DevSim> m_busB;
    // The block size of the last manifest written. It is not reset between tests, so
    // expectedImage() has to come after writeManifest() in the same test.
    int m_blockSize = 256;
};

void TestFleet::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // 3000 bytes fill no whole number of blocks at either size used here: 256 gives 11 full blocks
    // and 184 bytes, 128 gives 23 full blocks and 56 bytes. The last block is thus a filled-up one
    // in both cases, and both come to 3072 bytes as sent.
    QVERIFY(!tools_test::writeHex(path(QStringLiteral("painel.hex")), tools_test::sampleImage(3000)).isEmpty());
}

void TestFleet::cleanup()
{
    // The simulators go first, because their --out files lie in the folder that is removed last.
    m_busA.reset();
    m_busB.reset();
    m_dir.reset();
}

void TestFleet::startBuses(int failing, const QStringList& extra)
{
    m_busA = std::make_unique<DevSim>();
    m_busB = std::make_unique<DevSim>();
    // Port 0 lets the system pick a free port, so test programs running side by side do not
    // collide. The port chosen is read back with port() and ends up in the manifest. {address}
    // keeps the panels' images apart, as in a-1.bin to a-3.bin.
    QVERIFY(m_busA->start(QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--panel"),
                                      QStringLiteral("1-3"), QStringLiteral("--out"), path(QStringLiteral("a-{address}.bin"))}
                          + extra));
    QStringList b{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--panel"), QStringLiteral("1-3"),
                  QStringLiteral("--out"), path(QStringLiteral("b-{address}.bin"))};
    // Only bus b can have a silent panel: startBuses(3) adds "--fail 3" here, which makes b3 the
    // failing device, while a3 on the other bus answers.
    if (failing)
        b << QStringLiteral("--fail") << QString::number(failing);
    QVERIFY(m_busB->start(b + extra));
    // A port of 0 would mean that a bus has no address to put into the manifest.
    QVERIFY(m_busA->port() != 0 && m_busB->port() != 0);
}

void TestFleet::writeManifest(int blockSize, int timeoutMs, int retries)
{
    // Kept so that expectedImage() cuts the firmware exactly as the fleet will when it reads this
    // manifest.
    m_blockSize = blockSize;
    // retries counts the tries after the first one: retries = 1 allows two attempts, retries = 0 a
    // single one.
    QString text = QStringLiteral("[defaults]\nfirmware = \"painel.hex\"\nprotocol = \"bcc\"\nwait_answer = true\n"
                                  "timeout = %1\ndelay = 1\nblock_size = %2\nretries = %3\n\n")
                       .arg(timeoutMs).arg(blockSize).arg(retries);
    // Port 1 is a placeholder for a manifest written before the buses are started; it keeps the
    // text well formed.
    text += QStringLiteral("[[link]]\nname = \"gw-a\"\ntcp = \"127.0.0.1:%1\"\n\n").arg(m_busA ? m_busA->port() : 1);
    text += QStringLiteral("[[link]]\nname = \"gw-b\"\ntcp = \":%1\"\n\n").arg(m_busB ? m_busB->port() : 1);
    for (const QString& bus : {QStringLiteral("a"), QStringLiteral("b")}) {
        // Each arg() call replaces its placeholder wherever it stands: with "b" and 3 the entry
        // gets the name b3, the link gw-b and the panel 3. The tests rely on these names and on a
        // file such as b-3.bin belonging to device b3.
        for (int panel = 1; panel <= 3; ++panel)
            text += QStringLiteral("[[device]]\nname = \"%1%2\"\nlink = \"gw-%1\"\npanel = %2\n\n").arg(bus).arg(panel);
    }
    QVERIFY(writeText(path(QStringLiteral("site.toml")), text));
}

// Joins the prepared blocks into the bytes a simulator should have stored. Entry 0 of blocks() is
// left out because it is not part of the stored image; at a block size of 256, entries 1 to 12
// make 3072 bytes out of the 3000 in the firmware.
QByteArray TestFleet::expectedImage() const
{
    // The image as the fleet prepares it: blocks as sent, the last one filled up.
    const PreparedFirmware f = PrepareFirmware(path(QStringLiteral("painel.hex")), m_blockSize, [](const QString&) {});
    QByteArray all;
    const QVector<QByteArray> blocks = f.blocks();
    for (int i = 1; i < blocks.size(); ++i)
        all += blocks.at(i);
    return all;
}

// Buses are running although nothing should reach them: only a listening simulator can show that
// no connection was made.
void TestFleet::dryRunSendsNothing()
{
    startBuses(0);
    writeManifest(256, 400, 1);
    const FleetRunResult r = runFleet(m_dir->path(), {QStringLiteral("--dry-run"), QStringLiteral("--report"),
                                                      QStringLiteral("plan.json"), QStringLiteral("site.toml")});
    QCOMPARE(r.exitCode, 0);
    const QString out = r.out.join(u'\n');
    // Prepared here again for its own hash. imageSha256 and the hash of the blocks as sent are
    // separate values in the output, and both are checked.
    const PreparedFirmware f = PrepareFirmware(path(QStringLiteral("painel.hex")), 256, [](const QString&) {});
    // The image as a device holds it: the blocks as sent, the last one filled up.
    const QString sentSha = QString::fromLatin1(QCryptographicHash::hash(expectedImage(), QCryptographicHash::Sha256).toHex());
    QVERIFY2(out.contains(QStringLiteral("as sent (3072 bytes) SHA-256 ") + sentSha), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("link gw-a (tcp 127.0.0.1:%1)").arg(m_busA->port())), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("link gw-b (tcp 127.0.0.1:%1)").arg(m_busB->port())));
    QVERIFY(out.contains(QStringLiteral("3000 bytes, 12 blocks of 256")));
    QVERIFY(out.contains(QString::fromLatin1(f.imageSha256.toHex())));
    // One "-> send" for each device: there is no state file yet, so none of the six counts as up
    // to date.
    QCOMPARE(out.count(QStringLiteral("-> send")), 6);
    // The report holds the plan.
    const QJsonObject plan = readJson(path(QStringLiteral("plan.json")));
    // The run as a whole is "dry-run", while each device in it is "not-run".
    QCOMPARE(plan.value(QStringLiteral("result")).toString(), QStringLiteral("dry-run"));
    QCOMPARE(plan.value(QStringLiteral("images")).toArray().at(0).toObject().value(QStringLiteral("sent_sha256")).toString(), sentSha);
    const auto devices = reportDevices(plan);
    QCOMPARE(devices.size(), 6);
    for (const QJsonObject& d : devices)
        QCOMPARE(d.value(QStringLiteral("result")).toString(), QStringLiteral("not-run"));
    // Simulator output arrives through the event loop. The short wait gives a stray connection
    // time to be logged; counting at once could miss it.
    QTest::qWait(100);
    QCOMPARE(connectionsSeen(*m_busA) + connectionsSeen(*m_busB), 0);
    // A plan must leave no state behind, or the next real run could take devices for handled.
    QVERIFY(!QFile::exists(path(QStringLiteral("site.state.json"))));
}

// Four runs on one folder, where each depends on the state left by the one before: a first run, a
// repeat, one with --force and one with --resend. The buses stay up throughout.
void TestFleet::wholeSiteThenAgainThenResend()
{
    startBuses(3);
    // The short timeout keeps the waits for the silent b3 brief; the one retry gives it two
    // attempts in each run.
    writeManifest(256, 150, 1);
    const QByteArray image = expectedImage();
    // The reports carry the hash of the firmware image itself, not of the filled-up blocks, so it
    // is computed from image and not from expectedImage().
    const QString imageSha = QString::fromLatin1(QCryptographicHash::hash(
        PrepareFirmware(path(QStringLiteral("painel.hex")), 256, [](const QString&) {}).image,
        QCryptographicHash::Sha256).toHex());
    const QStringList args{QStringLiteral("--report"), QStringLiteral("report.json"), QStringLiteral("--junit"),
                           QStringLiteral("junit.xml"), QStringLiteral("site.toml")};

    // First run: six tried, five updated, b3 failed after its retry.
    FleetRunResult r = runFleet(m_dir->path(), args);
    // One failed device is enough for exit status 1, even with the other five updated.
    QCOMPARE(r.exitCode, 1);
    // r.out is a list of lines and contains() compares whole elements, so this text has to be a
    // complete line of the output.
    QVERIFY2(r.out.contains(QStringLiteral("6 devices: 5 updated, 0 already up to date, 1 failed")),
             qPrintable(r.out.join(u'\n')));
    for (const QString& bus : {QStringLiteral("a"), QStringLiteral("b")}) {
        for (int panel = 1; panel <= 3; ++panel) {
            const QString file = path(QStringLiteral("%1-%2.bin").arg(bus).arg(panel));
            if (bus == QLatin1String("b") && panel == 3) {
                // b3 acknowledged nothing, so its simulator must not have written an image file at
                // all.
                QVERIFY(!QFile::exists(file));
                continue;
            }
            QCOMPARE(tools_test::readFile(file), image);
        }
    }
    QJsonObject report = readJson(path(QStringLiteral("report.json")));
    QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    QCOMPARE(report.value(QStringLiteral("exit_status")).toInt(), 1);
    QHash<QString, QJsonObject> devices = reportDevices(report);
    QCOMPARE(devices.size(), 6);
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const bool failed = it.key() == QLatin1String("b3");
        QCOMPARE(it->value(QStringLiteral("result")).toString(), failed ? QStringLiteral("failed") : QStringLiteral("updated"));
        // b3 used its first attempt and the one retry; the others succeeded at once.
        QCOMPARE(it->value(QStringLiteral("attempts")).toInt(), failed ? 2 : 1);
        QCOMPARE(it->value(QStringLiteral("confirmed")).toBool(), !failed);
        QCOMPARE(it->value(QStringLiteral("image_sha256")).toString(), imageSha);
        const QJsonObject transfer = it->value(QStringLiteral("transfer")).toObject();
        QCOMPARE(transfer.value(QStringLiteral("result")).toString(),
                 failed ? QStringLiteral("aborted") : QStringLiteral("success"));
        // 12 is the 3000 bytes in blocks of 256, rounded up. b3 fails at the start frame, before
        // any block, and so stays at 0.
        QCOMPARE(transfer.value(QStringLiteral("blocks_acknowledged")).toInt(), failed ? 0 : 12);
    }
    QVERIFY2(devices.value(QStringLiteral("b3")).value(QStringLiteral("reason")).toString().startsWith(
                 QStringLiteral("no answer from the device at the start frame")),
             qPrintable(devices.value(QStringLiteral("b3")).value(QStringLiteral("reason")).toString()));
    const QJsonObject summary = report.value(QStringLiteral("summary")).toObject();
    QCOMPARE(summary.value(QStringLiteral("updated")).toInt(), 5);
    QCOMPARE(summary.value(QStringLiteral("failed")).toInt(), 1);

    // JUnit lists the same devices with the same outcomes.
    const QVector<JUnitCase> cases = junitCases(path(QStringLiteral("junit.xml")));
    // Checked before the loop, since an unreadable JUnit file gives an empty list and a loop over
    // that would check nothing.
    QCOMPARE(cases.size(), 6);
    for (const JUnitCase& c : cases) {
        QVERIFY(devices.contains(c.name));
        QCOMPARE(c.outcome, c.name == QLatin1String("b3") ? QStringLiteral("failure") : QStringLiteral("passed"));
    }

    // The state holds each device's outcome and the image it received.
    QJsonObject state = readJson(path(QStringLiteral("site.state.json"))).value(QStringLiteral("devices")).toObject();
    QCOMPARE(state.size(), 6);
    for (auto it = state.begin(); it != state.end(); ++it) {
        QCOMPARE(it->toObject().value(QStringLiteral("result")).toString(),
                 it.key() == QLatin1String("b3") ? QStringLiteral("failed") : QStringLiteral("updated"));
        // Holds for b3 as well, although it failed: the hash alone does not show that a device has
        // the image, so result has to be read along with it.
        QCOMPARE(it->toObject().value(QStringLiteral("image_sha256")).toString(), imageSha);
    }

    // Second run: only b3 is tried.
    const int seenA = connectionsSeen(*m_busA);
    const int seenB = connectionsSeen(*m_busB);
    r = runFleet(m_dir->path(), args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains(QStringLiteral("6 devices: 0 updated, 5 already up to date, 1 failed")),
             qPrintable(r.out.join(u'\n')));
    QCOMPARE(connectionsSeen(*m_busA), seenA);
    // b3's two attempts each open a connection of their own, hence + 2. The fleet may exit before
    // the simulator's last line has been read, so this waits for the count instead of comparing at
    // once.
    QVERIFY(QTest::qWaitFor([&] { return connectionsSeen(*m_busB) == seenB + 2; }, ProcessLimitMs));
    devices = reportDevices(readJson(path(QStringLiteral("report.json"))));
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const bool failed = it.key() == QLatin1String("b3");
        QCOMPARE(it->value(QStringLiteral("result")).toString(),
                 failed ? QStringLiteral("failed") : QStringLiteral("up-to-date"));
        // A device that is up to date is not contacted, so it has 0 attempts; b3 again uses both
        // of its own.
        QCOMPARE(it->value(QStringLiteral("attempts")).toInt(), failed ? 2 : 0);
    }
    for (const JUnitCase& c : junitCases(path(QStringLiteral("junit.xml"))))
        QCOMPARE(c.outcome, c.name == QLatin1String("b3") ? QStringLiteral("failure") : QStringLiteral("skipped"));

    // --force is about firmware, not devices: it sends nothing more.
    r = runFleet(m_dir->path(), QStringList{QStringLiteral("--force")} + args);
    QVERIFY2(r.out.contains(QStringLiteral("6 devices: 0 updated, 5 already up to date, 1 failed")),
             qPrintable(r.out.join(u'\n')));

    // --resend: all six are sent again.
    for (const QString& f : QDir(m_dir->path()).entryList({QStringLiteral("?-?.bin")}))
        QVERIFY(QFile::remove(path(f)));
    r = runFleet(m_dir->path(), QStringList{QStringLiteral("--resend")} + args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains(QStringLiteral("6 devices: 5 updated, 0 already up to date, 1 failed")),
             qPrintable(r.out.join(u'\n')));
    // Five, not six: b3 still fails and leaves no file.
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("?-?.bin")}).size(), 5);
    for (const QString& f : QDir(m_dir->path()).entryList({QStringLiteral("?-?.bin")}))
        QCOMPARE(tools_test::readFile(path(f)), image);
}

// A kill the program cannot catch must leave a state from which the next run carries on, sending
// again what was cut off and skipping what was done.
void TestFleet::killedMidwayThenFinished()
{
    // Slow answers, so that the run is still busy when the first device is done.
    startBuses(0, {QStringLiteral("--answer-delay"), QStringLiteral("40")});
    // Blocks of 128 make 24 blocks instead of 12, each with a delayed answer, which widens the
    // window for the kill. The timeout is long enough that the delay does not count as a missing
    // answer.
    writeManifest(128, 2000, 0);
    const QByteArray image = expectedImage();
    {
        FleetProcess fleet(m_dir->path());
        // With one job the links are worked one after the other, gw-a first, so b1 cannot have
        // begun when a2 is being sent.
        fleet.start({QStringLiteral("--jobs"), QStringLiteral("1"), QStringLiteral("site.toml")});
        // Both lines are awaited, in this order, before the signal: the first shows that a1 is
        // done, the second that a2 has begun.
        QVERIFY(fleet.waitForOutput(QStringLiteral("gw-a a1: updated")));
        QVERIFY(fleet.waitForOutput(QStringLiteral("gw-a a2: sending")));
        ::kill(pid_t(fleet.process().processId()), SIGKILL);
        const FleetRunResult r = fleet.wait();
        // QProcess reports a process ended by a signal as crashed, which shows that the run did
        // not simply finish before the kill.
        QVERIFY(r.crashed);
    }
    // The state the kill left reads back whole: a1 updated, a2 cut off while sending.
    QJsonObject state = stateAsRead(path(QStringLiteral("site.state.json")));
    QCOMPARE(state.value(QStringLiteral("a1")).toObject().value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    // "sending" is already in the file while the transfer runs. Without that entry a kill would
    // leave no trace that a2 may hold part of an image.
    QCOMPARE(state.value(QStringLiteral("a2")).toObject().value(QStringLiteral("result")).toString(), QStringLiteral("sending"));
    QVERIFY(!state.contains(QStringLiteral("b1")));

    const FleetRunResult r = runFleet(m_dir->path(), {QStringLiteral("--report"), QStringLiteral("report.json"),
                                                      QStringLiteral("site.toml")});
    QCOMPARE(r.exitCode, 0);
    // Only a1 counts as up to date; a2, left at "sending", is sent again together with a3 and b1
    // to b3, which makes five.
    QVERIFY2(r.out.contains(QStringLiteral("6 devices: 5 updated, 1 already up to date, 0 failed")),
             qPrintable(r.out.join(u'\n')));
    const auto devices = reportDevices(readJson(path(QStringLiteral("report.json"))));
    QCOMPARE(devices.value(QStringLiteral("a1")).value(QStringLiteral("result")).toString(), QStringLiteral("up-to-date"));
    QCOMPARE(devices.value(QStringLiteral("a2")).value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    state = readJson(path(QStringLiteral("site.state.json"))).value(QStringLiteral("devices")).toObject();
    QCOMPARE(state.size(), 6);
    // a1 is "updated" here but "up-to-date" in the report: the state keeps how the device was last
    // updated, the report what this run did with it.
    for (auto it = state.begin(); it != state.end(); ++it)
        QCOMPARE(it->toObject().value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    for (const QString& bus : {QStringLiteral("a"), QStringLiteral("b")}) {
        for (int panel = 1; panel <= 3; ++panel)
            QCOMPARE(tools_test::readFile(path(QStringLiteral("%1-%2.bin").arg(bus).arg(panel))), image);
    }
}

// Unlike a kill, SIGTERM lets the fleet wind down: it must still write the report, the JUnit file
// and the state, and the three must agree on the device that was cut off.
void TestFleet::interruptedBySigterm()
{
    startBuses(0, {QStringLiteral("--answer-delay"), QStringLiteral("40")});
    writeManifest(128, 2000, 0);
    FleetProcess fleet(m_dir->path());
    fleet.start({QStringLiteral("--jobs"), QStringLiteral("1"), QStringLiteral("--report"), QStringLiteral("report.json"),
                 QStringLiteral("--junit"), QStringLiteral("junit.xml"), QStringLiteral("site.toml")});
    QVERIFY(fleet.waitForOutput(QStringLiteral("gw-a a1: updated")));
    QVERIFY(fleet.waitForOutput(QStringLiteral("gw-a a2: sending")));
    // On Unix terminate() sends SIGTERM, which the program can handle.
    fleet.process().terminate();
    const FleetRunResult r = fleet.wait();
    QVERIFY(!r.crashed);
    // 143 is 128 + 15, the usual shell status for SIGTERM. The program returns it itself, so the
    // exit is a normal one and crashed is false.
    QCOMPARE(r.exitCode, 143);
    QVERIFY2(r.err.join(u'\n').contains(QStringLiteral("stopping on SIGTERM")), qPrintable(r.err.join(u'\n')));

    const QJsonObject report = readJson(path(QStringLiteral("report.json")));
    QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("interrupted"));
    QCOMPARE(report.value(QStringLiteral("exit_status")).toInt(), 143);
    const auto devices = reportDevices(report);
    QCOMPARE(devices.value(QStringLiteral("a1")).value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    // Cut off while opening, at the start frame or at a block, depending on
    // when the signal came; from the first block on, the device holds part
    // of an image.
    const QString cut = devices.value(QStringLiteral("a2")).value(QStringLiteral("result")).toString();
    QVERIFY2(cut == QLatin1String("interrupted") || cut == QLatin1String("incomplete-image"), qPrintable(cut));
    // ("interrupted while opening the link", "interrupted at the start frame", "interrupted at block 3 of 24")
    QVERIFY2(devices.value(QStringLiteral("a2")).value(QStringLiteral("reason")).toString().startsWith(
                 QStringLiteral("interrupted ")),
             qPrintable(devices.value(QStringLiteral("a2")).value(QStringLiteral("reason")).toString()));
    QCOMPARE(devices.value(QStringLiteral("b1")).value(QStringLiteral("result")).toString(), QStringLiteral("not-run"));
    const QJsonObject state = readJson(path(QStringLiteral("site.state.json"))).value(QStringLiteral("devices")).toObject();
    // Whichever of the two results the timing gave, the state must record the same one as the
    // report.
    QCOMPARE(state.value(QStringLiteral("a2")).toObject().value(QStringLiteral("result")).toString(), cut);
    // Six cases in all. a1 passes and the four devices not reached are errors; a2 makes either 5
    // errors and 0 failures, or 4 errors and 1 failure.
    int errors = 0, failures = 0;
    for (const JUnitCase& c : junitCases(path(QStringLiteral("junit.xml")))) {
        errors += c.outcome == QLatin1String("error") ? 1 : 0;
        failures += c.outcome == QLatin1String("failure") ? 1 : 0;
    }
    // a3 and b1-b3 never reached; a2 interrupted, or a failure once it holds part of an image.
    QCOMPARE(errors, cut == QLatin1String("interrupted") ? 5 : 4);
    QCOMPARE(failures, cut == QLatin1String("interrupted") ? 0 : 1);
}

// Each row is a mistake the fleet must notice before it opens a link. message is a part of what
// standard error must contain.
void TestFleet::refusedBeforeAnyLink_data()
{
    QTest::addColumn<QStringList>("args");
    // "locked" is not file content but a marker: the test then takes the lock on the state file
    // and writes nothing into it.
    QTest::addColumn<QString>("stateText");   // written first when not empty
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown name in --only") << QStringList{QStringLiteral("--only"), QStringLiteral("a1,z9")} << QString()
                                            << QStringLiteral("--only names no device of site.toml: z9 (devices: a1, a2, a3, b1, b2, b3)");
    // JSON that breaks off in the middle. The run must refuse it rather than start from an empty
    // state, which would send to every device again and overwrite the file.
    QTest::newRow("state file that is not one") << QStringList{} << QStringLiteral("{\"devices\": [")
                                                 << QStringLiteral("is not a state file of velumet-fleet");
    QTest::newRow("report into a missing folder") << QStringList{QStringLiteral("--report"), QStringLiteral("gone/r.json")}
                                                  << QString() << QStringLiteral("gone");
    QTest::newRow("bad --jobs") << QStringList{QStringLiteral("--jobs"), QStringLiteral("0")} << QString()
                                << QStringLiteral("bad value for --jobs: 0 is out of range 1 to 1024");
    // A valid state without devices, so that in the rows using it the refusal comes from the file
    // names given and not from the state. It also gives the test content to find unchanged
    // afterwards.
    const QString state = QStringLiteral("{\"devices\": {}}\n");
    QTest::newRow("report over the state file")
        << QStringList{QStringLiteral("--report"), QStringLiteral("site.state.json")} << state
        << QStringLiteral("--state and --report name the same file site.state.json — give each its own file");
    // Written with "./" to show that paths are matched by the file they name and not by their
    // spelling. The message repeats the path as it was given.
    QTest::newRow("report over the state file, in a dry run")
        << QStringList{QStringLiteral("--dry-run"), QStringLiteral("--report"), QStringLiteral("./site.state.json")} << state
        << QStringLiteral("--report names the state file ./site.state.json, which it would overwrite");
    QTest::newRow("report over the manifest") << QStringList{QStringLiteral("--report"), QStringLiteral("site.toml")} << state
                                              << QStringLiteral("--report names the manifest site.toml, which it would overwrite");
    QTest::newRow("junit over the firmware")
        << QStringList{QStringLiteral("--junit"), QStringLiteral("painel.hex")} << state
        << QStringLiteral("--junit names the firmware file painel.hex, which it would overwrite");
    QTest::newRow("report and junit in one file")
        << QStringList{QStringLiteral("--report"), QStringLiteral("out.xml"), QStringLiteral("--junit"), QStringLiteral("out.xml")}
        << state << QStringLiteral("--report and --junit name the same file out.xml");
    QTest::newRow("state in another run's hands") << QStringList{} << QStringLiteral("locked")
                                                  << QStringLiteral("is in use by another run");
}

// Runs the fleet with each row's arguments and checks three things: it refuses with the right
// message, it contacts no device, and it leaves the state, manifest and firmware as they were.
void TestFleet::refusedBeforeAnyLink()
{
    QFETCH(QStringList, args);
    QFETCH(QString, stateText);
    QFETCH(QString, message);
    startBuses(0);
    writeManifest(256, 400, 1);
    // Both inputs are kept as they were, since some rows name them as output files.
    const QByteArray manifest = tools_test::readFile(path(QStringLiteral("site.toml")));
    const QByteArray hex = tools_test::readFile(path(QStringLiteral("painel.hex")));
    // A lock as another run, alive, holds it: this test's own process.
    std::unique_ptr<FleetState> held;
    // held is declared outside this block so that the lock object outlives the fleet's run.
    // Clearing the marker keeps "locked" from being written as a state file and from being
    // compared below.
    if (stateText == QLatin1String("locked")) {
        held = std::make_unique<FleetState>(path(QStringLiteral("site.state.json")));
        QString reason;
        QVERIFY(held->lock(&reason));
        stateText.clear();
    }
    if (!stateText.isEmpty())
        QVERIFY(writeText(path(QStringLiteral("site.state.json")), stateText));
    const FleetRunResult r = runFleet(m_dir->path(), args + QStringList{QStringLiteral("site.toml")});
    // Status 2 means the run was refused, as opposed to 1, where devices were tried and one
    // failed.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.join(u'\n').contains(message), qPrintable(r.err.join(u'\n')));
    QTest::qWait(100);
    QCOMPARE(connectionsSeen(*m_busA) + connectionsSeen(*m_busB), 0);
    // Loses nothing.
    if (!stateText.isEmpty())
        QCOMPARE(QString::fromUtf8(tools_test::readFile(path(QStringLiteral("site.state.json")))), stateText);
    QCOMPARE(tools_test::readFile(path(QStringLiteral("site.toml"))), manifest);
    QCOMPARE(tools_test::readFile(path(QStringLiteral("painel.hex"))), hex);
}

// A report is often best written to a new file that then replaces the old one, but with a pipe
// that would cut off the reader, so the fleet must write into the pipe itself.
void TestFleet::reportIntoAFifo()
{
    // A reader on the other end of a named pipe, as `--report >(jq .)` gives one.
    const QString fifo = path(QStringLiteral("report.fifo"));
    QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {fifo}), 0);
    QProcess reader;
    reader.setStandardOutputFile(path(QStringLiteral("read.json")));
    // Started before the fleet, because opening a named pipe for writing normally blocks until a
    // reader opens it too. cat copies what comes through into read.json.
    reader.start(QStringLiteral("cat"), {fifo});
    QVERIFY(reader.waitForStarted());
    startBuses(0);
    writeManifest(256, 400, 0);
    const FleetRunResult r = runFleet(m_dir->path(), {QStringLiteral("--report"), fifo, QStringLiteral("site.toml")});
    QCOMPARE(r.exitCode, 0);
    // cat ends once the writer closes the pipe. The state is looked at first because
    // waitForFinished() returns false for a process that has already ended.
    const bool read = reader.state() == QProcess::NotRunning || reader.waitForFinished(ProcessLimitMs);
    if (!read)
        reader.kill();
    QVERIFY(read);
    // isFile() is true only for a regular file, so it stays false as long as the path is still the
    // pipe.
    QVERIFY2(!QFileInfo(fifo).isFile(), "the pipe was replaced by a file");
    QCOMPARE(readJson(path(QStringLiteral("read.json"))).value(QStringLiteral("result")).toString(), QStringLiteral("success"));
}

void TestFleet::integrityFindingsRefuseUnlessForced()
{
    // A half-copied file: the end-of-file record is missing.
    QByteArray hex = tools_test::readFile(path(QStringLiteral("painel.hex")));
    // Cuts off the last line, the end-of-file record. chop(2) first removes the final line ending;
    // without it lastIndexOf() would find that one and nothing would be cut. From
    // "...\n:00000001FF\n" the text up to and including the first "\n" remains.
    hex.chop(2);
    hex.truncate(hex.lastIndexOf('\n') + 1);
    QFile f(path(QStringLiteral("painel.hex")));
    // The size is compared so that a short write cannot pass for the damaged file intended here,
    // and the file is closed before the fleet reads it.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(hex) == hex.size());
    f.close();
    startBuses(0);
    writeManifest(256, 400, 0);

    FleetRunResult r = runFleet(m_dir->path(), {QStringLiteral("--report"), QStringLiteral("report.json"),
                                                QStringLiteral("site.toml")});
    QCOMPARE(r.exitCode, 2);
    const QString err = r.err.join(u'\n');
    QVERIFY2(err.contains(QStringLiteral("painel.hex: line ")) && err.contains(QStringLiteral("no end-of-file record")),
             qPrintable(err));
    QVERIFY(err.contains(QStringLiteral("nothing was sent (--force sends it anyway)")));
    QTest::qWait(100);
    QCOMPARE(connectionsSeen(*m_busA) + connectionsSeen(*m_busB), 0);
    // A refused run still writes its report, with the finding listed under the image, so a script
    // can tell the reason without reading standard error.
    const QJsonObject report = readJson(path(QStringLiteral("report.json")));
    QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("refused-image"));
    QCOMPARE(report.value(QStringLiteral("images")).toArray().at(0).toObject().value(QStringLiteral("findings"))
                 .toArray().at(0).toObject().value(QStringLiteral("kind")).toString(),
             QStringLiteral("no-end-of-file"));

    // --resend is about devices, not firmware: still refused.
    r = runFleet(m_dir->path(), {QStringLiteral("--resend"), QStringLiteral("site.toml")});
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.err.join(u'\n').contains(QStringLiteral("nothing was sent (--force sends it anyway)")));
    QTest::qWait(100);
    QCOMPARE(connectionsSeen(*m_busA) + connectionsSeen(*m_busB), 0);

    // --force sends it anyway, and says so.
    r = runFleet(m_dir->path(), {QStringLiteral("--force"), QStringLiteral("site.toml")});
    // With --force the finding becomes a warning and no longer affects the exit status: all six
    // devices are updated, so it is 0.
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.join(u'\n').contains(QStringLiteral("warning: ")), qPrintable(r.err.join(u'\n')));
    QVERIFY(r.out.contains(QStringLiteral("6 devices: 6 updated, 0 already up to date, 0 failed")));
}

// Runs the example script as a user would, twice for real and once as a dry run, and compares its
// output and files.
void TestFleet::demoScriptSecondRunSendsOnlyToTheFailedPanel()
{
    if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
        QSKIP("bash is missing");
    // The examples as a package installs them, away from any build folder;
    // the programs on the PATH.
    const QString examples = QStringLiteral(VELUMET_TEST_DATA "/../../examples");
    // Also creates doc/examples above it, where demo.hex goes.
    QVERIFY(QDir().mkpath(path(QStringLiteral("doc/examples/fleet"))));
    for (const QString& f : {QStringLiteral("fleet/run-demo.sh"), QStringLiteral("fleet/site.toml"), QStringLiteral("demo.hex")})
        QVERIFY2(QFile::copy(examples + u'/' + f, path(QStringLiteral("doc/examples/") + f)), qPrintable(f));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // BUILD and OUT are removed so that values from the caller's environment cannot steer the
    // script to other programs or another output folder.
    env.remove(QStringLiteral("BUILD"));
    env.remove(QStringLiteral("OUT"));
    // The script puts its output folder under TMPDIR, so it lands in the test's own folder and is
    // removed with it.
    env.insert(QStringLiteral("TMPDIR"), m_dir->path());
    // Free ports, the same for every run: the demo's own (2111, 2112) may be taken on this computer.
    env.insert(QStringLiteral("PORT_A"), QString::number(unusedPort()));
    env.insert(QStringLiteral("PORT_B"), QString::number(unusedPort()));
    // The folders of the built programs come first, so these are found before any installed ones
    // of the same name.
    env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(VELUMET_FLEET)).path() + u':'
                                           + QFileInfo(QStringLiteral(VELUMET_DEVSIM)).path() + u':'
                                           + env.value(QStringLiteral("PATH")));
    // Runs the script and returns its exit status, or -1 if it does not finish in time, in which
    // case *out keeps its old content. Standard error is shown as a warning and does not fail the
    // test.
    const auto run = [&](QStringList* out, const QStringList& options = {}) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"), QStringList{path(QStringLiteral("doc/examples/fleet/run-demo.sh"))} + options);
        if (!p.waitForFinished(ProcessLimitMs))
            return -1;
        *out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (!err.isEmpty())
            qWarning().noquote() << err;
        return p.exitCode();
    };
    QStringList out;
    QCOMPARE(run(&out), 1);
    QVERIFY2(out.contains(QStringLiteral("6 devices: 5 updated, 0 already up to date, 1 failed")), qPrintable(out.join(u'\n')));
    QVERIFY(out.contains(QStringLiteral("Output folder: %1/velumet-fleet-demo (remove it to start over)").arg(m_dir->path())));
    // The same command again: the state in the output folder now makes it skip the five devices
    // that were updated.
    QCOMPARE(run(&out), 1);
    QVERIFY2(out.contains(QStringLiteral("6 devices: 0 updated, 5 already up to date, 1 failed")), qPrintable(out.join(u'\n')));

    // A dry run keeps its plan apart: the real run's report and JUnit stay.
    const QString demoOut = path(QStringLiteral("velumet-fleet-demo/"));
    const QByteArray report = tools_test::readFile(demoOut + QStringLiteral("site.report.json"));
    const QByteArray junit = tools_test::readFile(demoOut + QStringLiteral("site.junit.xml"));
    // A plan is a success even with b3 still to be sent, so the status is 0 where the real runs
    // gave 1.
    QCOMPARE(run(&out, {QStringLiteral("--dry-run")}), 0);
    QCOMPARE(tools_test::readFile(demoOut + QStringLiteral("site.report.json")), report);
    QCOMPARE(tools_test::readFile(demoOut + QStringLiteral("site.junit.xml")), junit);
    QCOMPARE(readJson(demoOut + QStringLiteral("dry-run.report.json")).value(QStringLiteral("result")).toString(),
             QStringLiteral("dry-run"));
    QStringList plan;
    // Joins each case into one line, name, outcome and message, so that a failed check below shows
    // the whole case.
    for (const JUnitCase& c : junitCases(demoOut + QStringLiteral("dry-run.junit.xml")))
        plan << c.name + u' ' + c.outcome + u' ' + c.message;
    QCOMPARE(plan.size(), 6);
    // In a plan each case is "skipped" and the message carries the difference: "would send" for
    // b3, which failed before, "up to date" for the others.
    for (const QString& line : plan)
        QVERIFY2(line.endsWith(line.startsWith(QLatin1String("painel-b3")) ? QLatin1String("skipped would send")
                                                                           : QLatin1String("skipped up to date")),
                 qPrintable(line));
}

// On a terminal that redraws lines in place the run shows one live line per
// link; on one that prints escape codes as text (TERM=dumb here, a Windows
// console without virtual-terminal processing there) one plain line per event.
void TestFleet::liveViewOnlyWhereTheTerminalRedraws_data()
{
    // The value goes into the TERM variable of the fleet process only; this test's own environment
    // is unchanged.
    QTest::addColumn<QString>("term");
    QTest::newRow("terminal that redraws") << QStringLiteral("xterm");
    QTest::newRow("dumb terminal") << QStringLiteral("dumb");
}

void TestFleet::liveViewOnlyWhereTheTerminalRedraws()
{
    QFETCH(QString, term);
    startBuses(0);
    writeManifest(256, 1000, 0);
    TerminalCapture terminal;
    QVERIFY(terminal.ok());
    FleetProcess p(m_dir->path());
    // Standard output goes to the terminal instead of a pipe, because the live view depends on it
    // being one. The text therefore has to be read from terminal and not from p.
    p.process().setStandardOutputFile(terminal.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TERM"), term);
    p.process().setProcessEnvironment(env);
    p.start({QStringLiteral("site.toml")});
    // The terminal is drained while waiting: it holds a limited amount of unread output, and a
    // writer blocks once that is full, so the fleet might not reach its end.
    QVERIFY(p.waitForExit([&] { terminal.drain(); }));
    QCOMPARE(p.process().exitCode(), 0);
    // The checks below count lines over the whole run, so they rely on this last call returning
    // all the text, including what was read while waiting.
    const QString text = QString::fromUtf8(terminal.drain());
    QVERIFY2(text.contains(QStringLiteral("6 devices: 6 updated")), qPrintable(text.right(400)));
    if (term == QLatin1String("dumb")) {
        // Not a single escape character may appear, since such a terminal would print it as text.
        QVERIFY2(!text.contains(u'\x1b'), qPrintable(text.left(400)));
        // One plain line per device as it starts. With retries = 0 each has a single attempt,
        // hence "1 of 1".
        QCOMPARE(text.count(QStringLiteral(": sending, attempt 1 of 1")), 6);
    } else {
        QVERIFY2(text.contains(QStringLiteral("\x1b[")), qPrintable(text.left(400)));
        // With a live line per link the start of a device is shown in place, so the plain line for
        // it must not be printed as well.
        QCOMPARE(text.count(QStringLiteral(": sending, attempt 1 of 1")), 0);
    }
    // The line for a finished device is expected on both kinds of terminal, once for each of the
    // six.
    QCOMPARE(text.count(QStringLiteral(": updated in ")), 6);
}

// Runs the tests with a QCoreApplication, whose event loop the processes and waits need, but
// without a display. The .moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestFleet)
#include "tst_fleet.moc"
