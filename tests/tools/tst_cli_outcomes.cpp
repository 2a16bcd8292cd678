// How the sender tells the outcome: the summary line, the JSON report in
// every outcome, the quiet and verbose levels, an interrupt, and a reader
// that goes away. All through the built programs.

#include "ToolProcess.h"

#include "image/HexImage.h"
#include "protocol/OrvaneUtils.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace tools_test;

namespace {

// Starts the built sender as a child process, in most tests against a DevSim listening on a port
// of its own choosing, and compares exit status, stdout, stderr and the JSON report with expected
// values. Some expectations are literal text and others are computed here with the HexImage and
// OrvaneUtils code, so the programs are held to the library's own blocks and frames. A test starts
// the simulator first, because the sender needs its port on the command line. The tests share one
// temporary folder and keep their files apart by name.
const QString DemoHex = QStringLiteral(VELUMET_TEST_DATA "/../../examples/demo.hex");
const QString HexData = QStringLiteral(VELUMET_TEST_DATA "/hex/");

// Text that does not parse gives a warning with the parser's reason and an empty object. reports()
// rejects the empty object outright; in interrupted() it fails at the comparison of "result".
QJsonObject readReport(const QString& path)
{
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(readFile(path), &e);
    if (e.error != QJsonParseError::NoError)
        qWarning() << "report is no JSON:" << e.errorString();
    return d.object();
}

// toHex() gives lower-case digits, so the report's digest must be in lower case too for the
// comparison to hold.
QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The blocks as the window would send them, entry 0 empty.
QVector<QByteArray> windowBlocks(const QString& hexPath, int blockSize)
{
    // The order matters: CalcChecksum works on the lines that ReadHexLines has filled in, and
    // Hex2BinFile then converts the lines as CalcChecksum left them.
    HexImage::HexText lines;
    HexImage::ReadHexLines(hexPath, lines);
    HexImage::CalcChecksum(lines);
    return HexImage::CutBlocks(HexImage::Hex2BinFile(lines), blockSize);
}

QString withoutStamp(const QString& line)
{
    // Matches a stamp such as "[  0.123] ", with three decimals and a space after the bracket. A
    // log line like "[06] - Bloco recebido" also opens with a bracket but has no decimals, so it
    // stays whole. The anchor limits the removal to the start of the line.
    static const QRegularExpression stamp(QStringLiteral("^\\[ *\\d+\\.\\d{3}\\] "));
    return QString(line).remove(stamp);
}

} // namespace

// Each private slot is run by Qt Test, and a slot with a partner ending in _data runs once for
// each row of that partner's table. Rows must not depend on one another, since a single row can be
// chosen on the command line.
class TestCliOutcomes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void reports_data();
    void reports();
    void interrupted_data();
    void interrupted();
    void closedStdoutDoesNotStopTheTransfer_data();
    void closedStdoutDoesNotStopTheTransfer();
    void verboseDumpsEveryFrameAndChunk();
    void quietPrintsOnlyTheSummary();

private:
    // Deleted with its contents when the test object goes. initTestCase() runs before the other
    // slots and stops the run if the folder could not be made, so they can use its paths
    // unchecked.
    QTemporaryDir m_dir;
};

