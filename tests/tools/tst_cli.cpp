// The sender on its own: its arguments, the image it prepares (compared with
// the image functions themselves), and how it reports what went wrong.

#include "ToolProcess.h"
#include "../support/TerminalCapture.h"

#include "image/HexImage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QtTest>

using namespace tools_test;

namespace {

const QString DemoHex = QStringLiteral(VELUMET_TEST_DATA "/../../examples/demo.hex");
// Ends with a slash, so a file name can be appended directly.
const QString HexData = QStringLiteral(VELUMET_TEST_DATA "/hex/");

// The blocks as the window would send them.
QByteArray windowBlocks(const QString& hexPath, int blockSize)
{
    // The same steps that the program's log names, called directly: read the lines, calculate the
    // checksum, make the binary, cut it. The checksum step works on the lines themselves, so it
    // has to come before the conversion that reads them.
    HexImage::HexText lines;
    HexImage::ReadHexLines(hexPath, lines);
    HexImage::CalcChecksum(lines);
    const QVector<QByteArray> blocks = HexImage::CutBlocks(HexImage::Hex2BinFile(lines), blockSize);
    QByteArray all;
    // Entry 0 of the cut list is left out; the bytes to compare start with entry 1. With an empty
    // list the loop does not run and the result is empty, which the caller rejects.
    for (qsizetype i = 1; i < blocks.size(); ++i)
        all += blocks.at(i);
    return all;
}

} // namespace

// Most tests run the sender to its end through runCli() and compare its exit status, stdout as the
// log, and stderr as the message. Two start the process themselves, one to run it as another user
// and one to give it a terminal.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    // A failure here makes Qt Test skip the remaining tests, all of which may then rely on the
    // folder for their files.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void writeImageEqualsTheWindowsBlocks_data();
    void writeImageEqualsTheWindowsBlocks();
    void dryRunLog();
    void badInput_data();
    void badInput();
    void linkCannotBeOpened_data();
    void linkCannotBeOpened();
    void helpNamesEveryOption();
    void serialPermissionSaysWhatToDo();
    void progressBarRedrawsAtMostTenTimesASecond_data();
    void progressBarRedrawsAtMostTenTimesASecond();

private:
    QTemporaryDir m_dir;
};

// The block sizes are chosen around the size of the demo image, 3080 bytes. A size of 100 needs 31
// blocks, the last with only 80 bytes of data, and 8192 holds the whole image in one block.
void TestCli::writeImageEqualsTheWindowsBlocks_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<int>("blockSize");
    QTest::newRow("demo, 512") << DemoHex << 512;
    QTest::newRow("demo, 100: last block padded") << DemoHex << 100;
    QTest::newRow("demo, one block larger than the image") << DemoHex << 8192;
    QTest::newRow("gap between records") << HexData + QStringLiteral("gap.hex") << 16;
    QTest::newRow("record after the end record") << HexData + QStringLiteral("after-eof.hex") << 7;
}

// The expected bytes come from the image functions and not from a stored file, so a change in
// those functions moves both sides together. What is tested is that the program adds and loses
// nothing on the way to the file.
void TestCli::writeImageEqualsTheWindowsBlocks()
{
    QFETCH(QString, hex);
    QFETCH(int, blockSize);
    // The row's tag is part of the name, so a row cannot pass on a file that an earlier row has
    // left.
    const QString out = m_dir.filePath(QStringLiteral("blocks-%1.bin").arg(QTest::currentDataTag()));
    // --force: a file with integrity findings still gives the window's blocks.
    const CliRun cli = runCli({QStringLiteral("--dry-run"), QStringLiteral("--force"), QStringLiteral("--block-size"),
                               QString::number(blockSize), QStringLiteral("--write-image"), out, hex});
    QCOMPARE(cli.exitCode, 0);
    const QByteArray expected = windowBlocks(hex, blockSize);
    // Two empty arrays would compare equal, so a HEX file that gave no blocks at all could
    // otherwise pass.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(readFile(out), expected);
    // Holds only if the last block is filled up to the full size: the demo image in blocks of 100
    // has to give 3100 bytes, not 3080.
    QCOMPARE(readFile(out).size() % blockSize, 0);
}

