// HEX files a device may not start, given to the sender: each finding is one
// line on stderr and the file is refused (status 2) before any link opens,
// unless --force sends it with the findings as warnings. Sound files from
// the ARM toolchain, and stored files whose fourth line was patched earlier,
// go through silently.

#include "ToolProcess.h"

#include "image/HexImage.h"
#include "image/HexIntegrity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace tools_test;

namespace {

// The macro is joined to its neighbour by literal concatenation, so the build has to define it as
// a quoted string. The trailing slash matters because file names are appended directly.
const QString HexData = QStringLiteral(VELUMET_TEST_DATA "/hex/");
const QString DemoHex = QStringLiteral(VELUMET_TEST_DATA "/../../examples/demo.hex");

// The findings of a file in our programs' English wording, from the pure check itself.
QStringList describedFindings(const QString& path)
{
    // The four steps depend on their order: the text is read, CalcChecksum works on those same
    // lines, and only then are they turned into the image.
    HexImage::HexText lines;
    HexImage::ReadHexLines(path, lines);
    HexImage::CalcChecksum(lines);
    QStringList described;
    // The check gets two views of one file: its bytes as stored, read from disk again and so
    // untouched by CalcChecksum, and the image built from the processed lines. The findings keep
    // the order in which the check returns them, and dryRun relies on that order.
    for (const HexIntegrity::Finding& f : HexIntegrity::Check(readFile(path), HexImage::Hex2BinFile(lines)))
        described << HexIntegrity::describe(f);
    return described;
}

// The closing stderr line of a refusal, kept in one place because dryRun and
// refusedBeforeTheLinkOpens both compare it word for word.
QString refusal(const QString& path)
{
    return QStringLiteral("velumet-cli: %1 refused: a device may not start this firmware; give --force to send it "
                          "anyway").arg(path);
}

} // namespace

// dryRun works through the table of files without a device and compares stderr, exit status and
// JSON report with the check called in-process. The other two slots start a device simulator, one
// to show that a refused file causes no connection, the other that --force delivers the same kind
// of file.
class TestCliIntegrity : public QObject {
    Q_OBJECT
private slots:
    // QTemporaryDir reports a failed creation only through isValid. When initTestCase fails, Qt
    // Test runs none of the other slots, so they can count on the directory.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void dryRun_data();
    void dryRun();
    void refusedBeforeTheLinkOpens();
    void forceSendsWithWarnings();

private:
    // Shared by all slots and rows and removed with its contents at the end, so file names in it
    // have to differ from row to row.
    QTemporaryDir m_dir;
};

void TestCliIntegrity::dryRun_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("findings");   // as printed after "velumet-cli: PATH: "
    QTest::addColumn<QStringList>("kinds");      // in the report

    const QString i = HexData + QStringLiteral("integrity/");
    const QString noEnd = QStringLiteral("no end-of-file record (the file may have been cut short)");
    QTest::newRow("toolchain file") << HexData + "arm7-vectors.hex" << 0 << QStringList() << QStringList();
    QTest::newRow("example program") << DemoHex << 0 << QStringList() << QStringList();
    QTest::newRow("fourth line patched, checksum stale") << i + "stale-fourth-line.hex" << 0 << QStringList()
                                                         << QStringList();
    // As the compiler's objcopy writes it: the vector table on lines one and two.
    QTest::newRow("without the header records") << i + "no-header.hex" << 0 << QStringList() << QStringList();
    QTest::newRow("cut mid-record")
        << i + "cut-mid-record.hex" << 2
        << QStringList{"line 9: not a HEX record (a record is ':' and then pairs of hexadecimal digits, as many as "
                       "its byte count says)", "line 9: " + noEnd}
        << QStringList{"not-a-record", "no-end-of-file"};
    QTest::newRow("no end-of-file record") << i + "no-end.hex" << 2 << QStringList{"line 13: " + noEnd}
                                           << QStringList{"no-end-of-file"};
    QTest::newRow("wrong checksum") << i + "bad-checksum.hex" << 2
                                    << QStringList{"line 7: the record's checksum does not match its bytes"}
                                    << QStringList{"bad-checksum"};
    QTest::newRow("gap") << i + "gap.hex" << 2 << describedFindings(i + "gap.hex") << QStringList{"address-gap"};
    QTest::newRow("going back") << i + "going-back.hex" << 2 << describedFindings(i + "going-back.hex")
                                << QStringList{"address-back"};
    QTest::newRow("unknown record type") << i + "unknown-type.hex" << 2
                                         << QStringList{"line 14: a record type other than 00-05; its data do not "
                                                        "reach the image"}
                                         << QStringList{"unknown-type"};
}

