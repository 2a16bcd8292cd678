// Which devices a run sends: only a device recorded as updated, confirmed by
// the device, with the same image at the same link target, frame format and
// address is skipped, and --resend sends to all. The state file read back is
// the one written; one run at a time holds it.

#include "FleetProcess.h"

#include "tools/fleet/FirmwareSet.h"
#include "tools/fleet/FleetRun.h"
#include "tools/fleet/FleetState.h"

using namespace fleet_test;

// Checks the send-or-skip decision for a device and the state store behind it. Setup builds a
// one-link, one-device manifest with its firmware and derives from them a record of a device that
// needs nothing. The planning rows each change one thing in a copy of that record and look at
// which list of the link's plan the device lands in. The remaining tests use the store alone:
// saving and loading, recovering from the journal, and locking. They start from the same record,
// so setup has to succeed first.
class TestFleetPlan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void skipOnlyWhatTheDeviceHolds_data();
    void skipOnlyWhatTheDeviceHolds();
    void stateRoundTrip();
    void journalReadBackAfterACut();
    void oneRunPerStateFile();

private:
    // Shared by all the tests and deleted with the object. Each test uses its own file names in
    // it, so state left by one is not read by another.
    QTemporaryDir m_dir;
    Manifest m_manifest;
    FirmwareSet m_firmware;
    DeviceState m_held;   // what device 0 holds after a good run
};

// A failed check here makes Qt Test skip the test functions, so they can rely on the manifest, the
// firmware and m_held being filled.
void TestFleetPlan::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(!tools_test::writeHex(m_dir.filePath(QStringLiteral("fw.hex")), tools_test::sampleImage(700)).isEmpty());
    // The manifest names fw.hex without a directory, so both files are written side by side. It
    // sets no frame format for the device, which leaves the default to apply.
    QVERIFY(writeText(m_dir.filePath(QStringLiteral("site.toml")),
                      QStringLiteral("[[link]]\nname = \"gw\"\ntcp = \"10.0.0.7:4001\"\n"
                                     "[[device]]\nname = \"p1\"\nfirmware = \"fw.hex\"\npanel = 1\n")));
    const ManifestParse p = parseManifest(m_dir.filePath(QStringLiteral("site.toml")));
    QVERIFY(p.errors.isEmpty());
    m_manifest = p.manifest;
    // The list holds device indexes, not names: 0 is p1, the only device. An empty result means no
    // errors.
    QVERIFY(m_firmware.prepare(m_manifest, {0}).isEmpty());
    m_held.result = QStringLiteral("updated");
    m_held.confirmed = true;
    // These strings must equal, character for character, what the planner derives from the
    // manifest: "tcp " plus the link's tcp value, "bcc" as the default format, "panel " plus the
    // panel number. If one drifts, the "holds it" row fails because the device would be sent
    // again.
    m_held.target = QStringLiteral("tcp 10.0.0.7:4001");
    m_held.protocol = QStringLiteral("bcc");
    m_held.address = QStringLiteral("panel 1");
    // Taken from the prepared firmware instead of being written out, so it follows the sample
    // image. This needs prepare() to have run, since of() is dereferenced unchecked.
    m_held.imageSha256 = hexDigest(m_firmware.of(m_manifest.devices.at(0))->imageSha256);
}

void TestFleetPlan::skipOnlyWhatTheDeviceHolds_data()
{
    QTest::addColumn<QString>("field");   // changed in the recorded state; empty: none
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("resend");
    QTest::addColumn<bool>("sent");

    QTest::newRow("holds it") << QString() << QString() << false << false;
    QTest::newRow("holds it, --resend") << QString() << QString() << true << true;
    QTest::newRow("sent paced, never confirmed") << QStringLiteral("confirmed") << QStringLiteral("false") << false << true;
    // Only the result changes here and confirmed stays true, so the result text alone has to be
    // enough to send. The row before is the opposite case: result "updated" with confirmed false.
    QTest::newRow("paced, as an older run recorded it") << QStringLiteral("result") << QStringLiteral("sent-not-confirmed")
                                                        << false << true;
    // The record still says updated and confirmed with the right image. The block number 195 by
    // itself must cause the send.
    QTest::newRow("holds part of an image") << QStringLiteral("incomplete") << QStringLiteral("195") << false << true;
    QTest::newRow("another image") << QStringLiteral("image") << QStringLiteral("00ff") << false << true;
    QTest::newRow("another gateway") << QStringLiteral("target") << QStringLiteral("tcp 10.0.0.8:4001") << false << true;
    QTest::newRow("another panel") << QStringLiteral("address") << QStringLiteral("panel 2") << false << true;
    QTest::newRow("another frame format") << QStringLiteral("protocol") << QStringLiteral("crc16") << false << true;
    QTest::newRow("cut off while sending") << QStringLiteral("result") << QStringLiteral("sending") << false << true;
    QTest::newRow("failed before") << QStringLiteral("result") << QStringLiteral("failed") << false << true;
    QTest::newRow("interrupted before") << QStringLiteral("result") << QStringLiteral("interrupted") << false << true;
    QTest::newRow("never seen") << QStringLiteral("absent") << QString() << false << true;
}