void TestCli::dryRunLog()
{
    const QString sent = m_dir.filePath(QStringLiteral("dry-run.bin"));
    const CliRun cli = runCli({QStringLiteral("--dry-run"), QStringLiteral("--write-image"), sent, DemoHex});
    QCOMPARE(cli.exitCode, 0);
    // The whole list is compared, so an extra line, a missing one or another order fails. The
    // block counter appears once, with its final value.
    QCOMPARE(cli.out, (QStringList{QStringLiteral("Carregando o arquivo .hex"), QStringLiteral("Calculando o CheckSum"),
                                   QStringLiteral("Gerando o arquivo binário"), QStringLiteral("Carregando arquivo"),
                                   QStringLiteral("Carregando Bloco 7 de 7"),
                                   QStringLiteral("Arquivo carregado com sucesso")}));
    // One summary line: the image, its blocks and check word, and the digest of exactly what a device would receive.
    const QByteArray bytes = readFile(sent);
    // 3080 bytes are 6 × 512 + 8, hence 7 blocks. The size and digest of the image as sent are
    // taken from the written file, which includes the filling of the last block: 7 × 512 = 3584
    // bytes.
    QCOMPARE(cli.err, QStringList{QStringLiteral("velumet-cli: dry run, nothing sent: 3080 bytes in 7 blocks of 512, "
                                                 "check word 885F20B9, SHA-256 of the image as sent (%1 bytes) %2")
                                      .arg(bytes.size())
                                      .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()))});

    // An image without data makes no block line, and nothing to send.
    const CliRun empty = runCli({QStringLiteral("--dry-run"), QStringLiteral("--force"),
                                 HexData + QStringLiteral("no-data.hex")});
    QCOMPARE(empty.exitCode, 0);
    // The three lines of the preparation are skipped. The two that remain follow each other
    // directly, with no block counter between them.
    QCOMPARE(empty.out.mid(3), (QStringList{QStringLiteral("Carregando arquivo"),
                                            QStringLiteral("Arquivo carregado com sucesso")}));
}

