// The example playbook of examples/fleet, run by ansible-playbook against
// this computer as the one site host, with the example manifest pointed at
// two simulated gateways: velumet-fleet runs there and its JSON report and
// JUnit XML are collected, also when a device fails. Skipped where Ansible
// is not installed.

#include "FleetProcess.h"

#include <QJsonArray>
#include <QProcessEnvironment>
#include <QStandardPaths>

using namespace fleet_test;
using tools_test::DevSim;

namespace {

// The test data macro has to be a string literal, because the compiler joins it with the rest of
// the path here.
const QString Examples = QStringLiteral(VELUMET_TEST_DATA "/../../examples");

} // namespace

// The lookup in initTestCase comes first; when it finds nothing, QSKIP there makes Qt Test skip
// the data rows as well. Otherwise each row starts its own two simulators, writes a manifest and
// an inventory into a fresh temporary folder, runs the playbook and compares the collected reports
// with the row's numbers.
class TestFleetAnsible : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void playbookCollectsReports_data();
    void playbookCollectsReports();

private:
    QString m_ansible;
};

void TestFleetAnsible::initTestCase()
{
    m_ansible = QStandardPaths::findExecutable(QStringLiteral("ansible-playbook"));
    if (m_ansible.isEmpty())
        QSKIP("ansible-playbook is not installed (Debian package ansible-core; scripts/install-deps.sh installs it)");
}

// Two gateways with panels 1 to 3 make six devices, so updated plus failed has to be 6. With panel
// 3 of the second gateway silent, 5 are updated and 1 fails, and ansible-playbook exits with 2,
// its status for a failed host.
void TestFleetAnsible::playbookCollectsReports_data()
{
    QTest::addColumn<bool>("failing");     // panel 3 of the second gateway never answers
    QTest::addColumn<int>("ansibleExit");
    QTest::addColumn<int>("updated");
    QTest::newRow("every device answers") << false << 0 << 6;
    QTest::newRow("one device fails") << true << 2 << 5;
}

void TestFleetAnsible::playbookCollectsReports()
{
    QFETCH(bool, failing);
    QFETCH(int, ansibleExit);
    QFETCH(int, updated);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Port 0 lets the system pick a free port for each simulator, so parallel runs do not collide.
    // The real numbers are known only after start, which is why the manifest is edited further
    // down.
    DevSim busA, busB;
    QVERIFY(busA.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--panel"),
                        QStringLiteral("1-3")}));
    QStringList b{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--panel"), QStringLiteral("1-3")};
    if (failing)
        b << QStringLiteral("--fail") << QStringLiteral("3");
    QVERIFY(busB.start(b));

    // The example manifest, pointed at the simulators and the example firmware.
    QString manifest = QString::fromUtf8(tools_test::readFile(Examples + QStringLiteral("/fleet/site.toml")));
    // QString::replace does nothing when the text is absent. Without this check, a changed example
    // would leave the run dialling the fixed ports instead of the simulators.
    QVERIFY(manifest.contains(QStringLiteral("127.0.0.1:2111")) && manifest.contains(QStringLiteral("127.0.0.1:2112")));
    manifest.replace(QStringLiteral("127.0.0.1:2111"), QStringLiteral("127.0.0.1:%1").arg(busA.port()));
    manifest.replace(QStringLiteral("127.0.0.1:2112"), QStringLiteral("127.0.0.1:%1").arg(busB.port()));
    // Firmware paths are relative to the manifest's folder. The copy lives in the temporary
    // folder, where ../demo.hex would lead nowhere, so the path is made absolute.
    manifest.replace(QStringLiteral("\"../demo.hex\""),
                     QStringLiteral("\"%1\"").arg(QFileInfo(Examples + QStringLiteral("/demo.hex")).absoluteFilePath()));
    // A shorter answer timeout keeps the row with the silent panel quick.
    manifest.replace(QStringLiteral("timeout = 500"), QStringLiteral("timeout = 200"));
    QVERIFY(writeText(dir.filePath(QStringLiteral("site.toml")), manifest));
    // The work folder is made here, but the reports folder is not: the playbook has to bring it
    // about for the reads below to succeed.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("work")));
    // The local connection avoids SSH. The host is called localhost, and the report files read
    // below carry that name.
    QVERIFY(writeText(dir.filePath(QStringLiteral("inventory.ini")),
                      QStringLiteral("[sites]\nlocalhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3\n")));

    // Extra variables outrank the ones a playbook sets itself, and passing them as JSON keeps
    // paths with spaces in one piece.
    const QJsonObject vars{{QStringLiteral("fleet_program"), QStringLiteral(VELUMET_FLEET)},
                           {QStringLiteral("fleet_manifest"), dir.filePath(QStringLiteral("site.toml"))},
                           {QStringLiteral("fleet_work_dir"), dir.filePath(QStringLiteral("work"))},
                           {QStringLiteral("reports_dir"), dir.filePath(QStringLiteral("reports"))}};
    QProcess ansible;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Ansible's own temporary files go into the test's folder and are removed with it. Colour is
    // off so that no escape codes end up inside the text searched for below.
    env.insert(QStringLiteral("ANSIBLE_LOCAL_TEMP"), dir.filePath(QStringLiteral("ansible-local")));
    env.insert(QStringLiteral("ANSIBLE_REMOTE_TEMP"), dir.filePath(QStringLiteral("ansible-remote")));
    env.insert(QStringLiteral("ANSIBLE_NOCOLOR"), QStringLiteral("1"));
    env.insert(QStringLiteral("ANSIBLE_RETRY_FILES_ENABLED"), QStringLiteral("0"));
    ansible.setProcessEnvironment(env);
    ansible.setProcessChannelMode(QProcess::MergedChannels);
    ansible.start(m_ansible, {QStringLiteral("-i"), dir.filePath(QStringLiteral("inventory.ini")),
                              QStringLiteral("-e"), QString::fromUtf8(QJsonDocument(vars).toJson(QJsonDocument::Compact)),
                              Examples + QStringLiteral("/fleet/fleet-playbook.yml")});
    QVERIFY(ansible.waitForStarted(ProcessLimitMs));
    // Waiting with the event loop running lets QProcess drain the pipe and notice the end, so a
    // long output cannot block the playbook.
    QVERIFY(QTest::qWaitFor([&] { return ansible.state() == QProcess::NotRunning; }, ProcessLimitMs));
    const QString output = QString::fromUtf8(ansible.readAll());
    // The exit code means something only after a normal exit, so both are checked, and the merged
    // output is shown on failure.
    QVERIFY2(ansible.exitStatus() == QProcess::NormalExit && ansible.exitCode() == ansibleExit, qPrintable(output));

    // The reports came home, whatever the outcome.
    const QJsonObject report = readJson(dir.filePath(QStringLiteral("reports/localhost.json")));
    QCOMPARE(report.value(QStringLiteral("program")).toString(), QStringLiteral("velumet-fleet"));
    QCOMPARE(report.value(QStringLiteral("summary")).toObject().value(QStringLiteral("updated")).toInt(), updated);
    QCOMPARE(report.value(QStringLiteral("summary")).toObject().value(QStringLiteral("failed")).toInt(), 6 - updated);
    QVERIFY(tools_test::readFile(dir.filePath(QStringLiteral("reports/localhost.xml"))).contains("<testsuites"));
    // The program's own summary line must also reach the playbook's output when a device fails, so
    // that the operator sees the counts without opening the report.
    if (failing)
        QVERIFY2(output.contains(QStringLiteral("6 devices: 5 updated, 0 already up to date, 1 failed")), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestFleetAnsible)
#include "tst_fleet_ansible.moc"
