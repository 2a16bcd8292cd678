// Inputs and outputs that are not what they should be, given to the sender
// and the fleet as a user gives them: devices, FIFOs, files too large, an
// output that leads back to an input (/dev/stdin, /proc/self/fd/0, a
// symbolic link), lock and state files that are not ones. Each is refused
// with exit status 2 and a message that says what is wrong, before anything
// is written or sent, the inputs as they were, and the program ends on its
// own. As root (CI) the programs run as the user nobody, as a technician
// would run them.

#include "FleetProcess.h"
#include "../../support/SilentGateway.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QTcpServer>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace fleet_test;

namespace {

// init() copies this example into every test folder as fw.hex. The programs are given the copy, so
// a run that wrongly writes to its firmware damages only that copy.
const QString DemoHex = QStringLiteral(VELUMET_TEST_DATA "/../../examples/demo.hex");

// What one run left behind. The defaults describe a program that never started, so callers read
// timedOut and ended before they trust exitCode or the texts.
struct Ran {
    bool timedOut = false;
    bool ended = false;      // on its own, with an exit status
    int exitCode = -1;
    QString out, err;
};

} // namespace

// Each test, and each row of a data-driven one, works in the fresh folder and with the fresh
// gateway that init() sets up. A test adds its own files, hands them to nobody when the test is
// root, and starts a program through run(). The gateway only listens: a connection waiting on it
// is the proof that a program opened a link it should not have.
class TestBadPaths : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void refusedAndNothingLost_data();
    void refusedAndNothingLost();
    void fifoAsFirmwareLeavesSignalsHeard();
    void namesReachTheConsoleEscaped();
    void connectTimeoutBoundsASilentGateway();

private:
    // The full path, for the test's own file work. Arguments to the programs mostly stay relative,
    // such as fw.hex, because run() starts them in this folder.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Runs a program as the user would (nobody, when the test is root), in the test's folder.
    Ran run(const QString& program, const QStringList& arguments, const QString& stdinFile = {},
            std::function<void(QProcess&)> whileRunning = {});
    QMap<QString, QByteArray> snapshot() const;

    // Set once in initTestCase(); init(), run() and the tests that add files follow it.
    bool m_asNobody = false;
    // A pointer because init() replaces it: the folder of the row before is deleted, with its
    // contents, when the new one takes its place.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTcpServer> m_gateway;
};

void TestBadPaths::initTestCase()
{
    // The effective user decides, since that is whose rights the started programs would inherit.
    m_asNobody = ::geteuid() == 0;
    // Skipping here skips the whole class, where otherwise each run would fail to start through
    // the missing wrapper.
    if (m_asNobody && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is missing: cannot run as another user");
}

void TestBadPaths::init()
{
    // The folder comes first, since path() needs it, and the gateway must listen before the
    // manifest is written, since its port goes into the text.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QFile::copy(DemoHex, path(QStringLiteral("fw.hex"))));
    // A new server for each row, so that a connection left over from one row cannot fail the next.
    // Port 0 lets the system choose a free one.
    m_gateway = std::make_unique<QTcpServer>();
    QVERIFY(m_gateway->listen(QHostAddress::LocalHost, 0));
    QVERIFY(writeText(path(QStringLiteral("site.toml")),
                      QStringLiteral("[[link]]\nname = \"bus\"\ntcp = \"127.0.0.1:%1\"\n\n"
                                     "[[device]]\nname = \"p1\"\nlink = \"bus\"\npanel = 1\nfirmware = \"fw.hex\"\n")
                          .arg(m_gateway->serverPort())));
    // A valid state file with no devices, present from the start, so that a refused run has
    // something to spoil and the snapshot would show it.
    QVERIFY(writeText(path(QStringLiteral("site.state.json")),
                      QStringLiteral("{\"program\": \"velumet-fleet\", \"format\": 1, \"devices\": {}}\n")));
    // This covers only what exists now. A test that adds files afterwards has to repeat the chown
    // before its run.
    if (m_asNobody) {
        QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
        // execute() gives a negative value when chown cannot be started, so comparing with 0
        // catches that as well as a refusal by chown.
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), m_dir->path()}), 0);
    }
}