// The rows differ in how far the program gets before it gives up, and the log column fixes that:
// nothing for bad arguments, the first step for a file refused on reading, three steps for a digit
// that fails on conversion.
void TestCli::badInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");     // part of the one line on stderr
    QTest::addColumn<QStringList>("log");    // what the log shows before the failure

    const QStringList none;
    QTest::newRow("no file") << QStringList() << QStringLiteral("no HEX file") << none;
    QTest::newRow("two files") << QStringList{DemoHex, DemoHex} << QStringLiteral("one HEX file") << none;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus"), DemoHex}
                                    << QStringLiteral("bogus") << none;
    QTest::newRow("block size 0") << QStringList{QStringLiteral("--block-size"), QStringLiteral("0"), DemoHex}
                                  << QStringLiteral("--block-size") << none;
    // 65534 would still fit in 16 bits, so its refusal shows that the limit on a block lies lower
    // than the largest 16-bit number.
    QTest::newRow("block size beyond the length field")
        << QStringList{QStringLiteral("--block-size"), QStringLiteral("65534"), DemoHex}
        << QStringLiteral("--block-size") << none;
    QTest::newRow("panel 256") << QStringList{QStringLiteral("--panel"), QStringLiteral("256"), DemoHex}
                               << QStringLiteral("--panel") << none;
    QTest::newRow("class name") << QStringList{QStringLiteral("--dst-class"), QStringLiteral("Torradeiras"), DemoHex}
                                << QStringLiteral("--dst-class") << none;
    QTest::newRow("class index 11") << QStringList{QStringLiteral("--dst-class"), QStringLiteral("11"), DemoHex}
                                    << QStringLiteral("--dst-class") << none;
    QTest::newRow("protocol") << QStringList{QStringLiteral("--protocol"), QStringLiteral("xmodem"), DemoHex}
                              << QStringLiteral("--protocol") << none;
    QTest::newRow("serial and tcp")
        << QStringList{QStringLiteral("--serial"), QStringLiteral("ttyS0"), QStringLiteral("--tcp"),
                       QStringLiteral("h"), DemoHex}
        << QStringLiteral("exclude") << none;
    QTest::newRow("rts without serial") << QStringList{QStringLiteral("--rts"), QStringLiteral("5"), DemoHex}
                                        << QStringLiteral("--serial") << none;
    QTest::newRow("rts with a gateway")
        << QStringList{QStringLiteral("--tcp"), QStringLiteral("rfc2217://h:1"), QStringLiteral("--rts"),
                       QStringLiteral("5"), DemoHex}
        << QStringLiteral("a gateway drives its RS-485 line's direction itself") << none;
    // One digit off the known prefix: it has to be reported as an unknown kind and not be taken
    // for a host name.
    QTest::newRow("unknown kind of gateway port")
        << QStringList{QStringLiteral("--tcp"), QStringLiteral("rfc2218://h:1"), DemoHex}
        << QStringLiteral("unknown kind of gateway port 'rfc2218://'") << none;
    QTest::newRow("tcp port") << QStringList{QStringLiteral("--tcp"), QStringLiteral("localhost:70000"), DemoHex}
                              << QStringLiteral("--tcp") << none;
    // An address of the other frame format: the firmware would go to another device.
    const QString crc16 = QStringLiteral("crc16");
    QTest::newRow("panel with crc16")
        << QStringList{QStringLiteral("--protocol"), crc16, QStringLiteral("--panel"), QStringLiteral("3"), DemoHex}
        << QStringLiteral("the frame format is crc16, so --panel does not apply (--protocol bcc for it?)") << none;
    // Three options of the other format are given at once. The expected text stops after "--dst-",
    // so the row does not depend on which of them is named.
    QTest::newRow("dst-id without a protocol")
        << QStringList{QStringLiteral("--dst-class"), QStringLiteral("Medidores"), QStringLiteral("--dst-group"),
                       QStringLiteral("2"), QStringLiteral("--dst-id"), QStringLiteral("5"), DemoHex}
        << QStringLiteral("without --protocol, the frame format is bcc, so --dst-") << none;
    QTest::newRow("dst-id with bcc")
        << QStringList{QStringLiteral("--protocol"), QStringLiteral("bcc"), QStringLiteral("--dst-id"),
                       QStringLiteral("5"), DemoHex}
        << QStringLiteral("the frame format is bcc, so --dst-id does not apply (--protocol crc16 for it?)") << none;
    QTest::newRow("src-group without a protocol")
        << QStringList{QStringLiteral("--src-group"), QStringLiteral("3"), DemoHex}
        << QStringLiteral("the frame format is bcc, so --src-group does not apply") << none;
    // The protocol is written in capitals and is understood, since the complaint is about --src-id
    // and not about an unknown protocol.
    QTest::newRow("src-id with bcc")
        << QStringList{QStringLiteral("--protocol"), QStringLiteral("BCC"), QStringLiteral("--src-id"),
                       QStringLiteral("4"), DemoHex}
        << QStringLiteral("so --src-id does not apply") << none;
    QTest::newRow("timeout not a number") << QStringList{QStringLiteral("--timeout"), QStringLiteral("1s"), DemoHex}
                                          << QStringLiteral("--timeout") << none;

    QTest::newRow("missing file") << QStringList{m_dir.filePath(QStringLiteral("absent.hex"))}
                                  << QStringLiteral("absent.hex") << none;
    // The bad digit is noticed only when the lines are turned into binary, so three steps are
    // already in the log.
    QTest::newRow("bad digit") << QStringList{HexData + QStringLiteral("bad-digit.hex")}
                               << QStringLiteral("No Hex-Number")
                               << QStringList{QStringLiteral("Carregando o arquivo .hex"),
                                              QStringLiteral("Calculando o CheckSum"),
                                              QStringLiteral("Gerando o arquivo binário")};
    QTest::newRow("two lines") << QStringList{HexData + QStringLiteral("two-lines.hex")}
                               << QStringLiteral("two-lines.hex: is too short to be a firmware file: 2 lines, where "
                                                 "an Intel HEX firmware file has at least four")
                               << QStringList{QStringLiteral("Carregando o arquivo .hex")};
    // A file that is no HEX file at all says so, not an index or digit error.
    const auto fileWith = [this](const QString& name, const QByteArray& content) {
        // The lambda runs while the table is being built, so the files exist before the first row
        // is tested. It returns a value and so cannot use QVERIFY; qFatal ends the program instead
        // of letting a row run on a file that is not there. The file is closed when the lambda
        // returns.
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    };
    const QStringList opened{QStringLiteral("Carregando o arquivo .hex")};
    QTest::newRow("empty file") << QStringList{fileWith(QStringLiteral("empty.hex"), {})}
                                << QStringLiteral("empty.hex: is empty") << opened;
    // The content has five lines, three of them empty, which is enough for the minimum of four.
    // What is wrong with it is only the missing colon.
    QTest::newRow("not a HEX file")
        << QStringList{fileWith(QStringLiteral("notes.hex"), "firmware 2.1\nsee the release notes\n\n\n\n")}
        << QStringLiteral("notes.hex: is not an Intel HEX file: line 1 does not start with ':'") << opened;
    // Found at start-up, before anything is prepared.
    QTest::newRow("image file in a missing folder")
        << QStringList{QStringLiteral("--dry-run"), QStringLiteral("--write-image"),
                       m_dir.filePath(QStringLiteral("no/such/dir/x.bin")), DemoHex}
        << QStringLiteral("x.bin: folder ") << none;
}

