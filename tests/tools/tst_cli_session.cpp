// What the sender says about the other end of its link: a peer that answers
// with text (a service on the wrong port) gets one line, not one per byte;
// names holding "%1" are printed as written.

#include "ToolProcess.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace tools_test;

namespace {

const QString DemoHex = QStringLiteral(VELUMET_TEST_DATA "/../../examples/demo.hex");

} // namespace

class TestCliSession : public QObject {
    Q_OBJECT
private slots:
    void textAnswerGetsOneLine_data();
    void textAnswerGetsOneLine();
    void namesArePrintedAsWritten();
};

void TestCliSession::textAnswerGetsOneLine_data()
{
    QTest::addColumn<QStringList>("format");
    QTest::newRow("bcc") << QStringList();
    QTest::newRow("crc16") << QStringList{QStringLiteral("--protocol"), QStringLiteral("crc16")};
}

// An SSH server greets whoever connects: the gateway's address with the wrong port.
void TestCliSession::textAnswerGetsOneLine()
{
    QFETCH(QStringList, format);
    QTcpServer ssh;
    QVERIFY(ssh.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> peers;
    QObject::connect(&ssh, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* peer = ssh.nextPendingConnection()) {
            peer->write("SSH-2.0-OpenSSH_9.2\r\n");
            peers << peer;
        }
    });
    const CliRun cli = runCli(format + QStringList{QStringLiteral("--tcp"), QStringLiteral(":%1").arg(ssh.serverPort()),
                                                   QStringLiteral("--wait-answer"), QStringLiteral("--timeout"),
                                                   QStringLiteral("300"), QStringLiteral("--delay"), QStringLiteral("1"),
                                                   DemoHex});
    const QString remark = QStringLiteral("the other end sent text, not a device's answer ('SSH-2.0-OpenSSH_9.2'): "
                                          "is this the gateway's port?");
    QCOMPARE(cli.exitCode, 1);
    QCOMPARE(cli.out.count(remark), 1);
    for (const QString& line : cli.out)
        QVERIFY2(!line.contains(QStringLiteral("Falha na transmissão")), qPrintable(line));
    // Preparing (6 lines), the start frame and its tries, the remark, the abort.
    QVERIFY2(cli.out.size() <= 12, qPrintable(cli.out.join(u'\n')));
    QCOMPARE(cli.out.last(), QStringLiteral("Erro ao transmitir os dados"));
    QVERIFY2(cli.err.last().startsWith(QStringLiteral("velumet-cli: transfer aborted at the start frame")),
             qPrintable(cli.err.last()));
    QVERIFY2(cli.err.last().endsWith(QStringLiteral("; no block was sent; ") + remark), qPrintable(cli.err.last()));
    qDeleteAll(peers);
}

void TestCliSession::namesArePrintedAsWritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString port = dir.filePath(QStringLiteral("tty%1"));
    const CliRun cli = runCli({QStringLiteral("-v"), QStringLiteral("--serial"), port, QStringLiteral("--delay"),
                               QStringLiteral("7"), DemoHex});
    QCOMPARE(cli.exitCode, 1);
    QVERIFY2(cli.out.value(0).endsWith(QStringLiteral(": serial %1 at 19200 bit/s, RTS 50 ms, BCC panel 1, paced every "
                                                      "1000 ms, delay 7 ms, blocks of 512 bytes").arg(port)),
             qPrintable(cli.out.value(0)));
    QCOMPARE(cli.err.size(), 1);
    QVERIFY2(cli.err.first().contains(port), qPrintable(cli.err.first()));
}

QTEST_GUILESS_MAIN(TestCliSession)
#include "tst_cli_session.moc"
