// What a fleet run records and says must be true, also when things go wrong
// around it: a second run on the same state file, a kill the moment a
// transfer starts, a state folder that turns read-only, a gateway that is
// off, a device left with part of an image, an update nobody confirmed. Each
// case runs the built programs as a technician would and reads the exit
// status, the table, the state file and the reports.

#include "FleetProcess.h"
#include "../../support/SilentGateway.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace fleet_test;
using tools_test::DevSim;
using tools_test::SilentGateway;

namespace {

// Turns the report's list into a table by device name, so checks do not depend on the order of
// devices. A missing list gives an empty table, and looking up a device that is not there gives an
// empty object, which then fails the comparison.
QHash<QString, QJsonObject> reportDevices(const QJsonObject& report)
{
    QHash<QString, QJsonObject> devices;
    for (const QJsonValue& v : report.value(QStringLiteral("devices")).toArray())
        devices.insert(v.toObject().value(QStringLiteral("name")).toString(), v.toObject());
    return devices;
}

// Counts from the simulator's own output, so it tells what reached the gateway whatever the fleet
// program claims. Each attempt that gets through opens one connection.
int connectionsSeen(const DevSim& sim)
{
    return int(sim.linesStartingWith(QStringLiteral("sender connected")).size());
}

// Gives the first matching line, or an empty string, on which a later contains() fails. Callers
// end the start with a space, as in "p1 ", so a longer name such as p10 would not match.
QString lineWith(const QStringList& lines, const QString& start)
{
    for (const QString& l : lines) {
        if (l.startsWith(start))
            return l;
    }
    return {};
}

} // namespace

// Every test gets a new folder, so no state file, journal or report passes from one to the next.
// The manifests are put together from defaults(), link() and device(), in that order, as device()
// names a link by its name.
class TestFleetOutcomes : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void secondRunOnTheSameStateFileIsRefused();
    void killedTheMomentAnAttemptStartsLeavesSending();
    void stateFolderReadOnlyMidRunLosesNothing();
    void deadGatewaysFoundOnceAmongLiveOnes();
    void incompleteImageIsKeptThroughLaterFailures();
    void pacedUpdateIsSentAgain();
    void vanishedSerialPortIsTriedAfterAPause();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // The manifest's head: painel.hex in blocks of 256 (12 blocks), answers awaited.
    static QString defaults(int timeoutMs, int retries)
    {
        // The retries come on top of the first attempt: 0 means one attempt, 1 means two, as in
        // "attempt 1 of 2". These lines belong to [defaults], so they must stand before any
        // [[link]] or [[device]].
        return QStringLiteral("[defaults]\nfirmware = \"painel.hex\"\ntimeout = %1\ndelay = 1\nblock_size = 256\n"
                              "retries = %2\n\n")
            .arg(timeoutMs).arg(retries);
    }
    static QString link(const QString& name, const QString& tcp, const QString& extra = {})
    {
        // The extra text lands before the next table starts, so a key in it belongs to this link.
        // Passing all three texts in one arg() call fills them in one go: a % inside a value is
        // not taken for a place to fill.
        return QStringLiteral("[[link]]\nname = \"%1\"\ntcp = \"%2\"\n%3\n").arg(name, tcp, extra);
    }
    static QString device(const QString& name, const QString& link, int panel, const QString& extra = {})
    {
        // This form of arg() takes only strings, hence the conversion of the panel number. As in
        // link(), the extra lines become keys of this device and override [defaults].
        return QStringLiteral("[[device]]\nname = \"%1\"\nlink = \"%2\"\npanel = %3\n%4\n")
            .arg(name, link, QString::number(panel), extra);
    }
    // Reads through stateAsRead() and not the file alone. After a kill or a failed rewrite, the
    // newest records may be in the journal only, and the tests want what the next run would see.
    QJsonObject stateDevices(const QString& file = QStringLiteral("site.state.json")) const
    {
        return stateAsRead(path(file));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function, and a failed check here keeps that function from
// running. The image of 3000 bytes makes 12 blocks of 256: 11 full ones (2816 bytes) and a last
// one with 184.
void TestFleetOutcomes::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(!tools_test::writeHex(path(QStringLiteral("painel.hex")), tools_test::sampleImage(3000)).isEmpty());
}