// The status is 2 for every row, for bad arguments and bad files alike. The log is compared in
// full, so a row with an empty one also proves that nothing was prepared.
void TestCli::badInput()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    QFETCH(QStringList, log);
    const CliRun cli = runCli(args);
    QCOMPARE(cli.exitCode, 2);
    // Has to come before first(), which must not be called on an empty list; a failing QCOMPARE
    // leaves the function here.
    QCOMPARE(cli.err.size(), 1);
    QVERIFY2(cli.err.first().contains(reason), qPrintable(cli.err.first()));
    QCOMPARE(cli.out, log);
}

void TestCli::linkCannotBeOpened_data()
{
    QTest::addColumn<QStringList>("link");
    QTest::addColumn<QString>("reason");

    // A port that was free a moment ago: nothing listens there now.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    // Taken before close(), after which serverPort() would give 0.
    const quint16 closed = probe.serverPort();
    // With the probe still open the sender would find a listener and the connection would not be
    // refused.
    probe.close();
    QTest::newRow("tcp refused") << QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(closed)}
                                 << QStringLiteral("nothing is listening on 127.0.0.1:%1 — is the gateway, or "
                                                   "velumet-devsim, running?").arg(closed);
    QTest::newRow("serial absent") << QStringList{QStringLiteral("--serial"), m_dir.filePath(QStringLiteral("ttyNone"))}
                                   << QStringLiteral("ttyNone");
}

// No --dry-run here, so the link is really opened. The status is 1, which separates a link that
// fails from the bad input that gives 2.
void TestCli::linkCannotBeOpened()
{
    QFETCH(QStringList, link);
    QFETCH(QString, reason);
    const CliRun cli = runCli(link + QStringList{DemoHex});
    QCOMPARE(cli.exitCode, 1);
    QCOMPARE(cli.err.size(), 1);
    QVERIFY2(cli.err.first().contains(reason), qPrintable(cli.err.first()));
    // The log already ends with the success of the loading, which shows that the image is prepared
    // in full before the link is tried.
    QCOMPARE(cli.out.last(), QStringLiteral("Arquivo carregado com sucesso"));
}

void TestCli::helpNamesEveryOption()
{
    const CliRun cli = runCli({QStringLiteral("--help")});
    QCOMPARE(cli.exitCode, 0);
    const QString help = cli.out.join(u'\n');
    // The list is kept by hand, so a new option is covered only once its name is added here. The
    // names are plain C strings because QVERIFY2 takes its message in that form.
    for (const char* option : {"--serial", "--baud", "--rts", "--tcp", "--protocol", "--panel", "--src-group",
                               "--src-id", "--dst-class", "--dst-group", "--dst-id", "--wait-answer", "--timeout",
                               "--delay", "--block-size", "--write-image", "--dry-run"}) {
        const QString name = QString::fromLatin1(option);
        QVERIFY2(help.contains(name), option);
        // Each option shows up in an example too.
        QVERIFY2(help.count(name) >= 2, option);
    }
}