void TestCliOutcomes::reports_data()
{
    QTest::addColumn<QString>("hex");
    // An empty list alone does not mean that there is no simulator: reports() also starts one for
    // a row whose result is "success", as the paced row needs.
    QTest::addColumn<QStringList>("devsimArgs");   // empty: no simulator (a closed port)
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("lastErr");           // how the last stderr line begins or ends
    QTest::addColumn<int>("acknowledged");
    // Block 0 is the start frame. A row lists just the blocks worth checking, so "0:1/0/0 7:1/0/0"
    // says nothing about blocks 1 to 6.
    QTest::addColumn<QString>("frameCounts");       // "block:attempts/refusals/timeouts", space-separated

    // The 400 ms limit is what a silent device costs per attempt, so it is kept short for the row
    // with a silence. The simulator on the same machine has to answer within it, or a timeout is
    // counted that the row does not expect.
    const QStringList awaited{QStringLiteral("--wait-answer"), QStringLiteral("--timeout"), QStringLiteral("400"),
                              QStringLiteral("--delay"), QStringLiteral("1")};
    const QStringList crc{QStringLiteral("--protocol"), QStringLiteral("crc16")};
    // The script is used up one answer per frame received. The start frame takes "ack"; block 1
    // takes "none" on its first attempt and "nak" on its second, and is acknowledged on its third.
    // That gives 1:3/1/1: three attempts, one refusal, one timeout. Block 2 goes through at once.
    QTest::newRow("success, a silence and a refusal")
        << DemoHex << QStringList{QStringLiteral("--script"), QStringLiteral("ack,none,nak")} << awaited << 0
        << "success" << "every block acknowledged by the device" << 7 << "0:1/0/0 1:3/1/1 2:1/0/0 7:1/0/0";
    // Without --wait-answer the run succeeds but confirms nothing: the acknowledged count stays 0
    // although all 7 blocks went out, and a pause without an answer is not counted as a timeout.
    QTest::newRow("success, paced")
        << DemoHex << QStringList() << QStringList{QStringLiteral("--timeout"), QStringLiteral("5"), QStringLiteral("--delay"), QStringLiteral("1")}
        << 0 << "success" << "sent paced, not confirmed by the device" << 0 << "0:1/0/0 7:1/0/0";
    // The start frame and block 1 take the two "ack", then block 2 is refused four times and given
    // up, hence 2:4/4/0. Block 3 keeps its entry in the report with no attempts. One acknowledged
    // block of 512 bytes is what the message counts.
    QTest::newRow("aborted: four refusals of block 2")
        << DemoHex << crc + QStringList{QStringLiteral("--script"), QStringLiteral("ack,ack,nak,nak,nak,nak")}
        << crc + awaited << 1 << "aborted"
        << "transfer aborted at block 2 of 7 (Erro ao transmitir os dados): 1 block, 512 bytes acknowledged in "
        << 1 << "0:1/0/0 1:1/0/0 2:4/4/0 3:0/0/0";
    // The link fails before the start frame is written, so even entry 0 has no attempts. The port
    // is left off the expected text because it differs from run to run.
    QTest::newRow("refused connection")
        << DemoHex << QStringList() << awaited << 1 << "link-failed" << "nothing is listening on 127.0.0.1:" << 0
        << "0:0/0/0";
    // The file is turned down before there is an image or a block, so the row has no frame counts.
    // reports() returns before it would split them.
    QTest::newRow("refused image") << HexData + QStringLiteral("bad-digit.hex") << QStringList() << awaited << 2
                                   << "refused-image" << "velumet-cli: " << 0 << "";
}