Ran TestBadPaths::run(const QString& program, const QStringList& arguments, const QString& stdinFile,
                      std::function<void(QProcess&)> whileRunning)
{
    test_support::ProgramProcess p(m_dir->path());
    // Must be set before the start. It makes /dev/stdin and /proc/self/fd/0 lead, inside the
    // program, to this very file, which the rows about overwriting an input depend on.
    if (!stdinFile.isEmpty())
        p.process().setStandardInputFile(stdinFile);
    // Changing the group goes with dropping root's supplementary groups; with those kept, the
    // program could still reach files that nobody may not.
    if (m_asNobody)
        p.setWrapper({QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                      QStringLiteral("--clear-groups")});
    Ran r;
    if (!p.start(program, arguments))
        return r;
    // Called once the start has succeeded and before the wait, so it can signal a live process.
    // The time it takes comes before the wait begins.
    if (whileRunning)
        whileRunning(p.process());
    // Bounded: a program that waits on a device or a FIFO never ends on its own.
    if (!p.waitForExit()) {
        // The output is not collected here: out and err stay empty and exitCode stays -1.
        r.timedOut = true;
        return r;
    }
    // A program killed by a signal counts as a crash exit, so ended is false for it. The exit code
    // means something only when ended is true.
    r.ended = p.process().exitStatus() == QProcess::NormalExit;
    r.exitCode = p.process().exitCode();
    r.out = p.outputLines().join(u'\n');
    r.err = p.errorLines().join(u'\n');
    return r;
}