void TestFleetOutcomes::cleanup()
{
    m_dir.reset();
}

// The lock must go with the state file and not with the manifest: the two runs share neither
// manifest, device nor gateway, only the file that --state names.
void TestFleetOutcomes::secondRunOnTheSameStateFileIsRefused()
{
    // Slow answers keep the first run busy; the second would go to bus C.
    DevSim busA, busC;
    // Each device has at least 13 answers to wait for, the start frame and 12 blocks. Delaying
    // every one of them keeps the first run going while the second starts, is refused and ends.
    QVERIFY(busA.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--panel"),
                        QStringLiteral("1-3"), QStringLiteral("--answer-delay"), QStringLiteral("20")}));
    QVERIFY(busC.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}));
    QVERIFY(writeText(path(QStringLiteral("site.toml")),
                      defaults(2000, 0) + link(QStringLiteral("gw-a"), QStringLiteral(":%1").arg(busA.port()))
                          + device(QStringLiteral("a1"), QStringLiteral("gw-a"), 1)
                          + device(QStringLiteral("a2"), QStringLiteral("gw-a"), 2)
                          + device(QStringLiteral("a3"), QStringLiteral("gw-a"), 3)));
    QVERIFY(writeText(path(QStringLiteral("other.toml")),
                      defaults(2000, 0) + link(QStringLiteral("gw-c"), QStringLiteral(":%1").arg(busC.port()))
                          + device(QStringLiteral("c1"), QStringLiteral("gw-c"), 1)));

    FleetProcess first(m_dir->path());
    first.start({QStringLiteral("site.toml")});
    // The second run may start only once the first surely holds the state file. A device under way
    // proves that; started earlier, the second could win the race and be the one that runs.
    QVERIFY(first.waitForOutput(QStringLiteral("gw-a a1: sending")));

    const FleetRunResult second = runFleet(m_dir->path(), {QStringLiteral("--state"), QStringLiteral("site.state.json"),
                                                           QStringLiteral("--report"), QStringLiteral("other.json"),
                                                           QStringLiteral("other.toml")});
    QCOMPARE(second.exitCode, 2);
    const QString err = second.err.join(u'\n');
    // The message names the process that holds the file, so a technician can find it. The test
    // compares with the first run's real process number.
    QVERIFY2(err.contains(QStringLiteral("site.state.json is in use by another run (velumet-fleet, process %1 on ")
                              .arg(first.process().processId())),
             qPrintable(err));
    // A refused run still writes the report it was asked for, with the refusal as its result, so
    // whoever collects reports is not left without one.
    QCOMPARE(readJson(path(QStringLiteral("other.json"))).value(QStringLiteral("result")).toString(),
             QStringLiteral("refused-state"));

    // The first run ends as it would have, and its record is the only one.
    const FleetRunResult r = first.wait();
    QCOMPARE(r.exitCode, 0);
    // The refusal must come before any link opens, or c1 would be touched with nothing recorded
    // about it.
    QCOMPARE(connectionsSeen(busC), 0);
    const QJsonObject state = stateDevices();
    // QJsonObject gives its keys in sorted order, so this comparison is exact. It also shows that
    // c1 of the refused run did not get into the file.
    QCOMPARE(state.keys(), (QStringList{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")}));
    for (const QJsonValue& v : state)
        QCOMPARE(v.toObject().value(QStringLiteral("result")).toString(), QStringLiteral("updated"));

    // Once it has ended, the state file is free again (the lock went with the run).
    const FleetRunResult third = runFleet(m_dir->path(), {QStringLiteral("site.toml")});
    QCOMPARE(third.exitCode, 0);
    QVERIFY(third.out.contains(QStringLiteral("3 devices: 0 updated, 3 already up to date, 0 failed")));
}

void TestFleetOutcomes::killedTheMomentAnAttemptStartsLeavesSending()
{
    // A gateway of the test's own: the first byte of the run kills the fleet
    // at once. Whatever that byte was, the state must already say so. The
    // state of a large site (many devices recorded) takes a while to write,
    // longer than a connect on this computer.
    QTcpServer gateway;
    QVERIFY(gateway.listen(QHostAddress::LocalHost));
    QJsonObject others;
    for (int i = 0; i < 5000; ++i) {
        // Dividing by 250 keeps each part of the address in range: device 4999 gets 10.0.19.249.
        // These devices are not in the manifest, so the run has to carry their records along
        // without using them.
        others.insert(QStringLiteral("painel-%1").arg(i),
                      QJsonObject{{QStringLiteral("result"), QStringLiteral("updated")},
                                  {QStringLiteral("target"), QStringLiteral("tcp 10.0.%1.%2:4001").arg(i / 250).arg(i % 250)},
                                  {QStringLiteral("protocol"), QStringLiteral("bcc")},
                                  {QStringLiteral("address"), QStringLiteral("panel 1")},
                                  {QStringLiteral("image_sha256"), QString(64, u'a')},
                                  {QStringLiteral("confirmed"), true}});
    }
    // Written as a finished state file, so the fleet program reads it at its start as the record
    // of earlier runs.
    QVERIFY(writeText(path(QStringLiteral("site.state.json")),
                      QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("program"), QStringLiteral("velumet-fleet")},
                                                                   {QStringLiteral("format"), 1},
                                                                   {QStringLiteral("devices"), others}})
                                           .toJson())));
    QVERIFY(writeText(path(QStringLiteral("site.toml")),
                      defaults(2000, 0) + link(QStringLiteral("gw"), QStringLiteral(":%1").arg(gateway.serverPort()))
                          + device(QStringLiteral("p1"), QStringLiteral("gw"), 1)));
    FleetProcess fleet(m_dir->path());
    QByteArray received;
    // The test's own process is the gateway, so the kill comes from the handler that sees the
    // first byte, with no output of another program to wait for.
    connect(&gateway, &QTcpServer::newConnection, this, [&] {
        QTcpSocket* s = gateway.nextPendingConnection();
        connect(s, &QTcpSocket::readyRead, this, [&, s] {
            // The kill must come before the bytes are stored, since an empty buffer is what marks
            // the first read. SIGKILL cannot be caught, so the program gets no chance to write
            // anything more: only what it recorded before sending remains.
            if (received.isEmpty())
                ::kill(pid_t(fleet.process().processId()), SIGKILL);
            received += s->readAll();
        });
    });
    fleet.start({QStringLiteral("site.toml")});
    const FleetRunResult r = fleet.wait();
    // A process ended by a signal counts as crashed. Together with the next check it shows that
    // the run was stopped by the handler above and did not end by itself.
    QVERIFY(r.crashed);
    QVERIFY(!received.isEmpty());

    const QJsonObject p1 = stateDevices().value(QStringLiteral("p1")).toObject();
    // Sending has to be recorded before the first byte goes out. In the other order, a kill in
    // between would leave a device with part of an image and no trace of it.
    QCOMPARE(p1.value(QStringLiteral("result")).toString(), QStringLiteral("sending"));
    QCOMPARE(p1.value(QStringLiteral("target")).toString(), QStringLiteral("tcp 127.0.0.1:%1").arg(gateway.serverPort()));
    QVERIFY(!p1.value(QStringLiteral("image_sha256")).toString().isEmpty());
    // The 5000 devices recorded before and p1. Starting an attempt must not cost the records of
    // devices outside this manifest.
    QCOMPARE(stateDevices().size(), 5001);
}