// A port the user may not open: the group that owns it, and how to join it.
// Run as a user other than root, since root ignores permissions.
void TestCli::serialPermissionSaysWhatToDo()
{
    // Changing the owner of a file and switching to another user both need root, so in an ordinary
    // run this test is skipped and not failed.
    if (::geteuid() != 0)
        QSKIP("needs root to run the sender as another user");
    // The entry lies in storage that belongs to the C library and that a later lookup may
    // overwrite. The group number is used below without another lookup in this function.
    const group* dialout = ::getgrnam("dialout");
    if (!dialout)
        QSKIP("no group dialout here");
    // In /tmp itself: the other user must reach the file to be refused by its mode.
    const QString port = QStringLiteral("/tmp/velumet-tst-cli-tty-%1").arg(QCoreApplication::applicationPid());
    // The other user has to read the HEX file too, and a QTemporaryDir is open to its owner alone,
    // so a copy goes next to the port. The process number keeps the names of two simultaneous runs
    // apart.
    const QString hex = QStringLiteral("/tmp/velumet-tst-cli-%1.hex").arg(QCoreApplication::applicationPid());
    QVERIFY(QFile::copy(DemoHex, hex));
    QFile::setPermissions(hex, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // An ordinary empty file serves as the port. Permission is checked when it is opened, before
    // it could matter that it is no terminal.
    QFile f(port);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QCOMPARE(::chown(QFile::encodeName(port).constData(), 0, dialout->gr_gid), 0);
    // Read and write for root and the group dialout, nothing for others. chmod sets exactly these
    // bits, whereas a mode given at creation would be cut by the umask.
    QCOMPARE(::chmod(QFile::encodeName(port).constData(), 0660), 0);

    QProcess p;
    // The leak checker of a sanitizer build cannot run as that user; what is printed is what counts.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(env);
    // setpriv changes the user and then becomes the given program, so the exit status below is the
    // sender's own. --clear-groups matters because the groups of root would otherwise be
    // inherited, and one of them might be dialout, which would open the port.
    p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                        QStringLiteral("--clear-groups"), QStringLiteral(VELUMET_CLI),
                                        QStringLiteral("--serial"), port, hex});
    QVERIFY(p.waitForFinished(ProcessLimitMs));
    // Both files go before the comparisons, since a failing one leaves the function at once and
    // they lie outside the temporary folder.
    QFile::remove(port);
    QFile::remove(hex);
    QCOMPARE(p.exitCode(), 1);
    const QStringList err = QString::fromUtf8(p.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    // The whole list is compared, so the message has to be the only line on stderr. %1 occurs
    // twice and a single arg() fills both places.
    QCOMPARE(err, QStringList{QStringLiteral(
                      "velumet-cli: cannot open serial port %1: permission denied on %1; on Linux, access belongs "
                      "to the members of the group dialout, which owns the device: \"sudo usermod -aG dialout "
                      "$USER\", then log in again").arg(port)});
}

// On a terminal the bar is redrawn by the clock, not by every block: a
// fast transfer of hundreds of blocks draws it a few times a second, counts
// what the device acknowledged, and clears it before the summary.
// A terminal that redraws a line in place gets the bar over itself; one that
// prints escape codes as text (TERM=dumb here, a Windows console without
// virtual-terminal processing there) gets plain lines, one per tenth.
void TestCli::progressBarRedrawsAtMostTenTimesASecond_data()
{
    // The value goes into the sender's TERM variable, which is all that differs between the two
    // runs.
    QTest::addColumn<QString>("term");
    QTest::newRow("terminal that redraws") << QStringLiteral("xterm");
    QTest::newRow("dumb terminal") << QStringLiteral("dumb");
}

