// Both programs' command lines as a user types them: each argument line,
// the exit status, and the one line that shows how it was understood (the
// sender's verbose header, the simulator's device lines) or why it was
// refused. The same words must mean the same thing in both programs.

#include "ToolProcess.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace tools_test;

namespace {

// The macro has to expand to a string literal, because it is joined with the relative path at
// compile time.
const QString DemoHex = QStringLiteral(VELUMET_TEST_DATA "/../../examples/demo.hex");

// Empty parts are dropped, so a prefix that ends in a space can be joined with more options:
// "--protocol crc16 " plus "--panel 3" gives four words. The split knows no quoting, so an
// argument with a space in it has to come as a ready list instead.
QStringList words(const QString& line)
{
    return line.split(u' ', Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs initTestCase() first, then table_data(), then table() once per row. The rows are
// built from the ports and the folder that the members hold, so that order matters.
class TestArguments : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void table_data();
    void table();

private:
    QTemporaryDir m_dir;
    // It stays listening as long as the test object lives, because the row that runs into a used
    // port needs the port still held when the simulator starts.
    QTcpServer m_taken;    // a port in use
    quint16 m_closed = 0;  // a port nobody listens on
};

// Port 0 lets the system pick a free port. Both servers listen at the same moment, so the two
// ports are sure to differ. The probe closes when this function returns, which leaves its number
// without a listener, while the member goes on listening.
void TestArguments::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_taken.listen(QHostAddress::LocalHost, 0));
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    // Read while the probe still listens, since serverPort() is 0 for a server that does not.
    m_closed = probe.serverPort();
}