void TestFleetPlan::skipOnlyWhatTheDeviceHolds()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, resend);
    QFETCH(bool, sent);

    // Works on a copy, so a change made for one row does not reach the next.
    DeviceState s = m_held;
    // At most one field is changed. An empty name matches no branch and leaves the good record as
    // it is; "absent" matches none either and is dealt with below, where nothing is recorded at
    // all.
    if (field == QLatin1String("image"))
        s.imageSha256 = value;
    else if (field == QLatin1String("target"))
        s.target = value;
    else if (field == QLatin1String("address"))
        s.address = value;
    else if (field == QLatin1String("protocol"))
        s.protocol = value;
    else if (field == QLatin1String("result"))
        s.result = value;
    else if (field == QLatin1String("confirmed"))
        s.confirmed = false;
    else if (field == QLatin1String("incomplete"))
        s.incompleteBlock = value.toInt(), s.incompleteBlockCount = 586;
    // Neither loaded nor saved in this test, so each row starts from an empty state held in
    // memory.
    FleetState state(m_dir.filePath(QStringLiteral("plan.state.json")));
    if (field != QLatin1String("absent"))
        state.setDevice(QStringLiteral("p1"), s);

    const QVector<LinkPlan> plan = planFleet(m_manifest, m_firmware, state, {0}, resend);
    // The link gets a plan even when it has nothing to send; the device then appears in upToDate.
    // Checking both lists shows that it is in exactly one of them.
    QCOMPARE(plan.size(), 1);
    QCOMPARE(plan.at(0).send.size(), sent ? 1 : 0);
    QCOMPARE(plan.at(0).upToDate.size(), sent ? 0 : 1);
}

void TestFleetPlan::stateRoundTrip()
{
    const QString path = m_dir.filePath(QStringLiteral("round.state.json"));
    FleetState written(path);
    DeviceState s = m_held;
    s.attempts = 2;
    s.confirmed = true;
    s.hexPath = QStringLiteral("/x/fw.hex");
    // The 678 ms are there on purpose: a file that kept whole seconds would give back 03:04:05.000
    // and fail the comparison below.
    s.when = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    written.setDevice(QStringLiteral("p1"), s);
    // A second device with a failure covers the fields p1 leaves unset: the reason and the point
    // where sending stopped, block 195 of 586.
    DeviceState f;
    f.result = QStringLiteral("failed");
    f.reason = QStringLiteral("no answer from the device at the start frame");
    f.incompleteBlock = 195;
    f.incompleteBlockCount = 586;
    written.setDevice(QStringLiteral("p2"), f);
    QString reason;
    QVERIFY2(written.save(&reason), qPrintable(reason));

    // A separate object, so the values compared below can only have come from the file.
    FleetState read(path);
    QVERIFY2(read.load(&reason), qPrintable(reason));
    const auto p1 = read.device(QStringLiteral("p1"));
    QVERIFY(p1);
    QVERIFY(p1->holds(s.imageSha256, s.target, s.protocol, s.address));
    QCOMPARE(p1->attempts, 2);
    QCOMPARE(p1->confirmed, true);
    QCOMPARE(p1->hexPath, s.hexPath);
    QCOMPARE(p1->when, s.when);
    QCOMPARE(read.device(QStringLiteral("p2"))->reason, f.reason);
    QCOMPARE(read.device(QStringLiteral("p2"))->incompleteBlock, 195);
    QCOMPARE(read.device(QStringLiteral("p2"))->incompleteBlockCount, 586);
    // A name that was not recorded gives an empty result, not a default record.
    QVERIFY(!read.device(QStringLiteral("p3")));

    // A missing file is an empty state; a file that is not one is refused.
    FleetState none(m_dir.filePath(QStringLiteral("none.state.json")));
    QVERIFY(none.load(&reason));
    QVERIFY(none.names().isEmpty());
    // This is valid JSON but an array, so being parseable is not enough to be accepted.
    QVERIFY(writeText(path, QStringLiteral("[1, 2]")));
    QVERIFY(!read.load(&reason));
    QVERIFY(reason.contains(QStringLiteral("is not a state file of velumet-fleet")));
}

