// The files a fleet run writes (--state, --report, --junit), checked before
// any link opens: one naming another, or the manifest, is refused with
// status 2 and nothing is sent; the site's state is kept.

#include "FleetProcess.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace fleet_test;

namespace {

// Runs velumet-fleet in a fresh temporary folder with output options that collide, and checks that
// it stops before it connects. Each data row gives the options and the one stderr line expected.
// The test function builds a manifest that would otherwise lead to a real send, pointing at a
// listening socket of its own, so a connection attempt would show up there. Manifest and state
// file are compared byte for byte afterwards.
const QString DemoHex = QStringLiteral(VELUMET_TEST_DATA "/../../examples/demo.hex");

} // namespace

class TestFleetOutputs : public QObject {
    Q_OBJECT
private slots:
    void refusedBeforeSending_data();
    void refusedBeforeSending();
};

void TestFleetOutputs::refusedBeforeSending_data()
{
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QString>("err");
    // No --state is given here: the clash is with the default state file, which for site.toml is
    // site.state.json.
    QTest::newRow("report names the state file")
        << QStringList{QStringLiteral("--report"), QStringLiteral("site.state.json")}
        << QStringLiteral("velumet-fleet: --state and --report name the same file site.state.json — give each its own file");
    QTest::newRow("junit names the manifest")
        << QStringList{QStringLiteral("--junit"), QStringLiteral("site.toml")}
        << QStringLiteral("velumet-fleet: --junit names the manifest site.toml, which it would overwrite — give another path");
    // The manifest is passed as site.toml but the option says ./site.toml, so a plain text
    // comparison of the two paths would miss the clash. The message repeats the path as typed.
    QTest::newRow("state names the manifest")
        << QStringList{QStringLiteral("--state"), QStringLiteral("./site.toml")}
        << QStringLiteral("velumet-fleet: --state names the manifest ./site.toml, which it would overwrite — give another path");
    QTest::newRow("report and junit name one file")
        << QStringList{QStringLiteral("--report"), QStringLiteral("out"), QStringLiteral("--junit"), QStringLiteral("out")}
        << QStringLiteral("velumet-fleet: --report and --junit name the same file out — give each its own file");
}

void TestFleetOutputs::refusedBeforeSending()
{
    QFETCH(QStringList, outputs);
    QFETCH(QString, err);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::copy(DemoHex, dir.filePath(QStringLiteral("fw.hex"))));
    QTcpServer gateway;
    QVERIFY(gateway.listen(QHostAddress::LocalHost, 0));
    const QString manifest = QStringLiteral("[[link]]\nname = \"bus\"\ntcp = \"127.0.0.1:") + QString::number(gateway.serverPort())
                             + QStringLiteral("\"\n\n[[device]]\nname = \"p1\"\nlink = \"bus\"\npanel = 1\nfirmware = \"fw.hex\"\n");
    QVERIFY(writeText(dir.filePath(QStringLiteral("site.toml")), manifest));
    const QByteArray state = "{\"program\": \"velumet-fleet\", \"format\": 1, \"devices\": {}}\n";
    QFile f(dir.filePath(QStringLiteral("site.state.json")));
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(state) == state.size());
    // Closing flushes QFile's buffer; without it the child process could read an empty state file.
    f.close();

    const FleetRunResult r = runFleet(dir.path(), outputs + QStringList{QStringLiteral("site.toml")});
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, QStringList{err});
    // The first check catches a connection already accepted, the second one still queued in the
    // system or arriving within 100 ms.
    QVERIFY2(!gateway.hasPendingConnections() && !gateway.waitForNewConnection(100), "a link was opened");
    QCOMPARE(tools_test::readFile(dir.filePath(QStringLiteral("site.toml"))), manifest.toUtf8());
    QCOMPARE(tools_test::readFile(dir.filePath(QStringLiteral("site.state.json"))), state);
}

QTEST_GUILESS_MAIN(TestFleetOutputs)
#include "tst_fleet_outputs.moc"