void TestCliOutcomes::reports()
{
    QFETCH(QString, hex);
    QFETCH(QStringList, devsimArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    QFETCH(QString, lastErr);
    QFETCH(int, acknowledged);
    QFETCH(QString, frameCounts);

    // Row names hold spaces, commas and colons. Turning each non-word character into "_" gives a
    // plain file name, and the names stay distinct, so no row reads the report of another.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("\\W")), QStringLiteral("_"));
    const QString reportPath = m_dir.filePath(tag + QStringLiteral(".json"));
    DevSim sim;
    quint16 port = 0;
    // The paced row passes no simulator arguments and yet needs a device to connect to, which the
    // test for "success" covers.
    const bool withSim = !devsimArgs.isEmpty() || result == QLatin1String("success");
    if (withSim) {
        QVERIFY(sim.start(QStringList{QStringLiteral("--tcp"), QStringLiteral(":0")} + devsimArgs));
        port = sim.port();
    } else {
        // The system picks a free port, and the server closes at the end of this block. The number
        // then belongs to a port where nothing listens, which is how the connection comes to be
        // refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    const CliRun cli = runCli(cliArgs + QStringList{QStringLiteral("--tcp"), QStringLiteral(":%1").arg(port),
                                                    QStringLiteral("--report"), reportPath, hex});
    QVERIFY(!cli.crashed);
    QCOMPARE(cli.exitCode, exitCode);
    QVERIFY(!cli.err.isEmpty());
    // A part of the line is enough, since the full text also carries times, rates and the port,
    // which change with each run.
    QVERIFY2(cli.err.last().contains(lastErr), qPrintable(cli.err.last()));

    const QJsonObject r = readReport(reportPath);
    QVERIFY(!r.isEmpty());
    QCOMPARE(r[QStringLiteral("report_format")].toInt(), 1);
    QCOMPARE(r[QStringLiteral("program")].toString(), QStringLiteral("velumet-cli"));
    QCOMPARE(r[QStringLiteral("version")].toString(), QStringLiteral("1.32"));
    QCOMPARE(r[QStringLiteral("result")].toString(), result);
    // Success alone is not confirmation: a paced run ends with "success" and false here, because
    // no answer was awaited.
    QCOMPARE(r[QStringLiteral("device_confirmed")].toBool(),
             result == QLatin1String("success") && cliArgs.contains(QStringLiteral("--wait-answer")));
    QVERIFY(r[QStringLiteral("message")].isString());
    QCOMPARE(r[QStringLiteral("dry_run")].toBool(), false);
    const QJsonObject file = r[QStringLiteral("hex_file")].toObject();
    // Only the file name is compared, so the check does not depend on how the report writes the
    // folders, which in DemoHex include "..".
    QVERIFY(file[QStringLiteral("path")].toString().endsWith(hex.section(u'/', -1)));
    QCOMPARE(file[QStringLiteral("sha256")].toString(), sha256Of(readFile(hex)));
    QCOMPARE(r[QStringLiteral("block_size")].toInt(), 512);
    QCOMPARE(r[QStringLiteral("link")].toObject()[QStringLiteral("address")].toString(),
             QStringLiteral("127.0.0.1:%1").arg(port));
    QCOMPARE(r[QStringLiteral("answers")].toString(),
             cliArgs.contains(QStringLiteral("--wait-answer")) ? QStringLiteral("awaited") : QStringLiteral("paced"));
    const bool crc = cliArgs.contains(QStringLiteral("crc16"));
    QCOMPARE(r[QStringLiteral("protocol")].toString(), crc ? QStringLiteral("CRC16") : QStringLiteral("BCC"));
    if (crc)
        QCOMPARE(r[QStringLiteral("address")].toObject()[QStringLiteral("class_code")].toString(), QStringLiteral("0xAA"));
    else
        QCOMPARE(r[QStringLiteral("address")].toObject()[QStringLiteral("panel")].toInt(), 1);

    // Here image and started must be null and the list of blocks empty. The return is needed: the
    // checks below expect 8 frames, and an empty frameCounts would still split into one empty
    // item, with no counts.at(1) to read.
    if (result == QLatin1String("refused-image")) {
        QVERIFY(r[QStringLiteral("image")].isNull());
        QCOMPARE(r[QStringLiteral("blocks")].toArray().size(), 0);
        QVERIFY(r[QStringLiteral("started")].isNull());
        return;
    }
    const QVector<QByteArray> blocks = windowBlocks(hex, 512);
    QByteArray image;
    for (qsizetype i = 1; i < blocks.size(); ++i)
        image += blocks.at(i);
    const QJsonObject img = r[QStringLiteral("image")].toObject();
    QCOMPARE(r[QStringLiteral("block_count")].toInt(), 7);
    // Seven blocks of 512 bytes mean that the image is longer than six full blocks, 3072 bytes.
    // The size reported is that of the image itself, so it need not reach 3584.
    QVERIFY(img[QStringLiteral("size")].toInt() > 6 * 512);
    QVERIFY(image.startsWith(QByteArray()));
    QCOMPARE(img[QStringLiteral("sha256")].toString().size(), 64);
    QCOMPARE(img[QStringLiteral("check_word")].toString().size(), 8);

    // Both times are read with milliseconds. Equal values are accepted below, as a run that fails
    // to connect can start and end within the same millisecond.
    const QDateTime started = QDateTime::fromString(r[QStringLiteral("started")].toString(), Qt::ISODateWithMs);
    const QDateTime ended = QDateTime::fromString(r[QStringLiteral("ended")].toString(), Qt::ISODateWithMs);
    QVERIFY(started.isValid());
    QVERIFY(ended.isValid());
    QVERIFY(started <= ended);
    QVERIFY(r[QStringLiteral("duration_s")].toDouble() >= 0);
    // The rate has to be a JSON number in the link-failed row too, where no block went out; null
    // or text would fail.
    QVERIFY(r[QStringLiteral("bytes_per_second")].isDouble());
    QCOMPARE(r[QStringLiteral("blocks_acknowledged")].toInt(), acknowledged);

    const QJsonArray frames = r[QStringLiteral("blocks")].toArray();
    QCOMPARE(frames.size(), 8);   // the start frame and blocks 1-7
    // For "1:3/1/1" the part before the colon gives block 1 and the rest splits into 3, 1 and 1.
    // The number is also the index into frames, because the start frame takes entry 0; the "block"
    // field is compared to prove that order.
    for (const QString& item : frameCounts.split(u' ')) {
        const int block = item.section(u':', 0, 0).toInt();
        const QStringList counts = item.section(u':', 1).split(u'/');
        const QJsonObject f = frames.at(block).toObject();
        QCOMPARE(f[QStringLiteral("block")].toInt(), block);
        QCOMPARE(f[QStringLiteral("attempts")].toInt(), counts.at(0).toInt());
        QCOMPARE(f[QStringLiteral("refusals")].toInt(), counts.at(1).toInt());
        QCOMPARE(f[QStringLiteral("timeouts")].toInt(), counts.at(2).toInt());
    }
}