void TestCliIntegrity::dryRun()
{
    QFETCH(QString, path);
    QFETCH(int, exitCode);
    QFETCH(QStringList, findings);
    QFETCH(QStringList, kinds);
    // The printed findings are those of the check itself, in its order.
    QCOMPARE(findings, describedFindings(path));

    const QString reportPath = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') + ".json");
    const CliRun cli = runCli({QStringLiteral("--dry-run"), QStringLiteral("--report"), reportPath, path});
    QCOMPARE(cli.exitCode, exitCode);
    QCOMPARE(cli.out.value(5), QStringLiteral("Arquivo carregado com sucesso"));   // the load's own log is unchanged
    QStringList expected;
    for (const QString& f : findings)
        expected << QStringLiteral("velumet-cli: %1: %2").arg(path, f);
    if (exitCode != 0)
        expected << refusal(path);
    // A dry run that found the file fit ends with its summary.
    QStringList err = cli.err;
    if (exitCode == 0) {
        QVERIFY(!err.isEmpty() && onlyDryRunSummary({err.last()}));
        err.removeLast();
    }
    QCOMPARE(err, expected);

    const QJsonObject report = QJsonDocument::fromJson(readFile(reportPath)).object();
    QCOMPARE(report[QStringLiteral("result")].toString(),
             exitCode == 0 ? QStringLiteral("success") : QStringLiteral("refused-image"));
    QCOMPARE(report[QStringLiteral("dry_run")].toBool(), true);
    QStringList reported;
    for (const QJsonValue& f : report[QStringLiteral("findings")].toArray())
        reported << f.toObject()[QStringLiteral("kind")].toString();
    QCOMPARE(reported, kinds);
}

// Without --dry-run too: the device never sees a connection.
void TestCliIntegrity::refusedBeforeTheLinkOpens()
{
    DevSim sim;
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral(":0")}));
    const QString path = HexData + QStringLiteral("integrity/gap.hex");
    const CliRun cli = runCli({QStringLiteral("--tcp"), QStringLiteral(":%1").arg(sim.port()),
                               QStringLiteral("--wait-answer"), path});
    QCOMPARE(cli.exitCode, 2);
    QCOMPARE(cli.err.size(), 2);
    QCOMPARE(cli.err.last(), refusal(path));
    QVERIFY(!cli.out.contains(QStringLiteral("Enviando o frame de inicialização...")));
    // A sender that did connect would show up before this probe's own connection.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, sim.port());
    QVERIFY(probe.waitForConnected(ProcessLimitMs));
    QVERIFY(sim.waitForLine(QStringLiteral("sender connected")));
    QCOMPARE(sim.linesStartingWith(QStringLiteral("sender connected")).size(), 1);
}

void TestCliIntegrity::forceSendsWithWarnings()
{
    const QString received = m_dir.filePath(QStringLiteral("forced.bin"));
    const QString sent = m_dir.filePath(QStringLiteral("forced-sent.bin"));
    DevSim sim;
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral(":0"), QStringLiteral("--out"), received}));
    const QString path = HexData + QStringLiteral("integrity/bad-checksum.hex");
    // The sender also writes the image it sends to a file, which gives the test something to
    // compare with what the device stored.
    const CliRun cli = runCli({QStringLiteral("--tcp"), QStringLiteral(":%1").arg(sim.port()), QStringLiteral("--force"),
                               QStringLiteral("--wait-answer"), QStringLiteral("--delay"), QStringLiteral("1"),
                               QStringLiteral("--write-image"), sent, path});
    QCOMPARE(cli.exitCode, 0);
    // The finding as a warning and the closing summary; a refusal line would make it three.
    QCOMPARE(cli.err.size(), 2);
    QCOMPARE(cli.err.first(), QStringLiteral("velumet-cli: warning: %1: line 7: the record's checksum does not match "
                                             "its bytes").arg(path));
    QVERIFY(cli.err.last().endsWith(QStringLiteral("every block acknowledged by the device")));
    QVERIFY(sim.waitForLine(QStringLiteral("summary ")));
    // The device writes its file in another process and at its own pace, so both files are read
    // again until they agree or the limit passes.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(received), readFile(sent), ProcessLimitMs);
}

// A main without a GUI still provides the application object and event loop that sockets and
// processes need, and it runs on machines without a display.
QTEST_GUILESS_MAIN(TestCliIntegrity)
#include "tst_cli_integrity.moc"