// One transfer against a simulator, with stderr going to a terminal whose text is collected. The
// text before the summary is then taken apart, as lines for the dumb terminal or as draws
// separated by carriage returns for the other.
void TestCli::progressBarRedrawsAtMostTenTimesASecond()
{
    QFETCH(QString, term);
    const bool inPlace = term != QLatin1String("dumb");
    TerminalCapture terminal;
    QVERIFY(terminal.ok());

    // The image has 400 × 64 = 25600 bytes and the sender gets --block-size 64, so both numbers
    // have to change together for the counts below to stay right.
    const int blocks = 400;
    const QString hex = writeHex(m_dir.filePath(QStringLiteral("progress.hex")), sampleImage(blocks * 64));
    DevSim sim;
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral(":0"), QStringLiteral("-q")}));

    // Started by hand and not through runCli(), because stderr has to be the terminal and has to
    // be emptied while the program runs.
    test_support::ProgramProcess p;
    // This and the environment take effect only when the process starts, so both are set before
    // start().
    p.process().setStandardErrorFile(terminal.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TERM"), term);
    p.process().setProcessEnvironment(env);
    QElapsedTimer clock;
    // Started before the process, so the measured time covers the sender's whole life and the
    // limit on redraws cannot come out too small.
    clock.start();
    QVERIFY(p.start(QStringLiteral(VELUMET_CLI), {QStringLiteral("--tcp"), QStringLiteral(":%1").arg(sim.port()),
                                                  QStringLiteral("--wait-answer"), QStringLiteral("--delay"),
                                                  QStringLiteral("1"), QStringLiteral("--block-size"),
                                                  QStringLiteral("64"), hex}));
    // A terminal holds only a limited amount of unread output. If nobody read it during the
    // transfer, the sender could block on writing and not reach its end.
    QVERIFY(p.waitForExit([&] { terminal.drain(); }));
    // Whole tenths of this time, plus two, bound the number of redraws: 2000 ms allow 20 + 2 = 22,
    // far below the 400 that one draw per block would give.
    const qint64 elapsedMs = clock.elapsed();
    QCOMPARE(p.process().exitCode(), 0);

    const QString text = QString::fromUtf8(terminal.drain());
    // indexOf() gives -1 when there is no summary, and 0 would mean that nothing was shown before
    // it; both fail.
    const qsizetype summaryAt = text.indexOf(QStringLiteral("velumet-cli: %1 blocks").arg(blocks));
    QVERIFY2(summaryAt > 0, qPrintable(text.right(300)));
    if (!inPlace) {
        // Line after line, no escape code at all; the start, each tenth once, the end.
        QVERIFY2(!text.contains(u'\033'), qPrintable(text.left(300)));
        // A terminal usually turns each line feed into carriage return and line feed, so both
        // forms are accepted as the end of a line.
        const QStringList lines = text.left(summaryAt).split(QRegularExpression(QStringLiteral("\r?\n")),
                                                             Qt::SkipEmptyParts);
        QList<int> tenths;
        static const QRegularExpression count(QStringLiteral("^\\[[#.]+\\] +(\\d+)% (\\d+)/(\\d+) blocks"));
        for (const QString& line : lines) {
            const QRegularExpressionMatch m = count.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            QCOMPARE(m.captured(3).toInt(), blocks);
            // Whole-number division: 39 of 400 blocks is tenth 0, 40 is tenth 1 and 400 is tenth
            // 10. Each line must be in a later tenth than the one before, but a tenth may be left
            // out when blocks go by quickly.
            const int tenth = 10 * m.captured(2).toInt() / blocks;
            QVERIFY2(tenths.isEmpty() || tenth > tenths.last(), qPrintable(text.left(summaryAt)));
            tenths << tenth;
        }
        // Tenths 0 to 10 make at most 11 lines. The first has to come before 40 blocks are done,
        // and a single line would not show any progress.
        QVERIFY2(tenths.size() >= 2 && tenths.first() == 0 && tenths.size() <= 11, qPrintable(text.left(summaryAt)));
        return;
    }
    // Cleared before the summary.
    QVERIFY(text.left(summaryAt).endsWith(QStringLiteral("\r\033[K")));
    // Each redraw begins with a carriage return, so splitting there gives one piece per draw.
    const QStringList draws = text.left(summaryAt).split(u'\r', Qt::SkipEmptyParts);
    int redraws = 0;
    // Below any real count, so the first draw passes, including one that shows 0 blocks.
    int lastDone = -1;
    for (const QString& d : draws) {
        // The piece that clears the line begins with the escape character, not with a bracket, and
        // is passed over here so that it is not counted as a redraw.
        if (!d.startsWith(u'['))
            continue;
        ++redraws;
        static const QRegularExpression count(QStringLiteral("\\] +(\\d+)% (\\d+)/(\\d+) blocks"));
        const QRegularExpressionMatch m = count.match(d);
        QVERIFY2(m.hasMatch(), qPrintable(d));
        const int done = m.captured(2).toInt();
        QVERIFY2(done >= lastDone, qPrintable(d));     // counts only move on
        QCOMPARE(m.captured(3).toInt(), blocks);
        // The percentage is rounded down: 399 of 400 blocks is 99, so 100 appears only when the
        // last block is done.
        QCOMPARE(m.captured(1).toInt(), 100 * done / blocks);
        lastDone = done;
    }
    // With no draw at all the loop would check nothing and the upper limit would hold as well, so
    // at least one is required.
    QVERIFY(redraws >= 1);
    // At most one redraw per tenth of a second, and the first one at the start.
    QVERIFY2(redraws <= elapsedMs / 100 + 2, qPrintable(QStringLiteral("%1 redraws in %2 ms").arg(redraws).arg(elapsedMs)));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