void TestCliOutcomes::interrupted_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    // The status follows the shell's convention of 128 plus the signal number: SIGINT is 2 and
    // gives 130, SIGTERM is 15 and gives 143.
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
}

// Stopped mid-transfer: every log line so far is out, the stop is named
// with its block, the link is closed, and the status tells the signal.
void TestCliOutcomes::interrupted()
{
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    const QString reportPath = m_dir.filePath(QStringLiteral("interrupted-%1.json").arg(signalNumber));

    // Delayed answers and blocks of 16 bytes stretch the transfer, so that it is still far from
    // its end when the signal comes. The sender's timeout of 5000 ms is long enough that the delay
    // does not cause repeats, which would upset the line count below.
    DevSim sim;
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral(":0"), QStringLiteral("--answer-delay"),
                       QStringLiteral("100")}));
    test_support::ProgramProcess sender;
    QVERIFY(sender.start(QStringLiteral(VELUMET_CLI),
                         {QStringLiteral("--tcp"), QStringLiteral(":%1").arg(sim.port()), QStringLiteral("--wait-answer"),
                          QStringLiteral("--timeout"), QStringLiteral("5000"), QStringLiteral("--delay"),
                          QStringLiteral("1"), QStringLiteral("--block-size"), QStringLiteral("16"),
                          QStringLiteral("--report"), reportPath, DemoHex}));
    // Block 3 is out once block 2's line is complete.
    QVERIFY(sender.waitForLine(QStringLiteral("enviando bloco 003 de ")));
    ::kill(pid_t(sender.process().processId()), signalNumber);
    // A handler that ends the program in an orderly way gives an exit status. Death by the signal
    // itself would show up as crashed, so this is checked before the status.
    const CliRun cli = sender.wait();
    QVERIFY(!cli.crashed);
    QCOMPARE(cli.exitCode, exitCode);

    // The log: every line up to the block in hand, none lost or cut.
    const QStringList out = cli.out;
    // Six lines from loading and one for the start frame come first. The other six are the start
    // frame's answer, blocks 1 and 2 with their answers, and the line of block 3, which the test
    // had seen before it sent the signal. That makes 13 at least.
    QVERIFY(out.size() >= 6 + 1 + 2 * 3);
    QCOMPARE(out.at(5), QStringLiteral("Arquivo carregado com sucesso"));
    QCOMPARE(out.at(6), QStringLiteral("Enviando o frame de inicialização..."));
    const QString count = out.at(4).section(u' ', -1);   // "Carregando Bloco N de N"
    int lastBlock = 0;
    // After the start frame a line either announces a block or reports an answer. The announced
    // numbers must rise by one from 001, so a lost, repeated or cut line fails here. At the end
    // lastBlock holds the block in hand when the sender stopped.
    for (qsizetype i = 7; i < out.size(); ++i) {
        const QString& line = out.at(i);
        if (line.startsWith(QLatin1String("enviando bloco "))) {
            QCOMPARE(line, QStringLiteral("enviando bloco %1 de %2").arg(lastBlock + 1, 3, 10, QLatin1Char('0')).arg(count));
            ++lastBlock;
        } else {
            QCOMPARE(line, QStringLiteral("[06] - Bloco recebido"));
        }
    }
    QVERIFY(!out.contains(QStringLiteral("Erro ao transmitir os dados")));
    QVERIFY(!out.contains(QStringLiteral("Dados transmitidos com sucesso")));

    QCOMPARE(cli.err.size(), 1);
    const QString name = signalNumber == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
    // The block in the message must agree with the last one announced in the log, and the total
    // with the one printed while loading.
    QVERIFY2(cli.err.last().startsWith(
                 QStringLiteral("velumet-cli: interrupted by %1 at block %2 of %3: ").arg(name).arg(lastBlock).arg(count)),
             qPrintable(cli.err.last()));
    QVERIFY(cli.err.last().endsWith(QStringLiteral("; the device holds an incomplete image")));

    // The link is closed: the device sees its sender go.
    QVERIFY(sim.waitForLine(QStringLiteral("sender gone")));
    QVERIFY(sim.linesStartingWith(QStringLiteral("summary")).isEmpty());

    const QJsonObject r = readReport(reportPath);
    QCOMPARE(r[QStringLiteral("result")].toString(), QStringLiteral("interrupted"));
    QCOMPARE(r[QStringLiteral("device_confirmed")].toBool(), false);
    // The signal can arrive on either side of the last block's answer. With block 3 announced, 2
    // acknowledged blocks are right if its answer was still due, and 3 if it had come.
    QVERIFY(r[QStringLiteral("blocks_acknowledged")].toInt() >= lastBlock - 1);
    QVERIFY(r[QStringLiteral("blocks_acknowledged")].toInt() <= lastBlock);
}

