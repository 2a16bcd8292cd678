// The example playbook of examples/fleet, run by ansible-playbook against
// this computer as two site hosts, each given its own manifest (pointed at
// two simulated gateways of its own) and folder in the inventory file, as a
// site's inventory gives them: velumet-fleet runs for each and its JSON
// report and JUnit XML are collected, also when a device fails. Skipped
// where Ansible is not installed.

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

void TestFleetAnsible::playbookCollectsReports_data()
{
    QTest::addColumn<bool>("failing");     // on site-b, panel 3 of the second gateway never answers
    QTest::addColumn<int>("ansibleExit");
    QTest::addColumn<int>("updatedB");
    QTest::newRow("every device answers") << false << 0 << 6;
    QTest::newRow("one device fails") << true << 2 << 5;
}

void TestFleetAnsible::playbookCollectsReports()
{
    QFETCH(bool, failing);
    QFETCH(int, ansibleExit);
    QFETCH(int, updatedB);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Two site hosts (both this computer), each with two gateways of its own.
    DevSim gateways[4];
    for (int g = 0; g < 4; ++g) {
        QStringList args{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--panel"), QStringLiteral("1-3")};
        if (failing && g == 3)
            args << QStringLiteral("--fail") << QStringLiteral("3");
        QVERIFY(gateways[g].start(args));
    }

    // The example manifest, pointed at a host's simulators and the example firmware.
    const QString example = QString::fromUtf8(tools_test::readFile(Examples + QStringLiteral("/fleet/site.toml")));
    QVERIFY(example.contains(QStringLiteral("127.0.0.1:2111")) && example.contains(QStringLiteral("127.0.0.1:2112")));
    QString inventory = QStringLiteral("[sites]\n");
    const QStringList hosts{QStringLiteral("site-a"), QStringLiteral("site-b")};
    for (int h = 0; h < 2; ++h) {
        QString manifest = example;
        manifest.replace(QStringLiteral("127.0.0.1:2111"), QStringLiteral("127.0.0.1:%1").arg(gateways[2 * h].port()));
        manifest.replace(QStringLiteral("127.0.0.1:2112"), QStringLiteral("127.0.0.1:%1").arg(gateways[2 * h + 1].port()));
        manifest.replace(QStringLiteral("\"../demo.hex\""),
                         QStringLiteral("\"%1\"").arg(QFileInfo(Examples + QStringLiteral("/demo.hex")).absoluteFilePath()));
        manifest.replace(QStringLiteral("timeout = 500"), QStringLiteral("timeout = 200"));
        const QString host = hosts.at(h);
        QVERIFY(writeText(dir.filePath(host + QStringLiteral(".toml")), manifest));
        QVERIFY(QDir(dir.path()).mkpath(host));
        // Per host, as a site's inventory says it: its own manifest and folder.
        inventory += QStringLiteral("%1 ansible_connection=local fleet_manifest=%2 fleet_work_dir=%3\n")
                         .arg(host, dir.filePath(host + QStringLiteral(".toml")), dir.filePath(host));
    }
    inventory += QStringLiteral("\n[sites:vars]\nansible_python_interpreter=/usr/bin/python3\nfleet_program=%1\nreports_dir=%2\n")
                     .arg(QStringLiteral(VELUMET_FLEET), dir.filePath(QStringLiteral("reports")));
    QVERIFY(writeText(dir.filePath(QStringLiteral("inventory.ini")), inventory));

    QProcess ansible;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ANSIBLE_LOCAL_TEMP"), dir.filePath(QStringLiteral("ansible-local")));
    env.insert(QStringLiteral("ANSIBLE_REMOTE_TEMP"), dir.filePath(QStringLiteral("ansible-remote")));
    env.insert(QStringLiteral("ANSIBLE_NOCOLOR"), QStringLiteral("1"));
    env.insert(QStringLiteral("ANSIBLE_RETRY_FILES_ENABLED"), QStringLiteral("0"));
    ansible.setProcessEnvironment(env);
    ansible.setProcessChannelMode(QProcess::MergedChannels);
    // No -e: every value comes from the inventory file.
    ansible.start(m_ansible, {QStringLiteral("-i"), dir.filePath(QStringLiteral("inventory.ini")),
                              Examples + QStringLiteral("/fleet/fleet-playbook.yml")});
    QVERIFY(ansible.waitForStarted(ProcessLimitMs));
    QVERIFY(QTest::qWaitFor([&] { return ansible.state() == QProcess::NotRunning; }, ProcessLimitMs));
    const QString output = QString::fromUtf8(ansible.readAll());
    QVERIFY2(ansible.exitStatus() == QProcess::NormalExit && ansible.exitCode() == ansibleExit, qPrintable(output));

    // Each host ran its own manifest, and its reports came home, whatever the outcome.
    for (int h = 0; h < 2; ++h) {
        const QString host = hosts.at(h);
        const int updated = h == 0 ? 6 : updatedB;
        const QJsonObject report = readJson(dir.filePath(QStringLiteral("reports/%1.json").arg(host)));
        QCOMPARE(report.value(QStringLiteral("program")).toString(), QStringLiteral("velumet-fleet"));
        QCOMPARE(report.value(QStringLiteral("manifest")).toString(), dir.filePath(host + QStringLiteral(".toml")));
        QCOMPARE(report.value(QStringLiteral("summary")).toObject().value(QStringLiteral("updated")).toInt(), updated);
        QCOMPARE(report.value(QStringLiteral("summary")).toObject().value(QStringLiteral("failed")).toInt(), 6 - updated);
        QVERIFY(tools_test::readFile(dir.filePath(QStringLiteral("reports/%1.xml").arg(host))).contains("<testsuites"));
        QVERIFY(QFile::exists(dir.filePath(host + QStringLiteral("/site.state.json"))));
    }
    if (failing)
        QVERIFY2(output.contains(QStringLiteral("6 devices: 5 updated, 0 already up to date, 1 failed")), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestFleetAnsible)
#include "tst_fleet_ansible.moc"