// Every file of the test's folder and its bytes (FIFOs and folders by name only).
QMap<QString, QByteArray> TestBadPaths::snapshot() const
{
    // Keyed by name and therefore sorted: two snapshots compare equal whatever order the folder
    // was listed in.
    QMap<QString, QByteArray> files;
    // System is what brings FIFOs into the list; without it, one that vanished or appeared would
    // go unnoticed.
    for (const QFileInfo& f : QDir(m_dir->path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        // isFile() looks through a symbolic link, hence the second test. A link that a program
        // replaced with a real file then changes from the marker to bytes, and the comparison
        // shows it.
        const bool plain = f.isFile() && !f.isSymLink();
        // Only plain files are opened: reading a FIFO that has no writer would block the test
        // itself.
        files.insert(f.fileName(), plain ? tools_test::readFile(f.filePath()) : QByteArray("(not a plain file)"));
    }
    return files;
}

void TestBadPaths::refusedAndNothingLost_data()
{
    // setup: what the folder holds besides fw.hex, site.toml and site.state.json.
    QTest::addColumn<QString>("program");
    // The values of each row below follow the order of these columns.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("stdinFile");   // in the test's folder; empty: none
    // One of the words that refusedAndNothingLost() knows, or "state:" followed by the new text of
    // site.state.json; empty adds nothing.
    QTest::addColumn<QString>("setup");
    // Looked for as a part of stderr, so a row may give only the beginning of a message.
    QTest::addColumn<QString>("message");     // on stderr
    const QString cli = QStringLiteral(VELUMET_CLI);
    const QString fleet = QStringLiteral(VELUMET_FLEET);
    // Splits at each single space, so no argument in these rows can hold one: "--dry-run big.hex"
    // becomes two arguments.
    const auto args = [](const char* text) { return QString::fromLatin1(text).split(u' '); };

    // The firmware file.
    QTest::newRow("cli: a device as the firmware") << cli << args("--dry-run /dev/zero") << QString() << QString()
        << QStringLiteral("velumet-cli: /dev/zero: the file holds more than 64 MiB, more than any firmware image: is it an Intel HEX file?");
    QTest::newRow("cli: a firmware file too large") << cli << args("--dry-run big.hex") << QString() << QStringLiteral("big")
        << QStringLiteral("velumet-cli: big.hex: the file holds more than 64 MiB");
    // Outputs that lead back to the firmware file.
    QTest::newRow("cli: image onto /dev/stdin") << cli << args("--dry-run --write-image /dev/stdin fw.hex")
        << QStringLiteral("fw.hex") << QString()
        << QStringLiteral("velumet-cli: --write-image names the firmware file /dev/stdin, which it would overwrite — give another path");
    // "self" is resolved by the program that opens the path, so this is its own standard input and
    // not the test's.
    QTest::newRow("cli: report onto /proc/self/fd/0") << cli << args("--dry-run --report /proc/self/fd/0 fw.hex")
        << QStringLiteral("fw.hex") << QString()
        << QStringLiteral("velumet-cli: --report names the firmware file /proc/self/fd/0, which it would overwrite");
    QTest::newRow("cli: report through a symbolic link") << cli << args("--dry-run --report link.json fw.hex") << QString()
        << QStringLiteral("link") << QStringLiteral("velumet-cli: --report names the firmware file link.json, which it would overwrite");

    // The manifest.
    QTest::newRow("fleet: a device as the manifest") << fleet << args("--state s.json /dev/zero") << QString() << QString()
        << QStringLiteral("velumet-fleet: /dev/zero: cannot read the manifest: it is a character device, not a regular file");
    // Nobody ever writes to this FIFO. A program that opened it for plain reading would hang, and
    // the row would fail as one that did not end on its own.
    QTest::newRow("fleet: a FIFO as the manifest") << fleet << args("fifo") << QString() << QStringLiteral("fifo")
        << QStringLiteral("velumet-fleet: fifo: cannot read the manifest: it is a FIFO (named pipe), not a regular file");
    // site.toml is given twice, as the manifest argument and as standard input, so the report's
    // path and the manifest are the same file under two names.
    QTest::newRow("fleet: report onto the manifest by /dev/stdin") << fleet << args("--report /dev/stdin site.toml")
        << QStringLiteral("site.toml") << QString()
        << QStringLiteral("velumet-fleet: --report names the manifest /dev/stdin, which it would overwrite");
    // The command line never names the firmware here: link.json leads to fw.hex, which only the
    // manifest mentions. The check has to cover inputs found by reading the manifest.
    QTest::newRow("fleet: junit onto the firmware by a link") << fleet << args("--junit link.json site.toml") << QString()
        << QStringLiteral("link") << QStringLiteral("velumet-fleet: --junit names the firmware file link.json, which it would overwrite");

    // The state file and its lock.
    QTest::newRow("fleet: /dev/full as the state") << fleet << args("--state /dev/full site.toml") << QString() << QString()
        << QStringLiteral("velumet-fleet: cannot read the state file /dev/full: it is a character device, not a regular file");
    QTest::newRow("fleet: /dev/urandom as the state") << fleet << args("--state /dev/urandom site.toml") << QString() << QString()
        << QStringLiteral("velumet-fleet: cannot read the state file /dev/urandom: it is a character device");
    QTest::newRow("fleet: a FIFO as the state") << fleet << args("--state fifo site.toml") << QString() << QStringLiteral("fifo")
        << QStringLiteral("velumet-fleet: cannot read the state file fifo: it is a FIFO (named pipe), not a regular file");
    // The run's stdout is a pipe back to the test, which is why the message speaks of a FIFO.
    QTest::newRow("fleet: stdout, a pipe, as the state") << fleet << args("--state /dev/stdout site.toml") << QString()
        << QString() << QStringLiteral("velumet-fleet: cannot read the state file /dev/stdout: it is a FIFO (named pipe)");
    // Without --state the state file is site.state.json beside site.toml, and its lock has the
    // same name with .lock added.
    QTest::newRow("fleet: a lock file that is not one") << fleet << args("site.toml") << QString() << QStringLiteral("junk lock")
        << QStringLiteral("site.state.json.lock is not a lock file (it names no process): remove it if no run is under way");
    QTest::newRow("fleet: a folder as the lock file") << fleet << args("site.toml") << QString() << QStringLiteral("folder lock")
        << QStringLiteral("site.state.json.lock is not a lock file (it is a folder): remove it if no run is under way");
    QTest::newRow("fleet: the state held through another name") << fleet << args("--state other.json site.toml") << QString()
        << QStringLiteral("held") << QStringLiteral("velumet-fleet: the state file other.json is in use by another run");
    QTest::newRow("fleet: a state file of another program") << fleet << args("site.toml") << QString()
        << QStringLiteral("state:{\"program\": \"other\", \"format\": 1, \"devices\": {}}")
        << QStringLiteral("site.state.json is not a state file of velumet-fleet (its \"program\" is not \"velumet-fleet\")");
    QTest::newRow("fleet: a state file of another format") << fleet << args("site.toml") << QString()
        << QStringLiteral("state:{\"program\": \"velumet-fleet\", \"format\": 7, \"devices\": {}}")
        << QStringLiteral("site.state.json is not a state file of velumet-fleet (its \"format\" is not 1, the one this version reads)");
    // Program and format are right here, so the refusal can come only from the entry, a number
    // where an object belongs.
    QTest::newRow("fleet: a state entry that is no object") << fleet << args("site.toml") << QString()
        << QStringLiteral("state:{\"program\": \"velumet-fleet\", \"format\": 1, \"devices\": {\"p1\": 5}}")
        << QStringLiteral("site.state.json is not a state file of velumet-fleet (the entry of device \"p1\" is not an object)");
    // /dev/full can be opened, but each write to it fails for lack of space, so this error shows
    // up only while writing.
    QTest::newRow("fleet: a report onto a full device") << fleet << args("--dry-run --report /dev/full site.toml") << QString()
        << QString() << QStringLiteral("velumet-fleet: cannot write /dev/full: no space left on the device");
}

void TestBadPaths::refusedAndNothingLost()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, stdinFile);
    QFETCH(QString, setup);
    QFETCH(QString, message);

    // Declared outside the branches so that the other run's hold on the state file lasts until the
    // program under test has ended.
    std::unique_ptr<FleetState> held;
    if (setup == QLatin1String("big")) {
        QFile big(path(QStringLiteral("big.hex")));
        // 65 MiB is 68157440 bytes, just over the limit of 64 MiB, 67108864 bytes.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(65 * 1024 * 1024));   // sparse: no disk taken
    } else if (setup == QLatin1String("link")) {
        QVERIFY(QFile::link(path(QStringLiteral("fw.hex")), path(QStringLiteral("link.json"))));
    } else if (setup == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo"))).constData(), 0666) == 0);
    } else if (setup == QLatin1String("junk lock")) {
        QVERIFY(writeText(path(QStringLiteral("site.state.json.lock")), QStringLiteral("not a lock\n")));
    } else if (setup == QLatin1String("folder lock")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("site.state.json.lock")));
    } else if (setup == QLatin1String("held")) {
        // Another run holds site.state.json; this one names it through a link.
        QVERIFY(QFile::link(path(QStringLiteral("site.state.json")), path(QStringLiteral("other.json"))));
        held = std::make_unique<FleetState>(path(QStringLiteral("site.state.json")));
        QString reason;
        QVERIFY2(held->lock(&reason), qPrintable(reason));
    } else if (setup.startsWith(QLatin1String("state:"))) {
        // mid(6) drops the six characters of "state:" and leaves the JSON, which replaces what
        // init() wrote.
        QVERIFY(writeText(path(QStringLiteral("site.state.json")), setup.mid(6)));
    }
    if (m_asNobody)
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), m_dir->path()}), 0);
    // Taken after the setup, so the files prepared for the row count as inputs, and a file the
    // program leaves behind shows as a difference.
    const QMap<QString, QByteArray> before = snapshot();

    // An empty name has to stay empty, which run() takes as no input file; path() would turn it
    // into the folder.
    const Ran r = run(program, arguments, stdinFile.isEmpty() ? QString() : path(stdinFile));
    // Checked before the exit code, which says nothing after a timeout or a crash.
    QVERIFY2(r.ended, "the program did not end on its own");
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // An endless input such as /dev/zero must be refused by its size or kind, not by running out
    // of memory.
    QVERIFY2(!r.err.contains(QLatin1String("bad_alloc")), qPrintable(r.err));
    // Nothing written, nothing sent, every input as it was.
    QCOMPARE(snapshot(), before);
    // The short wait also finds a connection that the system has completed but the server object
    // has not yet noticed.
    QVERIFY2(!m_gateway->hasPendingConnections() && !m_gateway->waitForNewConnection(50), "a link was opened");
}

