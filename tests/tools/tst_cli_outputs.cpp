// The files the sender writes (--report, --write-image), as a user names
// them: a device, /dev/stdout, a FIFO or a shell's process substitution is
// written to as it is, never replaced; a file that cannot be written, or
// that is an input or another output, is refused before anything is sent.

#include "ToolProcess.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace tools_test;

namespace {

// Names different kinds of output to the built sender and checks what becomes of the target, the
// exit status and the messages. Tests of special files use --dry-run and need no device; tests of
// refusals point the sender at a listening QTcpServer, where a connection would show up as
// pending. Two of the tests need root and skip themselves without it. Output files go into one
// temporary folder, apart from the test that runs the sender as another user, which makes and
// removes its own folder.
const QString DemoHex = QStringLiteral(VELUMET_TEST_DATA "/../../examples/demo.hex");

bool isCharDevice(const QString& path)
{
    // lstat looks at the name itself and does not follow a symbolic link, so a link put in place
    // of the node would not pass for the device. A missing path gives false.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool isFifo(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

QJsonObject parseReport(const QByteArray& bytes)
{
    // Bytes that are no complete JSON document give an empty object instead of an error. The
    // process substitution test relies on this to tell a copy still being written from a finished
    // one.
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace

// The slots are independent of each other: each makes the files it needs, under names of its own
// in m_dir.
class TestCliOutputs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void deviceNodeStaysADevice_data();
    void deviceNodeStaysADevice();
    void reportOnStdout();
    void reportIntoAFifo();
    void reportIntoAProcessSubstitution();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void folderNotWritableRefusedBeforeSending();
    void reportGivesTheImageAsSent();

private:
    QTemporaryDir m_dir;
};

// A device node of our own, the kernel's full and null devices: the report
// goes to the device; the node is never replaced by a regular file.
void TestCliOutputs::deviceNodeStaysADevice_data()
{
    // Minor numbers under major 1, the kernel's memory devices: 7 is the full device, where each
    // write fails for lack of space, and 3 is the null device, which accepts everything. The %1 in
    // err is filled in with the node's path by the test.
    QTest::addColumn<unsigned>("minor");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::newRow("full") << 7u << 2 << QStringLiteral("velumet-cli: cannot write the report %1: ");
    QTest::newRow("null") << 3u << 0 << QString();
}

void TestCliOutputs::deviceNodeStaysADevice()
{
    QFETCH(unsigned, minor);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    if (::geteuid() != 0)
        QSKIP("needs root to make a device node");
    const QString node = m_dir.filePath(QStringLiteral("device-%1").arg(minor));
    // Root alone is not enough: in a container, for example, the right to make device nodes may be
    // missing. That says nothing about the sender, so the test is skipped and not failed.
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, minor)) != 0)
        QSKIP("cannot make device nodes here");
    const CliRun cli = runCli({QStringLiteral("--dry-run"), QStringLiteral("-q"), QStringLiteral("--report"), node, DemoHex});
    // Checked ahead of the exit status, so that a replaced node is reported as such and not as a
    // wrong status.
    QVERIFY2(isCharDevice(node), "the device node was replaced");
    QCOMPARE(cli.exitCode, exitCode);
    if (err.isEmpty()) {
        QVERIFY(onlyDryRunSummary(cli.err));
    } else {
        // The dry run's summary, then why its report was lost.
        QCOMPARE(cli.err.size(), 2);
        // The reason at the end of the line shows that the write really reached the device, as
        // this error comes from the full device itself. The dry run was fine, yet a lost report
        // still makes the status 2.
        QVERIFY2(cli.err.last().startsWith(err.arg(node)), qPrintable(cli.err.last()));
        QVERIFY2(cli.err.last().endsWith(QStringLiteral("no space left on the device")), qPrintable(cli.err.last()));
    }
    QFile::remove(node);
}

void TestCliOutputs::reportOnStdout()
{
    // With -q the log stays off stdout, which leaves the JSON as its sole content. The summary
    // goes to stderr and so cannot mix with the report.
    const CliRun cli = runCli({QStringLiteral("--dry-run"), QStringLiteral("-q"), QStringLiteral("--report"),
                               QStringLiteral("/dev/stdout"), DemoHex});
    QCOMPARE(cli.exitCode, 0);
    QVERIFY(onlyDryRunSummary(cli.err));
    const QJsonObject r = parseReport(cli.out.join(u'\n').toUtf8());
    QCOMPARE(r.value(QStringLiteral("program")).toString(), QStringLiteral("velumet-cli"));
    QCOMPARE(r.value(QStringLiteral("result")).toString(), QStringLiteral("success"));
}