void TestFleetOutcomes::stateFolderReadOnlyMidRunLosesNothing()
{
    // Root writes anywhere: the run goes as the user nobody, in folders of its own.
    const bool root = ::geteuid() == 0;
    // As root the chmod further down would stop nothing, so without a way to give up root the case
    // cannot be shown.
    if (root && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is missing: cannot run as another user");
    // Two folders, because only the one with the state file turns read-only. The reports go to the
    // other, so that they can still tell what happened.
    const QString site = path(QStringLiteral("site"));
    const QString out = path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(site) && QDir().mkpath(out));
    // The manifest names painel.hex without a folder, so it must lie next to site.toml.
    QVERIFY(QFile::copy(path(QStringLiteral("painel.hex")), site + QStringLiteral("/painel.hex")));
    DevSim bus;
    QVERIFY(bus.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--panel"),
                       QStringLiteral("1-3"), QStringLiteral("--answer-delay"), QStringLiteral("40")}));
    QVERIFY(writeText(site + QStringLiteral("/site.toml"),
                      defaults(2000, 0) + link(QStringLiteral("gw-a"), QStringLiteral(":%1").arg(bus.port()))
                          + device(QStringLiteral("a1"), QStringLiteral("gw-a"), 1)
                          + device(QStringLiteral("a2"), QStringLiteral("gw-a"), 2)
                          + device(QStringLiteral("a3"), QStringLiteral("gw-a"), 3)));
    FleetProcess fleet(site);
    if (root) {
        // A temporary folder is open to its owner only. The user nobody has to pass through it to
        // reach the two folders inside.
        QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
        // Done after the image and the manifest are written, so that -R hands them over too. The
        // fleet program must be able to create its state file and journal in the site folder.
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), site, out}), 0);
        fleet.setWrapper({QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                          QStringLiteral("--clear-groups")});
    }
    fleet.start({QStringLiteral("--report"), out + QStringLiteral("/report.json"), QStringLiteral("--junit"),
                 out + QStringLiteral("/junit.xml"), QStringLiteral("site.toml")});
    // While a2 is under way the folder turns read-only: the journal, open
    // since the run began, still takes every record, but the state file
    // cannot be rewritten at the end. Nothing is lost: the run says so, and
    // the next one reads every record.
    QVERIFY(fleet.waitForOutput(QStringLiteral("gw-a a2: sending")));
    // Mode 0555 stops creating, renaming and removing files in the folder, but not writing to one
    // already open. a1 is done at this point; the results of a2 and a3 come after it.
    QVERIFY(::chmod(QFile::encodeName(site).constData(), 0555) == 0);
    const FleetRunResult r = fleet.wait();
    ::chmod(QFile::encodeName(site).constData(), 0755);

    // All three devices are updated, yet the status is 2 and not 0: a state file that could not be
    // written counts as a fault of the run itself.
    QCOMPARE(r.exitCode, 2);
    const QString err = r.err.join(u'\n');
    QVERIFY2(err.contains(QStringLiteral("the state file could not be written at the end of the run: cannot write the state file")),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("its journal keeps every record of this run; the next run reads it")), qPrintable(err));
    const QJsonObject report = readJson(out + QStringLiteral("/report.json"));
    QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("state-not-written"));
    QCOMPARE(report.value(QStringLiteral("exit_status")).toInt(), 2);
    const auto devices = reportDevices(report);
    // The folder's fault must not spoil the outcome of the devices, which did get their images.
    for (const QString& name : {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")})
        QCOMPARE(devices.value(name).value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    // JUnit has no place for a fault of the whole run, so it appears as a test case of its own,
    // named state file; a reader of the XML alone would otherwise see three passes.
    const QString junit = QString::fromUtf8(tools_test::readFile(out + QStringLiteral("/junit.xml")));
    QVERIFY2(junit.contains(QStringLiteral("name=\"state file\"")) && junit.contains(QStringLiteral("type=\"state-not-written\"")),
             qPrintable(junit));

    // The state file could not be rewritten, so the updated results found here come from the
    // journal.
    const QJsonObject state = stateAsRead(site + QStringLiteral("/site.state.json"));
    for (const QString& name : {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")})
        QCOMPARE(state.value(name).toObject().value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    FleetProcess again(site);
    // The same user as before: the files in the folder are now that user's, and a run as root
    // would not show that they can be used.
    if (root)
        again.setWrapper({QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                          QStringLiteral("--clear-groups")});
    again.start({QStringLiteral("site.toml")});
    const FleetRunResult second = again.wait();
    QCOMPARE(second.exitCode, 0);
    QVERIFY2(second.out.contains(QStringLiteral("3 devices: 0 updated, 3 already up to date, 0 failed")),
             qPrintable(second.out.join(u'\n')));
    // Three connections in all, one for each device in the first run. The second run opened none,
    // so it trusted the records it found in the journal.
    QCOMPARE(connectionsSeen(bus), 3);
}

void TestFleetOutcomes::deadGatewaysFoundOnceAmongLiveOnes()
{
    // One live gateway; one where nothing listens (refused at once); one
    // that does not answer at all, bounded by its connect_timeout. Every
    // device may be tried twice.
    DevSim bus;
    QVERIFY(bus.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--panel"), QStringLiteral("1-2")}));
    // A port that nothing listens on, so connecting fails at once. Zero means that none was found.
    const quint16 refused = unusedPort();
    QVERIFY(refused != 0);
    SilentGateway silent;
    QVERIFY(silent.start());
    // Seven devices on three links. Trying each device of a dead link twice would cost ten
    // attempts; the link far alone would wait its 700 ms four times.
    QVERIFY(writeText(path(QStringLiteral("site.toml")),
                      defaults(500, 1) + link(QStringLiteral("live"), QStringLiteral(":%1").arg(bus.port()))
                          + link(QStringLiteral("off"), QStringLiteral(":%1").arg(refused))
                          + link(QStringLiteral("far"), QStringLiteral(":%1").arg(silent.port()), QStringLiteral("connect_timeout = 700"))
                          + device(QStringLiteral("a1"), QStringLiteral("live"), 1)
                          + device(QStringLiteral("a2"), QStringLiteral("live"), 2)
                          + device(QStringLiteral("o1"), QStringLiteral("off"), 1)
                          + device(QStringLiteral("o2"), QStringLiteral("off"), 2)
                          + device(QStringLiteral("o3"), QStringLiteral("off"), 3)
                          + device(QStringLiteral("f1"), QStringLiteral("far"), 1)
                          + device(QStringLiteral("f2"), QStringLiteral("far"), 2)));
    const FleetRunResult r = runFleet(m_dir->path(), {QStringLiteral("--report"), QStringLiteral("report.json"),
                                                      QStringLiteral("site.toml")});
    QCOMPARE(r.exitCode, 1);
    // Two on the live link are updated, and three on off and two on far make five not run. They
    // are not counted as failed, since nothing was sent to them, but the exit status is still 1.
    QVERIFY2(r.out.contains(QStringLiteral("7 devices: 2 updated, 0 already up to date, 0 failed, 5 not run")),
             qPrintable(r.out.join(u'\n')));
    const auto devices = reportDevices(readJson(path(QStringLiteral("report.json"))));
    QCOMPARE(devices.value(QStringLiteral("a1")).value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    QCOMPARE(devices.value(QStringLiteral("a2")).value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    // A link that is down is tried once: one attempt in all, the same reason for each device.
    for (const QString& l : {QStringLiteral("o"), QStringLiteral("f")}) {
        // The attempts of one link are added up: one device carries the single attempt and the
        // others have 0. Which one it is does not matter here.
        int attempts = 0;
        const QString reason = devices.value(l + u'1').value(QStringLiteral("reason")).toString();
        for (const QString& name : {l + u'1', l + u'2', l + u'3'}) {
            // The link far has only two devices, so f3 does not exist and is passed over.
            if (!devices.contains(name))
                continue;
            const QJsonObject d = devices.value(name);
            QCOMPARE(d.value(QStringLiteral("result")).toString(), QStringLiteral("not-run"));
            QCOMPARE(d.value(QStringLiteral("reason")).toString(), reason);
            attempts += d.value(QStringLiteral("attempts")).toInt();
        }
        QCOMPARE(attempts, 1);
    }
    QVERIFY2(devices.value(QStringLiteral("o1")).value(QStringLiteral("reason")).toString().startsWith(
                 QStringLiteral("nothing is listening on 127.0.0.1:%1").arg(refused)),
             qPrintable(devices.value(QStringLiteral("o1")).value(QStringLiteral("reason")).toString()));
    // The bound is 700 ms, and the message gives it in whole seconds, rounded up to 1 s.
    QVERIFY2(devices.value(QStringLiteral("f1")).value(QStringLiteral("reason")).toString().startsWith(
                 QStringLiteral("no answer from 127.0.0.1:%1 within 1 s").arg(silent.port())),
             qPrintable(devices.value(QStringLiteral("f1")).value(QStringLiteral("reason")).toString()));

    // A later run tries them again.
    const FleetRunResult plan = runFleet(m_dir->path(), {QStringLiteral("--dry-run"), QStringLiteral("site.toml")});
    QCOMPARE(plan.exitCode, 0);
    // a1 and a2 are up to date, so five of the seven are planned. A device that was not run must
    // never count as done.
    QCOMPARE(plan.out.join(u'\n').count(QStringLiteral("-> send")), 5);
}

void TestFleetOutcomes::incompleteImageIsKeptThroughLaterFailures()
{
    // The device takes the start frame and two blocks, then falls silent.
    auto bus = std::make_unique<DevSim>();
    // The three answers go to the start frame, block 1 and block 2. Block 3 gets none, and with no
    // retries the run gives up there, so block 3 of 12 is what the record must say.
    QVERIFY(bus->start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--script"),
                        QStringLiteral("ack,ack,ack"), QStringLiteral("--answer"), QStringLiteral("none")}));
    // Kept because the simulator is stopped and later started again on the same port: the manifest
    // stays as it is, so each run finds the same device at the same target.
    const quint16 port = bus->port();
    QVERIFY(writeText(path(QStringLiteral("site.toml")),
                      defaults(100, 0) + link(QStringLiteral("gw"), QStringLiteral(":%1").arg(port))
                          + device(QStringLiteral("p1"), QStringLiteral("gw"), 1)));
    const QStringList args{QStringLiteral("--report"), QStringLiteral("report.json"), QStringLiteral("site.toml")};

    FleetRunResult r = runFleet(m_dir->path(), args);
    QCOMPARE(r.exitCode, 1);
    QJsonObject p1 = stateDevices().value(QStringLiteral("p1")).toObject();
    // Not just failed: blocks were accepted, so the device no longer holds its old firmware whole,
    // and a technician has to know that.
    QCOMPARE(p1.value(QStringLiteral("result")).toString(), QStringLiteral("incomplete-image"));
    QCOMPARE(p1.value(QStringLiteral("incomplete_image")).toObject().value(QStringLiteral("block")).toInt(), 3);
    QCOMPARE(p1.value(QStringLiteral("incomplete_image")).toObject().value(QStringLiteral("block_count")).toInt(), 12);
    QVERIFY(p1.value(QStringLiteral("reason")).toString().endsWith(QStringLiteral("the device holds an incomplete image")));

    // The gateway is gone: this run's failure comes after what the device holds.
    bus.reset();
    r = runFleet(m_dir->path(), args);
    QCOMPARE(r.exitCode, 1);
    // What the device holds comes first and the newest failure after it. If the new reason
    // replaced the old, the table would show a gateway that is off and hide a device with part of
    // an image.
    const QString expected = QStringLiteral("incomplete image (block 3 of 12); then: nothing is listening on 127.0.0.1:%1").arg(port);
    const QString row = lineWith(r.out, QStringLiteral("p1 "));
    QVERIFY2(row.contains(QStringLiteral("incomplete image")) && row.contains(expected), qPrintable(r.out.join(u'\n')));
    // Either wording of the count is accepted; the test is about the figures and the incomplete
    // image.
    QVERIFY2(r.out.contains(QStringLiteral("1 devices: 0 updated, 0 already up to date, 0 failed, 1 with an incomplete image"))
                 || r.out.contains(QStringLiteral("1 device: 0 updated, 0 already up to date, 0 failed, 1 with an incomplete image")),
             qPrintable(r.out.join(u'\n')));
    const QJsonObject reported = reportDevices(readJson(path(QStringLiteral("report.json")))).value(QStringLiteral("p1"));
    QCOMPARE(reported.value(QStringLiteral("result")).toString(), QStringLiteral("incomplete-image"));
    QVERIFY(reported.value(QStringLiteral("reason")).toString().startsWith(expected));
    p1 = stateDevices().value(QStringLiteral("p1")).toObject();
    QCOMPARE(p1.value(QStringLiteral("result")).toString(), QStringLiteral("incomplete-image"));
    QVERIFY(p1.value(QStringLiteral("reason")).toString().startsWith(expected));
    // The second run sent nothing, so the block reached in the first still describes the device.
    QCOMPARE(p1.value(QStringLiteral("incomplete_image")).toObject().value(QStringLiteral("block")).toInt(), 3);

    // A whole image replaces it.
    bus = std::make_unique<DevSim>();
    QVERIFY(bus->start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(port)}));
    r = runFleet(m_dir->path(), args);
    QCOMPARE(r.exitCode, 0);
    p1 = stateDevices().value(QStringLiteral("p1")).toObject();
    QCOMPARE(p1.value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    // The mark has to go once a whole image is confirmed. Left in the record, it would be carried
    // into the reason of the next failure.
    QVERIFY(!p1.contains(QStringLiteral("incomplete_image")));
}

void TestFleetOutcomes::pacedUpdateIsSentAgain()
{
    // Panel 9 is not on the bus: paced frames go out and nothing comes back.
    DevSim bus;
    QVERIFY(bus.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}));
    // p1 waits for answers and so needs more than the 5 ms of [defaults]; p9 waits for none and
    // keeps them. Both are on one link, so one run shows a confirmed update next to one that
    // nobody confirmed.
    QVERIFY(writeText(path(QStringLiteral("site.toml")),
                      defaults(5, 0) + link(QStringLiteral("gw"), QStringLiteral(":%1").arg(bus.port()))
                          + device(QStringLiteral("p1"), QStringLiteral("gw"), 1, QStringLiteral("timeout = 500"))
                          + device(QStringLiteral("p9"), QStringLiteral("gw"), 9, QStringLiteral("wait_answer = false"))));
    const QStringList args{QStringLiteral("--report"), QStringLiteral("report.json"), QStringLiteral("site.toml")};

    FleetRunResult r = runFleet(m_dir->path(), args);
    QCOMPARE(r.exitCode, 0);   // sent as asked
    // Panel 9 does not exist, and the program cannot know that. Calling this updated would claim
    // what no device has said, so the table, the report and the state each use a result of their
    // own for it.
    QVERIFY2(lineWith(r.out, QStringLiteral("p9 ")).contains(QStringLiteral("sent, not confirmed")), qPrintable(r.out.join(u'\n')));
    auto devices = reportDevices(readJson(path(QStringLiteral("report.json"))));
    QCOMPARE(devices.value(QStringLiteral("p1")).value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    QCOMPARE(devices.value(QStringLiteral("p9")).value(QStringLiteral("result")).toString(), QStringLiteral("sent-not-confirmed"));
    QCOMPARE(devices.value(QStringLiteral("p9")).value(QStringLiteral("confirmed")).toBool(), false);
    QCOMPARE(stateDevices().value(QStringLiteral("p9")).toObject().value(QStringLiteral("result")).toString(),
             QStringLiteral("sent-not-confirmed"));

    // Only the confirmed update is skipped.
    const int seen = connectionsSeen(bus);
    r = runFleet(m_dir->path(), args);
    QCOMPARE(r.exitCode, 0);
    devices = reportDevices(readJson(path(QStringLiteral("report.json"))));
    QCOMPARE(devices.value(QStringLiteral("p1")).value(QStringLiteral("result")).toString(), QStringLiteral("up-to-date"));
    // An update without confirmation is no proof that the device has the image, so it does not
    // count as up to date and goes out again, here in one attempt.
    QCOMPARE(devices.value(QStringLiteral("p9")).value(QStringLiteral("result")).toString(), QStringLiteral("sent-not-confirmed"));
    QCOMPARE(devices.value(QStringLiteral("p9")).value(QStringLiteral("attempts")).toInt(), 1);
    // The simulator's output arrives through the event loop, after the fleet program may have
    // ended, so the count is waited for. One more connection is p9; a second one would mean that
    // p1 was sent again.
    QVERIFY(QTest::qWaitFor([&] { return connectionsSeen(bus) == seen + 1; }, ProcessLimitMs));
}

void TestFleetOutcomes::vanishedSerialPortIsTriedAfterAPause()
{
    // A device on a serial port (the simulator's pseudo-terminal) whose
    // adapter is pulled out during the transfer: the port and its name go.
    const QString port = path(QStringLiteral("ttyBUS"));
    auto bus = std::make_unique<DevSim>();
    // The simulator puts the name ttyBUS on its pseudo-terminal, and that name stands in the
    // manifest. The delayed answers leave time to stop it in the middle of the transfer.
    QVERIFY(bus->start({QStringLiteral("--pty"), QStringLiteral("--link"), port, QStringLiteral("--answer-delay"),
                        QStringLiteral("30")}));
    QVERIFY(writeText(path(QStringLiteral("site.toml")),
                      defaults(300, 1) + QStringLiteral("[[link]]\nname = \"bus\"\nserial = \"%1\"\nbaud = 115200\nrts = 1\n\n").arg(port)
                          + device(QStringLiteral("p1"), QStringLiteral("bus"), 1)));
    FleetProcess fleet(m_dir->path());
    fleet.start({QStringLiteral("site.toml")});
    QVERIFY(fleet.waitForOutput(QStringLiteral("bus p1: sending, attempt 1 of 2")));
    // By block 2 the device has taken at least the start of an image, so the failure to come has
    // to be recorded as an incomplete image.
    QVERIFY(bus->waitForLine(QStringLiteral("frame block number=2")));
    bus.reset();
    // The name must be gone as well, as when an adapter is unplugged; otherwise the second attempt
    // could meet a name that still leads somewhere.
    QVERIFY(!QFileInfo::exists(port));
    const FleetRunResult r = fleet.wait();
    QCOMPARE(r.exitCode, 1);

    // "[   1.234] bus p1: ..." -> 1.234
    const auto at = [&](const QString& event) {
        for (const QString& l : r.out) {
            // The bracket before the link's name ties the match to the timed progress lines, so a
            // row of the table cannot match. The time is what stands between the brackets: with ]
            // at position 9, mid(1, 8) gives "   1.234".
            if (l.contains(QStringLiteral("] bus p1: ") + event))
                return l.mid(1, l.indexOf(u']') - 1).trimmed().toDouble();
        }
        // No real time is negative, so -1 marks an event that was not found, and the check below
        // refuses it before the times are subtracted.
        return -1.0;
    };
    const double failed = at(QStringLiteral("attempt 1 of 2 failed"));
    const double retried = at(QStringLiteral("sending, attempt 2 of 2"));
    QVERIFY2(failed >= 0 && retried >= 0, qPrintable(r.out.join(u'\n')));
    // A retry made at once would give a difference near 0. If attempt 1 failed at 1.2 and attempt
    // 2 started at 4.0, the difference is 2.8 and passes: an adapter plugged in again needs such a
    // pause before its port is back.
    QVERIFY2(retried - failed >= 2.5, qPrintable(r.out.join(u'\n')));
    // The port did not come back: the device holds part of an image, and the link is down.
    const QString row = lineWith(r.out, QStringLiteral("p1 "));
    // The second attempt finds no port and so comes after the first in the reason, with "; then: "
    // between them, the same order as in incompleteImageIsKeptThroughLaterFailures(), but here
    // within one run.
    QVERIFY2(row.contains(QStringLiteral("incomplete image")) && row.contains(QStringLiteral("; then: ")),
             qPrintable(r.out.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestFleetOutcomes)
#include "tst_fleet_outcomes.moc"