void TestBadPaths::fifoAsFirmwareLeavesSignalsHeard()
{
    // A FIFO nobody writes to: the sender waits for its writer, as any
    // reader does, and a Ctrl-C or SIGTERM still ends it.
    QVERIFY(::mkfifo(QFile::encodeName(path(QStringLiteral("fw.fifo"))).constData(), 0666) == 0);
    // Only the FIFO is new; init() has already handed over the rest.
    if (m_asNobody)
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody:nogroup"), path(QStringLiteral("fw.fifo"))}), 0);
    const Ran r = run(QStringLiteral(VELUMET_CLI), {QStringLiteral("--dry-run"), QStringLiteral("fw.fifo")}, {},
                      [](QProcess& p) {
                          // Gives the sender time to start and reach its wait on the FIFO before
                          // the signal comes.
                          QTest::qWait(200);
                          // setpriv hands over to the program with exec: the pid is the sender's.
                          ::kill(pid_t(p.processId()), SIGTERM);
                      });
    // With no writer, the signal is what can end the wait; a sender that ignored it would run into
    // the time limit.
    QVERIFY2(!r.timedOut, "SIGTERM did not end the sender");
    QVERIFY(!r.ended);   // ended by the signal
    QVERIFY2(!QFile::exists(path(QStringLiteral("fw.hex.bin"))), "something was written");
}