void TestFleetPlan::journalReadBackAfterACut()
{
    // A run's records go to the journal; one killed while writing a line
    // leaves that line cut short. The next run reads the file, then every
    // whole line of the journal (the last word on a device counts), and
    // folds them into the file.
    const QString path = m_dir.filePath(QStringLiteral("journal.state.json"));
    QString reason;
    {
        // The inner scope ends this run before the journal is touched by hand. save() is not
        // called, so the next run has to get these results from the journal.
        FleetState run(path);
        QVERIFY2(run.begin(&reason), qPrintable(reason));
        DeviceState s = m_held;
        s.result = QStringLiteral("sending");
        QVERIFY2(run.record(QStringLiteral("p1"), s, &reason), qPrintable(reason));
        // p2 gets no later whole record, so "sending" must remain its last word, while p1 moves on
        // to "updated".
        QVERIFY2(run.record(QStringLiteral("p2"), s, &reason), qPrintable(reason));
        s.result = QStringLiteral("updated");
        QVERIFY2(run.record(QStringLiteral("p1"), s, &reason), qPrintable(reason));
        QVERIFY2(run.sync(&reason), qPrintable(reason));
    }
    QFile journal(path + QStringLiteral(".journal"));
    QVERIFY(journal.open(QIODevice::Append));
    // The text stops inside a string and has no newline. If it were counted, p2 would change; if
    // it made the load fail, p1's result would be lost too.
    QVERIFY(journal.write("{\"device\": \"p2\", \"state\": {\"result\": \"upd") > 0);
    journal.close();

    FleetState next(path);
    QVERIFY2(next.load(&reason), qPrintable(reason));
    QCOMPARE(next.device(QStringLiteral("p1"))->result, QStringLiteral("updated"));
    QCOMPARE(next.device(QStringLiteral("p2"))->result, QStringLiteral("sending"));
    QVERIFY2(next.begin(&reason), qPrintable(reason));   // folded in
    QVERIFY(!QFile::exists(path + QStringLiteral(".journal")) || QFileInfo(path + QStringLiteral(".journal")).size() == 0);
    // With the journal gone or empty, both devices must now come from the state file itself. The
    // earlier object is still alive, so loading has to work beside a run that has begun.
    FleetState again(path);
    QVERIFY2(again.load(&reason), qPrintable(reason));
    QCOMPARE(again.names().size(), 2);
    QCOMPARE(again.device(QStringLiteral("p1"))->result, QStringLiteral("updated"));

    // A line that is no record before the last is no journal of ours: refused, kept.
    QVERIFY(writeText(path + QStringLiteral(".journal"), QStringLiteral("not a record\n{}\n")));
    FleetState refused(path);
    QVERIFY(!refused.load(&reason));
    QVERIFY2(reason.contains(QStringLiteral("is not a state journal of velumet-fleet (line 1)")), qPrintable(reason));
}

void TestFleetPlan::oneRunPerStateFile()
{
    const QString path = m_dir.filePath(QStringLiteral("held.state.json"));
    QString reason;
    {
        FleetState first(path);
        QVERIFY2(first.lock(&reason), qPrintable(reason));
        // Both objects live in the same process, so the lock must tell apart two holders within a
        // process, not just two processes.
        FleetState second(path);
        QVERIFY(!second.lock(&reason));
        // Names the process that holds it: this one.
        QVERIFY2(reason.contains(QStringLiteral("is in use by another run"))
                     && reason.contains(QStringLiteral("process %1 on ").arg(QCoreApplication::applicationPid())),
                 qPrintable(reason));
    }
    // Released with the run.
    FleetState third(path);
    // There is no unlock call: the end of the scope above destroys the first holder, and that must
    // free the file.
    QVERIFY2(third.lock(&reason), qPrintable(reason));
}

QTEST_GUILESS_MAIN(TestFleetPlan)
#include "tst_fleet_plan.moc"