// Each row is one command line with its expected status and text. Three small helpers add the
// rows, and the choice of helper decides which program runs and which arguments are put around the
// row's own.
void TestArguments::table_data()
{
    QTest::addColumn<bool>("cli");          // velumet-cli, else velumet-devsim
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");      // in stdout (status 0) or the one stderr line

    const QString taken = QString::number(m_taken.serverPort());
    const QString closed = QString::number(m_closed);
    // The folder above the last part does not exist either. Rows append their own ending, such as
    // ".bin", so the expected message can name the exact path and its missing folder.
    const QString missing = m_dir.filePath(QStringLiteral("no/such/folder/x"));
    // The sender shows what it understood in its verbose header, and sends nothing.
    const auto cli = [](const char* tag, const QString& args, const QString& line) {
        // The row's options go between the two fixed ones and the file: "--panel 31" becomes -v
        // --dry-run --panel 31 demo.hex. Without -v there would be no header to compare, and
        // without --dry-run the rows with --tcp or --serial would need a real link.
        QTest::newRow(tag) << true << words(QStringLiteral("-v --dry-run ") + args) + QStringList{DemoHex} << 0
                           << line;
    };
    // No --dry-run is added here, so rows about a refused connection or an absent serial port
    // really try to open the link. The status is a parameter because usage errors give 2, link
    // failures give 1, and the rows for --version and /? end with 0.
    const auto cliRefused = [](const char* tag, const QStringList& args, int exitCode, const QString& line) {
        QTest::newRow(tag) << true << args + QStringList{DemoHex} << exitCode << line;
    };
    // Rows with status 0 that start a simulator pass --tcp :0, which takes any free port and so
    // cannot collide with other programs on the computer.
    const auto sim = [](const char* tag, const QString& args, int exitCode, const QString& line) {
        QTest::newRow(tag) << false << words(args) << exitCode << line;
    };

    // Numbers: decimal or 0x, in both programs.
    cli("cli panel decimal", QStringLiteral("--panel 31"), QStringLiteral("BCC panel 31,"));
    // The same expected text as for decimal 31, since 0x1F is 16 + 15.
    cli("cli panel 0x1F", QStringLiteral("--panel 0x1F"), QStringLiteral("BCC panel 31,"));
    cli("cli time-out 0x10", QStringLiteral("--timeout 0x10 --delay 0x0"), QStringLiteral("paced every 16 ms, delay 0 ms"));
    cli("cli block size 0x100", QStringLiteral("--block-size 0x100"), QStringLiteral("blocks of 256 bytes"));
    sim("devsim panel 0x1F", QStringLiteral("--tcp :0 --panel 0x1F"), 0, QStringLiteral("device BCC panel 31"));
    // 256 is the first value past the range. This row and the next also fix that the message
    // repeats the number as it was typed, 256 or 0x100, and does not convert it.
    cliRefused("cli panel 256", {QStringLiteral("--panel"), QStringLiteral("256")}, 2,
               QStringLiteral("velumet-cli: bad value for --panel: 256 is out of range 0 to 255"));
    cliRefused("cli panel 0x100", {QStringLiteral("--panel"), QStringLiteral("0x100")}, 2,
               QStringLiteral("velumet-cli: bad value for --panel: 0x100 is out of range 0 to 255"));
    cliRefused("cli time-out with a unit", {QStringLiteral("--timeout"), QStringLiteral("1s")}, 2,
               QStringLiteral("velumet-cli: bad value for --timeout: '1s' is not a number (write it in decimal, "
                              "or in hexadecimal with 0x)"));
    sim("devsim panel 256", QStringLiteral("--panel 256"), 2,
        QStringLiteral("velumet-devsim: bad value for --panel: 256 is out of range 0 to 255"));

    // Classes: name (case and accents ignored), index, or code; the same in both.
    const QString crc = QStringLiteral("--protocol crc16 ");
    cli("cli class relogios", crc + QStringLiteral("--dst-class relogios"), QStringLiteral("CRC16 class Relógios (0xCA)"));
    cli("cli class RELÓGIOS", crc + QStringLiteral("--dst-class RELÓGIOS"), QStringLiteral("CRC16 class Relógios (0xCA)"));
    cli("cli class Relógios", crc + QStringLiteral("--dst-class Relógios"), QStringLiteral("CRC16 class Relógios (0xCA)"));
    // A plain 8 is an index and 0xEA is a code, yet both have to lead to the same class as its
    // name does.
    cli("cli class index 8", crc + QStringLiteral("--dst-class 8"), QStringLiteral("CRC16 class Medidores (0xEA)"));
    cli("cli class code 0xEA", crc + QStringLiteral("--dst-class 0xEA --dst-id 0x1F"),
        QStringLiteral("CRC16 class Medidores (0xEA) group 0 id 31"));
    sim("devsim class relogios", crc + QStringLiteral("--tcp :0 --class relogios"), 0,
        QStringLiteral("device CRC16 class 0xCA group 0 id 1"));
    sim("devsim class index 8", crc + QStringLiteral("--tcp :0 --class 8"), 0,
        QStringLiteral("device CRC16 class 0xEA group 0 id 1"));
    sim("devsim class code 0xEA", crc + QStringLiteral("--tcp :0 --class 0xEA --id 0x1F"), 0,
        QStringLiteral("device CRC16 class 0xEA group 0 id 31"));
    // Only the beginning of the list. Refusals are compared by their start, so the classes that
    // follow in the message need not be repeated here.
    const QString classes = QStringLiteral("give a name, an index or a code: Mensagens (0, 0xAA), Multilinhas (1, 0xAB)");
    cliRefused("cli class unknown", {QStringLiteral("--dst-class"), QStringLiteral("Torradeiras")}, 2,
               QStringLiteral("velumet-cli: bad value for --dst-class: unknown device class 'Torradeiras'; ") + classes);
    cliRefused("cli class index 11", {QStringLiteral("--dst-class"), QStringLiteral("11")}, 2,
               QStringLiteral("velumet-cli: bad value for --dst-class: unknown device class '11'; ") + classes);
    // The way a number is written decides its meaning: 8 is accepted as an index a few rows above,
    // while 0x08 is looked up as a code and refused.
    sim("devsim class code not in the list", QStringLiteral("--class 0x08"), 2,
        QStringLiteral("velumet-devsim: bad value for --class: unknown device class '0x08'; ") + classes);

    // TCP addresses.
    cli("cli tcp HOST", QStringLiteral("--tcp gateway7"), QStringLiteral("TCP gateway7:2101,"));
    cli("cli tcp HOST:PORT", QStringLiteral("--tcp 10.0.0.7:4001"), QStringLiteral("TCP 10.0.0.7:4001,"));
    // An empty host means this computer, so the header shows 127.0.0.1.
    cli("cli tcp :PORT", QStringLiteral("--tcp :2102"), QStringLiteral("TCP 127.0.0.1:2102,"));
    // The brackets separate the colons of the address from the one before the port.
    cli("cli tcp [IPv6]:PORT", QStringLiteral("--tcp [::1]:2101"), QStringLiteral("TCP [::1]:2101,"));
    // The bare name gains /dev/ in the header, and 0x14 is shown as 20 ms.
    cli("cli serial", QStringLiteral("--serial ttyUSB0 --baud 115200 --rts 0x14"),
        QStringLiteral("serial /dev/ttyUSB0 at 115200 bit/s, RTS 20 ms"));
    // The text stops at the colon because the system chooses the port only when the simulator
    // starts.
    sim("devsim tcp :PORT", QStringLiteral("--tcp :0"), 0, QStringLiteral("listening 127.0.0.1:"));
    cliRefused("cli tcp port 70000", {QStringLiteral("--tcp"), QStringLiteral("localhost:70000")}, 2,
               QStringLiteral("velumet-cli: bad value for --tcp: bad port in 'localhost:70000': 70000 is out of range "
                              "1 to 65535"));
    cliRefused("cli tcp bracket not closed", {QStringLiteral("--tcp"), QStringLiteral("[::1:2101")}, 2,
               QStringLiteral("velumet-cli: bad value for --tcp: '[::1:2101' is not a TCP address; write HOST, "
                              "HOST:PORT, :PORT or [IPv6]:PORT"));
    // The sender takes the same word as a host to connect to, but the simulator has to listen, so
    // it needs an address of its own computer.
    sim("devsim tcp host name", QStringLiteral("--tcp gateway7:2101"), 2,
        QStringLiteral("velumet-devsim: bad value for --tcp: 'gateway7' is not an IP address of this computer; "
                       "give 127.0.0.1, 0.0.0.0 or [::1]"));

    // The bus.
    sim("devsim bus of panels", QStringLiteral("--tcp :0 --panel 1,2,5-8"), 0, QStringLiteral("device BCC panel 8"));
    // The last id of the range is the one looked for, which shows that 3-4 includes its end.
    sim("devsim bus of ids", crc + QStringLiteral("--tcp :0 --class Medidores --group 2 --id 3-4"), 0,
        QStringLiteral("device CRC16 class 0xEA group 2 id 4"));
    sim("devsim failing device", QStringLiteral("--tcp :0 --panel 1-3 --fail 2"), 0,
        QStringLiteral("device BCC panel 2 never answers"));
    sim("devsim panel twice", QStringLiteral("--panel 1,2,1"), 2,
        QStringLiteral("velumet-devsim: bad value for --panel: 1 is listed twice in '1,2,1'"));
    sim("devsim failing device not on the bus", QStringLiteral("--panel 1-3 --fail 9"), 2,
        QStringLiteral("velumet-devsim: bad value for --fail: 9 is not on the bus (panels 1-3)"));
    // 1-3 makes three devices, and one file name cannot hold three images unless the address is
    // part of it.
    sim("devsim one --out for a bus", QStringLiteral("--panel 1-3 --out image.bin"), 2,
        QStringLiteral("velumet-devsim: --out names one file for a bus of 3 devices: put {address} in it "
                       "(--out 'image-{address}.bin')"));
    // The other frame format's addresses, refused as velumet-cli refuses them.
    sim("devsim id in BCC", QStringLiteral("--id 1,2"), 2,
        QStringLiteral("velumet-devsim: without --protocol, the frame format is bcc, so --id does not apply "
                       "(--protocol crc16 for it?)"));
    sim("devsim class in BCC", QStringLiteral("--protocol bcc --class Medidores"), 2,
        QStringLiteral("velumet-devsim: the frame format is bcc, so --class does not apply (--protocol crc16 for it?)"));
    sim("devsim panel in CRC16", crc + QStringLiteral("--panel 3"), 2,
        QStringLiteral("velumet-devsim: the frame format is crc16, so --panel does not apply (--protocol bcc for it?)"));

    // Files and ports that cannot be used are named at start-up.
    cliRefused("cli image into a missing folder", {QStringLiteral("--write-image"), missing + QStringLiteral(".bin")}, 2,
               QStringLiteral("velumet-cli: cannot write %1.bin: folder %2 does not exist — create it first, or "
                              "give another path").arg(missing, m_dir.filePath(QStringLiteral("no/such/folder"))));
    cliRefused("cli report into a missing folder", {QStringLiteral("--report"), missing + QStringLiteral(".json")}, 2,
               QStringLiteral("velumet-cli: cannot write %1.json: folder").arg(missing));
    // The refusal names the file of the first device, so {address} is already replaced by 1 in the
    // expected path.
    sim("devsim --out into a missing folder", QStringLiteral("--panel 1-2 --out ") + missing + QStringLiteral("-{address}"),
        2, QStringLiteral("velumet-devsim: cannot write %1-1: folder %2 does not exist")
               .arg(missing, m_dir.filePath(QStringLiteral("no/such/folder"))));
    // Status 1, not 2: the arguments are well formed and it is the computer that cannot serve
    // them.
    sim("devsim port in use", QStringLiteral("--tcp 127.0.0.1:") + taken, 1,
        QStringLiteral("velumet-devsim: cannot listen on 127.0.0.1:%1: the port is in use — is another "
                       "velumet-devsim or a gateway running there? Give another port, or port 0 for any free one")
            .arg(taken));
    cliRefused("cli connection refused", {QStringLiteral("--tcp"), QStringLiteral(":") + closed}, 1,
               QStringLiteral("velumet-cli: nothing is listening on 127.0.0.1:%1 — is the gateway, or velumet-devsim, "
                              "running?").arg(closed));
    // The top-level domain .invalid is reserved and is not given to real hosts, so the lookup
    // fails on any properly set up network.
    cliRefused("cli host not found", {QStringLiteral("--tcp"), QStringLiteral("no-such-host.invalid:2101")}, 1,
               QStringLiteral("velumet-cli: host 'no-such-host.invalid' not found — check its name, or give the "
                              "gateway's IP address"));
    cliRefused("cli serial port missing", {QStringLiteral("--serial"), m_dir.filePath(QStringLiteral("ttyNone"))}, 1,
               QStringLiteral("velumet-cli: cannot open serial port %1: no such device (%1); is the adapter "
                              "plugged in?").arg(m_dir.filePath(QStringLiteral("ttyNone"))));

    // Conventions.
    cliRefused("cli --version", {QStringLiteral("--version")}, 0, QStringLiteral("velumet-cli 1.32"));
    // This ends with status 0 but does not go through the first helper, whose --dry-run and header
    // do not belong to a request for help.
    cliRefused("cli /? as on Windows", {QStringLiteral("-v"), QStringLiteral("/?")}, 0,
               QStringLiteral("Usage: velumet-cli [options] FILE.hex"));
    sim("devsim --version", QStringLiteral("--version"), 0, QStringLiteral("velumet-devsim 1.32"));
    cliRefused("cli quiet and verbose", {QStringLiteral("-q"), QStringLiteral("-v")}, 2,
               QStringLiteral("velumet-cli: --quiet and --verbose exclude each other"));
    cliRefused("cli unknown option", {QStringLiteral("--bogus")}, 2,
               QStringLiteral("velumet-cli: Unknown option 'bogus'. (see --help)"));
    cliRefused("cli protocol", {QStringLiteral("--protocol"), QStringLiteral("xmodem")}, 2,
               QStringLiteral("velumet-cli: bad value for --protocol: unknown protocol 'xmodem'; give bcc or crc16"));
}