void TestCliOutcomes::closedStdoutDoesNotStopTheTransfer_data()
{
    QTest::addColumn<QString>("devsimArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lastErr");
    QTest::newRow("success") << QString() << 0 << QStringLiteral("every block acknowledged by the device");
    // The first three answers go to the start frame and blocks 1 and 2. After that the simulator
    // stays silent, so block 3 runs out of attempts and the transfer aborts with status 1, long
    // after the log's reader has gone.
    QTest::newRow("abort") << QStringLiteral("--script ack,ack,ack --answer none") << 1
                           << QStringLiteral("the device holds an incomplete image");
}

// `velumet-cli ... | head -2`: the reader is gone after two lines, during
// preparation; the transfer goes on to its end and the status tells it.
void TestCliOutcomes::closedStdoutDoesNotStopTheTransfer()
{
    QFETCH(QString, devsimArgs);
    QFETCH(int, exitCode);
    QFETCH(QString, lastErr);
    // The exit code differs between the two rows, so it serves to keep their files apart.
    const QString received = m_dir.filePath(QStringLiteral("head-received-%1.bin").arg(exitCode));
    const QString sent = m_dir.filePath(QStringLiteral("head-sent-%1.bin").arg(exitCode));
    DevSim sim;
    QVERIFY(sim.start(QStringList{QStringLiteral("--tcp"), QStringLiteral(":0"), QStringLiteral("--out"), received}
                      + devsimArgs.split(u' ', Qt::SkipEmptyParts)));
    QProcess shell;
    // head leaves after two lines, and later writes by the sender meet a pipe without a reader.
    // PIPESTATUS[0] is the sender's own status, not head's, and must be read by the very next
    // command. The echo goes to stderr because the test compares stdout with exactly what head let
    // through.
    const QString command = QStringLiteral("set -o pipefail; '%1' --tcp :%2 --wait-answer --timeout 300 --delay 20 "
                                           "--block-size 64 --write-image '%3' '%4' | head -2; "
                                           "echo \"status ${PIPESTATUS[0]}\" >&2")
                                .arg(QStringLiteral(VELUMET_CLI)).arg(sim.port()).arg(sent, DemoHex);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
    QVERIFY(shell.waitForFinished(ProcessLimitMs));
    const QStringList out = QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    const QStringList err = QString::fromUtf8(shell.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(out, (QStringList{QStringLiteral("Carregando o arquivo .hex"), QStringLiteral("Calculando o CheckSum")}));
    QCOMPARE(err.last(), QStringLiteral("status %1").arg(exitCode));
    // The shell's status line comes last, written after the pipeline has ended, so the line before
    // it is the sender's closing message.
    QVERIFY2(err.at(err.size() - 2).contains(lastErr), qPrintable(err.join(u'\n')));
    if (exitCode == 0) {
        // The whole image arrived, although nobody read the log after its second line.
        QVERIFY(sim.waitForLine(QStringLiteral("summary ")));
        // The comparison is repeated until the limit, so the simulator may finish its output file
        // a little after printing the summary.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(received), readFile(sent), ProcessLimitMs);
    }
}

// A two-block transfer with -v: time stamps, and every frame written and
// chunk received as a hex dump, in the order they happened.
void TestCliOutcomes::verboseDumpsEveryFrameAndChunk()
{
    // The 32 bytes fill two blocks of 16 exactly, which keeps the expected log short enough to be
    // built in full. With the empty entry 0, windowBlocks gives three entries.
    const QString hex = writeHex(m_dir.filePath(QStringLiteral("two-blocks.hex")), sampleImage(32));
    DevSim sim;
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral(":0")}));
    const CliRun cli = runCli({QStringLiteral("-v"), QStringLiteral("--tcp"), QStringLiteral(":%1").arg(sim.port()),
                               QStringLiteral("--wait-answer"), QStringLiteral("--timeout"), QStringLiteral("2000"),
                               QStringLiteral("--delay"), QStringLiteral("1"), QStringLiteral("--block-size"),
                               QStringLiteral("16"), hex});
    QCOMPARE(cli.exitCode, 0);

    const QVector<QByteArray> blocks = windowBlocks(hex, 16);
    QCOMPARE(blocks.size(), 3);
    // Builds the expected dump, 16 bytes to a row: offset in four hexadecimal digits, the bytes,
    // then their text with "." for anything outside printable ASCII. Bytes from 0x80 up give "."
    // whether char is signed or not.
    const auto dumpRows = [](const QByteArray& bytes) {
        QStringList rows;
        for (qsizetype at = 0; at < bytes.size(); at += 16) {
            QString hexText = QString::fromLatin1(bytes.mid(at, 16).toHex(' ').toUpper());
            QString text;
            for (const char c : bytes.mid(at, 16))
                text += (c >= 0x20 && c < 0x7F) ? QChar(c) : QChar(u'.');
            // Eight bytes take 23 characters, 8 times 2 digits and 7 spaces. A longer row gets a
            // second space after the eighth byte. A full row is then 48 characters wide, and
            // padding to 49 keeps the text column in line for short rows.
            if (hexText.size() > 23)
                hexText.insert(24, u' ');
            rows << QStringLiteral("  %1  %2 |%3|").arg(at, 4, 16, QLatin1Char('0')).arg(hexText.leftJustified(49), text);
        }
        return rows;
    };
    const auto written = [&](const QByteArray& frame) {
        return QStringList{QStringLiteral("> %1 bytes").arg(frame.size())} + dumpRows(frame);
    };
    // The answer is a single byte, hence "byte" and not "bytes", and its dump comes before the log
    // line that interprets it.
    const QStringList ack = QStringList{QStringLiteral("< 1 byte")} + dumpRows(QByteArray(1, '\x06'))
                            + QStringList{QStringLiteral("[06] - Bloco recebido")};

    QStringList expected{
        QStringLiteral("velumet-cli 1.32: TCP 127.0.0.1:%1, BCC panel 1, answers awaited 2000 ms, delay 1 ms, "
                       "blocks of 16 bytes").arg(sim.port()),
        QStringLiteral("Carregando o arquivo .hex"), QStringLiteral("Calculando o CheckSum"),
        QStringLiteral("Gerando o arquivo binário"), QStringLiteral("Carregando arquivo"),
        QStringLiteral("Carregando Bloco 2 de 2"), QStringLiteral("Arquivo carregado com sucesso"),
        QStringLiteral("Enviando o frame de inicialização...")};
    // The frames are made by the library with panel 1 and a total of 2 blocks, block number 0
    // being the start frame. Any difference in a byte the sender writes shows up as a different
    // dump row.
    expected << written(OrvaneUtils::CreateFrameBcc(OrvaneUtils::StartData, 1, 0, 2)) << ack;
    for (int k = 1; k <= 2; ++k) {
        expected << QStringLiteral("enviando bloco 00%1 de 2").arg(k);
        expected << written(OrvaneUtils::CreateFrameBcc(blocks.at(k), 1, k, 2)) << ack;
    }
    expected << QStringLiteral("Dados transmitidos com sucesso");

    QStringList got;
    qint64 lastMs = -1;
    for (const QString& line : cli.out) {
        got << withoutStamp(line);
        // An answer's log line opens with a bracket even without a stamp, so the bracket alone
        // proves nothing. The line has a stamp if withoutStamp() changed it.
        if (line.startsWith(u'[') && got.last() != line) {
            // Adding 0.5 before the cut to a whole number rounds to the nearest millisecond.
            // Without it 0.123 s could come out as 122, if the product falls just under 123.
            const qint64 ms = qint64(line.mid(1, line.indexOf(u']') - 1).trimmed().toDouble() * 1000 + 0.5);
            QVERIFY2(ms >= lastMs, qPrintable(line));   // time only moves on
            lastMs = ms;
        }
    }
    // One comparison covers the whole log, so the order of dumps, announcements and answers is
    // checked along with their text.
    QCOMPARE(got, expected);
    // The start frame as a technician reads it.
    QCOMPARE(expected.at(9), QStringLiteral("  0000  01 02 01 AA 00 04 00 02  02 55 03 62%1|.........U.b|").arg(QString(14, u' ')));
    QCOMPARE(cli.err.size(), 1);
    QVERIFY(cli.err.first().endsWith(QStringLiteral("every block acknowledged by the device")));
}

void TestCliOutcomes::quietPrintsOnlyTheSummary()
{
    DevSim sim;
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral(":0")}));
    const CliRun cli = runCli({QStringLiteral("-q"), QStringLiteral("--tcp"), QStringLiteral(":%1").arg(sim.port()),
                               QStringLiteral("--timeout"), QStringLiteral("5"), QStringLiteral("--delay"),
                               QStringLiteral("1"), DemoHex});
    QCOMPARE(cli.exitCode, 0);
    QVERIFY(cli.out.isEmpty());
    QCOMPARE(cli.err.size(), 1);
    // The 3584 bytes are 7 blocks of 512, the fill of the last block included. Time and rate vary,
    // so only their form is fixed, and the anchors allow nothing before or after the sentence.
    static const QRegularExpression summary(QStringLiteral(
        "^velumet-cli: 7 blocks, 3584 bytes in \\d+\\.\\d\\d s \\(\\d+ bytes/s\\): sent paced, not confirmed by the device$"));
    QVERIFY2(summary.match(cli.err.first()).hasMatch(), qPrintable(cli.err.first()));
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliOutcomes)
#include "tst_cli_outcomes.moc"