void TestCliOutputs::reportIntoAFifo()
{
    const QString fifo = m_dir.filePath(QStringLiteral("report.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A FIFO passes data only between two open ends, so the reader is started before the sender.
    // cat ends by itself once the writer has closed its end.
    QProcess reader;
    reader.start(QStringLiteral("cat"), {fifo});
    QVERIFY(reader.waitForStarted(ProcessLimitMs));
    const CliRun cli = runCli({QStringLiteral("--dry-run"), QStringLiteral("-q"), QStringLiteral("--report"), fifo,
                               DemoHex});
    // (waitForFinished is false for a reader that has ended already.)
    const bool read = QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 10000);
    // If the sender had put a regular file in place of the FIFO, cat could wait for a writer
    // without end. It is killed after 10 seconds so that the checks below still run and name the
    // cause.
    if (!read)
        reader.kill();
    QVERIFY2(isFifo(fifo), "the FIFO was replaced");
    QCOMPARE(cli.exitCode, 0);
    QVERIFY(read);
    QCOMPARE(parseReport(reader.readAllStandardOutput()).value(QStringLiteral("program")).toString(),
             QStringLiteral("velumet-cli"));
}

// velumet-cli --report >(cat > copy.json): the program gets /dev/fd/63, a pipe.
void TestCliOutputs::reportIntoAProcessSubstitution()
{
    const QString copy = m_dir.filePath(QStringLiteral("substituted.json"));
    QProcess shell;
    // The arguments after the command become $0, $1 and $2: the sender, the copy and the firmware
    // file. Passed this way, their paths need no quoting inside the command text. The sender's
    // status is saved at once because wait would overwrite $?.
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("\"$0\" --dry-run -q --report >(cat > \"$1\") \"$2\"; status=$?; "
                                                      "wait; exit $status"),
                 QStringLiteral(VELUMET_CLI), copy, DemoHex});
    QVERIFY(shell.waitForFinished(ProcessLimitMs));
    QVERIFY(onlyDryRunSummary(QString::fromUtf8(shell.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts)));
    QCOMPARE(shell.exitCode(), 0);
    // The copy is written by a separate cat, which may finish later than the shell. The file is
    // read again until it parses as a whole report.
    QVERIFY(QTest::qWaitFor([&] { return !parseReport(readFile(copy)).isEmpty(); }, 10000));
    QCOMPARE(parseReport(readFile(copy)).value(QStringLiteral("result")).toString(), QStringLiteral("success"));
}

// Refused with status 2 before any link opens: the listening gateway sees
// no connection, and the file named stays as it was.
void TestCliOutputs::refusedBeforeSending_data()
{
    QTest::addColumn<QStringList>("outputs");   // "HEX" stands for the firmware file
    QTest::addColumn<QString>("err");
    const QString hex = QStringLiteral("HEX");
    // One row names this file twice, plainly and with "/./" in the path. Comparing the two texts
    // would find them different, so the sender has to recognise the same file behind them. The
    // file need not exist for that.
    const QString same = m_dir.filePath(QStringLiteral("same.out"));
    QTest::newRow("report names the firmware file")
        << QStringList{QStringLiteral("--report"), hex}
        << QStringLiteral("velumet-cli: --report names the firmware file HEX, which it would overwrite — give another path");
    QTest::newRow("image names the firmware file")
        << QStringList{QStringLiteral("--write-image"), hex}
        << QStringLiteral("velumet-cli: --write-image names the firmware file HEX, which it would overwrite — give another path");
    QTest::newRow("report and image name the same file")
        << QStringList{QStringLiteral("--write-image"), same, QStringLiteral("--report"), m_dir.path() + QStringLiteral("/./same.out")}
        << QStringLiteral("velumet-cli: --write-image and --report name the same file %1/./same.out — give each its own file")
               .arg(m_dir.path());
    QTest::newRow("report in a missing folder")
        << QStringList{QStringLiteral("--report"), m_dir.filePath(QStringLiteral("none/r.json"))}
        << QStringLiteral("velumet-cli: cannot write %1: folder %2 does not exist — create it first, or give another path")
               .arg(m_dir.filePath(QStringLiteral("none/r.json")), m_dir.filePath(QStringLiteral("none")));
    QTest::newRow("report is a folder")
        << QStringList{QStringLiteral("--report"), m_dir.path()}
        << QStringLiteral("velumet-cli: cannot write %1: it is a folder — give a file's path").arg(m_dir.path());
}

void TestCliOutputs::refusedBeforeSending()
{
    QFETCH(QStringList, outputs);
    QFETCH(QString, err);
    const QString hex = m_dir.filePath(QStringLiteral("firmware.hex"));
    // QFile::copy does not overwrite, so the copy from the row before must go first. On the first
    // row there is nothing to remove, which does no harm. A copy is used because a sender that
    // failed this test would overwrite its input, here the example file.
    QFile::remove(hex);
    QVERIFY(QFile::copy(DemoHex, hex));
    const QByteArray before = readFile(hex);
    // The path is not known when the rows are built by name, so "HEX" is replaced here in the
    // arguments, and below in the expected message.
    outputs.replaceInStrings(QStringLiteral("HEX"), hex);

    // Listens on a free port but accepts nothing, so any connection by the sender would remain in
    // the queue and be seen.
    QTcpServer gateway;
    QVERIFY(gateway.listen(QHostAddress::LocalHost, 0));
    const CliRun cli = runCli(QStringList{QStringLiteral("--tcp"), QStringLiteral(":%1").arg(gateway.serverPort()),
                                          QStringLiteral("--wait-answer"), QStringLiteral("--timeout"),
                                          QStringLiteral("200")}
                              + outputs + QStringList{hex});
    QCOMPARE(cli.exitCode, 2);
    // The whole of stderr is compared, so the refusal must be its single line. The empty stdout
    // that follows shows that not even the loading of the file was logged.
    QCOMPARE(cli.err, QStringList{QString(err).replace(QStringLiteral("HEX"), hex)});
    QVERIFY(cli.out.isEmpty());
    // The extra 100 ms give a connection the time to be noticed, since the server learns of it
    // only when it looks at its socket.
    QVERIFY2(!gateway.hasPendingConnections() && !gateway.waitForNewConnection(100), "a link was opened");
    // Byte for byte the same as before the run, which matters most in the rows where an output
    // option names this very file.
    QCOMPARE(readFile(hex), before);
}