// Takes one of three ways: the sender is run to its end, a simulator that starts well is watched
// and then stopped, and a simulator that ends by itself is waited for.
void TestArguments::table()
{
    QFETCH(bool, cli);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, line);

    // Looks for the text anywhere within a line, so a row can give just the part of the header it
    // is about.
    const auto found = [&line](const QStringList& lines) {
        for (const QString& l : lines) {
            if (l.contains(line))
                return true;
        }
        return false;
    };

    if (cli) {
        const CliRun r = runCli(args);
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, exitCode);
        if (exitCode == 0) {
            QVERIFY2(found(r.out), qPrintable(r.out.join(u'\n')));
        } else {
            // The count is checked before first() is used, because a failing QCOMPARE leaves the
            // function and first() must not be called on an empty list. The text must begin the
            // line, so the program's name in front is part of the check.
            QCOMPARE(r.err.size(), 1);
            QVERIFY2(r.err.first().startsWith(line), qPrintable(r.err.first()));
        }
        return;
    }

    // A simulator that starts well keeps running, so waiting for it to finish would only run into
    // the time limit. With --version it prints and ends, and is handled below with the refusals.
    if (exitCode == 0 && !args.contains(QStringLiteral("--version"))) {
        DevSim sim;
        QVERIFY(sim.start(args));
        // start() returns at the first device line; a bus prints the rest after it.
        QVERIFY2(sim.waitForLine(line), qPrintable(sim.outputLines().join(u'\n')));
        // The exit status exists only once the process has ended. A simulator that is told to stop
        // has to report 0.
        sim.stop();
        QCOMPARE(sim.process().exitCode(), 0);
        return;
    }
    QProcess p;
    p.start(QStringLiteral(VELUMET_DEVSIM), args);
    // False when the limit passes and also when the program could not be started, so the exit code
    // below belongs to a process that has run.
    QVERIFY(p.waitForFinished(ProcessLimitMs));
    QCOMPARE(p.exitCode(), exitCode);
    // The expected status selects the stream. It was just found equal to the real one, so a wrong
    // status is reported as such and not as missing text.
    const QStringList out = QString::fromUtf8(exitCode == 0 ? p.readAllStandardOutput() : p.readAllStandardError())
                                .split(u'\n', Qt::SkipEmptyParts);
    if (exitCode == 0) {
        QVERIFY2(found(out), qPrintable(out.join(u'\n')));
    } else {
        QCOMPARE(out.size(), 1);
        QVERIFY2(out.first().startsWith(line), qPrintable(out.first()));
    }
}

// Creates a QCoreApplication, which sockets and processes need, without asking for a display.
QTEST_GUILESS_MAIN(TestArguments)
#include "tst_arguments.moc"