void TestBadPaths::namesReachTheConsoleEscaped()
{
    // A device name with an escape sequence and a line break: on the console
    // both are shown escaped, no row forged; the report keeps the name as it is.
    const QString name = QStringLiteral("p\x1b[2Jx\nDEVICE forged");
    QVERIFY(writeText(path(QStringLiteral("site.toml")),
                      QStringLiteral("[[link]]\nname = \"bus\\u0007\"\ntcp = \"127.0.0.1:%1\"\n\n"
                                     "[[device]]\nname = \"p\\u001b[2Jx\\nDEVICE forged\"\nlink = \"bus\\u0007\"\npanel = 1\n"
                                     "firmware = \"fw.hex\"\n")
                          .arg(m_gateway->serverPort())));
    if (m_asNobody)
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), m_dir->path()}), 0);
    const Ran r = run(QStringLiteral(VELUMET_FLEET),
                      {QStringLiteral("--dry-run"), QStringLiteral("--report"), QStringLiteral("plan.json"), QStringLiteral("site.toml")});
    QVERIFY(r.ended);
    QCOMPARE(r.exitCode, 0);
    // Here the backslashes are expected as visible text: the four characters \x1b stand where the
    // name holds a single one.
    QVERIFY2(r.out.contains(QStringLiteral("p\\x1b[2Jx\\nDEVICE forged")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("link bus\\x07 (")), qPrintable(r.out));
    QVERIFY2(!r.out.contains(QChar(0x1b)) && !r.out.contains(QChar(0x07)), qPrintable(r.out));
    // The check for control characters above cannot cover the line break, which rightly ends every
    // row. An unescaped one would show as a row starting with the rest of the name.
    for (const QString& line : r.out.split(u'\n'))
        QVERIFY2(!line.startsWith(QLatin1String("DEVICE forged")), qPrintable(line));
    // An unreadable report gives an empty object, so the size check below fails instead of reading
    // a missing entry.
    const QJsonArray devices = readJson(path(QStringLiteral("plan.json"))).value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 1);
    // Parsing undoes JSON's own escapes, so this compares the name itself, with its real escape
    // character and line break.
    QCOMPARE(devices.at(0).toObject().value(QStringLiteral("name")).toString(), name);
}

void TestBadPaths::connectTimeoutBoundsASilentGateway()
{
    // Has to live until the run is over: its filling connection is what keeps the port silent.
    tools_test::SilentGateway silent;
    QVERIFY(silent.start());
    // No --dry-run, so the sender really connects. The site file and the gateway from init() play
    // no part here.
    const Ran r = run(QStringLiteral(VELUMET_CLI), {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(silent.port()),
                                                    QStringLiteral("--connect-timeout"), QStringLiteral("300"),
                                                    QStringLiteral("fw.hex")});
    QVERIFY(r.ended);
    // Status 1, not the 2 of a refused input: the arguments and the firmware were fine and the
    // link failed.
    QCOMPARE(r.exitCode, 1);
    // The message gives whole seconds: the 300 passed above is reported as 1 s.
    QVERIFY2(r.err.contains(QStringLiteral("no answer from 127.0.0.1:%1 within 1 s").arg(silent.port())), qPrintable(r.err));
}

// A core application without a GUI: the processes and sockets get their event loop, and no display
// is needed.
QTEST_GUILESS_MAIN(TestBadPaths)
#include "tst_bad_paths.moc"