// A folder this user may not write to: found before sending, not after the
// device was updated (as another user; CI runs as root).
void TestCliOutputs::folderNotWritableRefusedBeforeSending()
{
    // Permissions do not stop root, so the refusal can be seen only by running the sender as an
    // ordinary user, and switching to one takes root.
    if (::geteuid() != 0)
        QSKIP("needs root to run the sender as another user");
    // In /tmp itself: the other user must reach the files.
    const QString base = QStringLiteral("/tmp/velumet-tst-cli-outputs-%1").arg(QCoreApplication::applicationPid());
    QVERIFY(QDir().mkpath(base + QStringLiteral("/locked")));
    const QString hex = base + QStringLiteral("/firmware.hex");
    QVERIFY(QFile::copy(DemoHex, hex));
    QFile::setPermissions(hex, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // The other user is neither owner nor group here, so the rights for others apply: read and
    // enter, but not write. The base folder must let it through to the firmware file, and "locked"
    // then refuses it a new file.
    QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QFile::setPermissions(base + QStringLiteral("/locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                    | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther);

    QTcpServer gateway;
    QVERIFY(gateway.listen(QHostAddress::LocalHost, 0));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Has an effect only on a sender built with AddressSanitizer. A leak report at exit would add
    // text to stderr and change the status, and both are compared below.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(env);
    const QString report = base + QStringLiteral("/locked/r.json");
    // The user, the group and the supplementary groups are all dropped. A group kept from root
    // could still give rights that the rights for others do not.
    p.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
             QStringLiteral(VELUMET_CLI), QStringLiteral("--tcp"), QStringLiteral(":%1").arg(gateway.serverPort()),
             QStringLiteral("--wait-answer"), QStringLiteral("--timeout"), QStringLiteral("200"),
             QStringLiteral("--report"), report, hex});
    // qWaitFor keeps the event loop running while the sender works, so the gateway can take note
    // of a connection in the meantime.
    const bool ended = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, ProcessLimitMs);
    const bool connected = gateway.hasPendingConnections();
    // Removed ahead of the checks, because a failing QVERIFY returns from the function and would
    // leave the folder in /tmp. For the same reason the state of the gateway is stored first.
    QDir(base).removeRecursively();
    QVERIFY(ended);
    QVERIFY2(!connected, "a link was opened");
    QCOMPARE(p.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()).trimmed(),
             QStringLiteral("velumet-cli: cannot write %1: folder %2 is not writable — give a path in a "
                            "folder you may write to").arg(report, base + QStringLiteral("/locked")));
}

// The report's digest of the image as sent is the digest of what
// --write-image holds (and a device receives): the image and its 0xFF fill.
void TestCliOutputs::reportGivesTheImageAsSent()
{
    const QString image = m_dir.filePath(QStringLiteral("as-sent.bin"));
    const QString report = m_dir.filePath(QStringLiteral("as-sent.json"));
    // The size of 1000 is chosen so that the last block is not full: the demo image fits 7 blocks
    // of 512 but not 6, thus 3073 to 3584 bytes, and four blocks of 1000 leave at least 416 bytes
    // of fill.
    const CliRun cli = runCli({QStringLiteral("--dry-run"), QStringLiteral("-q"), QStringLiteral("--block-size"),
                               QStringLiteral("1000"), QStringLiteral("--write-image"), image, QStringLiteral("--report"),
                               report, DemoHex});
    QCOMPARE(cli.exitCode, 0);
    const QByteArray sent = readFile(image);
    const QJsonObject r = parseReport(readFile(report)).value(QStringLiteral("image")).toObject();
    QCOMPARE(r.value(QStringLiteral("sent_size")).toInt(), sent.size());
    // Proves that there is fill at all. Without it, image and sent image would be the same bytes,
    // and the last check, that their digests differ, could not hold.
    QVERIFY(r.value(QStringLiteral("size")).toInt() < sent.size());
    QCOMPARE(r.value(QStringLiteral("sent_sha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(sent, QCryptographicHash::Sha256).toHex()));
    QVERIFY(r.value(QStringLiteral("sha256")).toString() != r.value(QStringLiteral("sent_sha256")).toString());
}

QTEST_GUILESS_MAIN(TestCliOutputs)
#include "tst_cli_outputs.moc"
