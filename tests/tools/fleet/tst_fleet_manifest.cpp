// Manifests as a technician writes them: each fault is refused before any
// link opens, with the manifest's file, line and column, and exit status 2.
// A good manifest gives each device the values its own table and
// [defaults] say.

#include "FleetProcess.h"

#include "tools/fleet/Manifest.h"

#include <QTcpServer>

using namespace fleet_test;

namespace {

// Two gateways, both pointing at the test's listener (on every IPv4 address
// of this computer, 127.0.0.2 among them), so that any connection attempt
// would be seen.
const char* const Head =
    "[defaults]\n"
    "firmware = \"fw.hex\"\n"
    "wait_answer = true\n"
    "\n"
    "[[link]]\n"
    "name = \"gw-a\"\n"
    "tcp = \"127.0.0.1:{port}\"\n"
    "\n"
    "[[link]]\n"
    "name = \"gw-b\"\n"
    "tcp = \"127.0.0.2:{port}\"\n"
    "\n";   // the next line is line 13

const char* const OneDevice =
    "[[device]]\n"
    "name = \"p1\"\n"
    "link = \"gw-a\"\n"
    "panel = 1\n";

} // namespace

// The test functions share one folder and one listener, set up once. Each function writes a
// manifest of its own name there; the refused rows reuse site.toml and clear what an earlier row
// may have left.
class TestFleetManifest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refused_data();
    void refused();
    void valuesFromDeviceAndDefaults();
    void connectTimeoutOfLinkOrDefaults();
    void classForms_data();
    void classForms();

private:
    // Holds the manifests and the firmware files they name by relative path, since paths in a
    // manifest are read from the manifest's own folder.
    QTemporaryDir m_dir;
    QTcpServer m_listener;
    // Connections the listener has accepted since refused() last set it to zero. Any value above
    // zero after a run means a link was opened for a manifest that had to be refused.
    int m_connections = 0;
};

void TestFleetManifest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Head and most manifests here name fw.hex, so it has to exist before the first row; otherwise
    // the missing file would add an error of its own to the manifests meant to be good.
    QVERIFY(!tools_test::writeHex(m_dir.filePath(QStringLiteral("fw.hex")), tools_test::sampleImage(1000)).isEmpty());
    QVERIFY(m_listener.listen(QHostAddress::AnyIPv4));
    // A firmware file as a failed copy leaves it, and a serial port known by two names.
    QVERIFY(writeText(m_dir.filePath(QStringLiteral("empty.hex")), QString()));
#ifndef Q_OS_WIN
    // A plain file stands in for the device node and a symbolic link for its by-id name. Both
    // paths lead to one file, which is what the row with one serial port by two names needs;
    // neither port is ever opened.
    QVERIFY(writeText(m_dir.filePath(QStringLiteral("ttyUSB7")), QString()));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("by-id")));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("ttyUSB7")), m_dir.filePath(QStringLiteral("by-id/usb-FTDI_RS485-if00"))));
#endif
    // One newConnection signal may stand for several waiting sockets, so the loop takes them until
    // nextPendingConnection() returns null. Each is counted and closed at once, as nothing is ever
    // to be read from it.
    connect(&m_listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_listener.nextPendingConnection()) {
            ++m_connections;
            s->close();
        }
    });
}

// Each row gives the text after Head and the exact place of the error. Lines count from 1 through
// Head, so the first line of the body is 13; columns also count from 1. Errors in a value point at
// the value, unknown keys at the key, and faults of a whole table at its [[ ]] line. {port} and
// {dir} are filled in by refused(), since they are known only at run time.
void TestFleetManifest::refused_data()
{
    QTest::addColumn<QString>("body");       // after Head
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("message");

    QTest::newRow("not TOML") << QStringLiteral("[[device]]\nname = \"p1\nlink = \"gw-a\"\n") << 14 << 11
                              << QStringLiteral("not valid TOML");
    // A Windows path in double quotes: its backslashes read as escapes.
    const QString windowsPathHint = QStringLiteral("; write Windows paths in single quotes ('C:\\…') or with /");
    // firmware = " takes columns 1 to 12, C: 13 and 14, and the backslash 15, so the letter that
    // makes the escape unknown is at column 16.
    QTest::newRow("Windows path in double quotes")
        << QString::fromLatin1(OneDevice) + QStringLiteral("firmware = \"C:\\Ferramentas\\painel.hex\"\n") << 17 << 16
        << QStringLiteral("not valid TOML: Error while parsing string: unknown escape sequence '\\F'") + windowsPathHint;
    // Here \U is a valid escape that wants hexadecimal digits, so the parser gets one character
    // further, to the s at column 17, and its message differs. The hint about Windows paths must
    // follow in both cases.
    QTest::newRow("Windows path with \\U in double quotes")
        << QString::fromLatin1(OneDevice) + QStringLiteral("firmware = \"C:\\Users\\tec\\painel.hex\"\n") << 17 << 17
        << QStringLiteral("unicode scalar sequence: expected hex digit, saw 's'") + windowsPathHint;
    // Column 2 is the name just after the opening bracket. The section is refused as a whole, so
    // its panel key is not what the message speaks of.
    QTest::newRow("unknown top-level section") << QStringLiteral("[device_defaults]\npanel = 1\n") << 13 << 2
                                               << QStringLiteral("unknown key \"device_defaults\"");
    QTest::newRow("unknown device key") << QString::fromLatin1(OneDevice).replace(QStringLiteral("panel"), QStringLiteral("pannel"))
                                        << 16 << 1 << QStringLiteral("unknown key \"pannel\" in [[device]]");
    QTest::newRow("unknown link key") << QStringLiteral("[[link]]\nname = \"gw-c\"\ntcp = \":1\"\nbaudrate = 9600\n")
                                      << 16 << 1 << QStringLiteral("unknown key \"baudrate\" in [[link]]");
    QTest::newRow("device on an unknown link")
        << QString::fromLatin1(OneDevice).replace(QStringLiteral("gw-a"), QStringLiteral("gw-c")) << 15 << 8
        << QStringLiteral("device \"p1\" is on link \"gw-c\", which no [[link]] names (links: gw-a, gw-b)");
    QTest::newRow("two devices, one name")
        << QString::fromLatin1(OneDevice) + QStringLiteral("\n[[device]]\nname = \"p1\"\nlink = \"gw-b\"\npanel = 2\n")
        << 19 << 8 << QStringLiteral("a second device named \"p1\" (the first is on line 14)");
    // 0x01 and 1 are the same panel, so addresses must be compared as numbers and not as they are
    // written. The clash belongs to the whole second table, hence its first line, 18, column 1.
    QTest::newRow("two devices, one address on one link")
        << QString::fromLatin1(OneDevice) + QStringLiteral("\n[[device]]\nname = \"p2\"\nlink = \"gw-a\"\npanel = 0x01\n")
        << 18 << 1 << QStringLiteral("devices \"p1\" and \"p2\" have the same address (panel 1) on link \"gw-a\"");
    // The first link is cited by the line of its table, 5, while the row with two devices of one
    // name cites the line of the name, 14.
    QTest::newRow("two links, one name")
        << QStringLiteral("[[link]]\nname = \"gw-a\"\ntcp = \":1\"\n") + QString::fromLatin1(OneDevice) << 14 << 8
        << QStringLiteral("a second link named \"gw-a\" (the first is on line 5)");
    // The message shows the path with the system's separators, so the expected text goes through
    // toNativeSeparators() as well.
    QTest::newRow("missing firmware file")
        << QString::fromLatin1(OneDevice) + QStringLiteral("firmware = \"gone/fw-2.hex\"\n") << 17 << 12
        << QDir::toNativeSeparators(QStringLiteral("gone/fw-2.hex"))
               + QStringLiteral(" does not exist (paths are relative to the manifest's folder)");
    QTest::newRow("panel not a number") << QString::fromLatin1(OneDevice).replace(QStringLiteral("panel = 1"), QStringLiteral("panel = \"one\""))
                                        << 16 << 9 << QStringLiteral("panel: 'one' is not a number (write it in decimal, or in hexadecimal with 0x)");
    QTest::newRow("panel out of range") << QString::fromLatin1(OneDevice).replace(QStringLiteral("panel = 1"), QStringLiteral("panel = 256"))
                                        << 16 << 9 << QStringLiteral("panel: 256 is out of range 0 to 255");
    // The name lacks the final s of relogios, which classForms_data() accepts: near names are not
    // taken. The message lists each class with its index and its code, the first being index 0,
    // code 0xAA.
    QTest::newRow("unknown class")
        << QStringLiteral("[[device]]\nname = \"m1\"\nlink = \"gw-a\"\nprotocol = \"crc16\"\nclass = \"Relogio\"\nid = 5\n")
        << 17 << 9 << QStringLiteral("class: unknown device class 'Relogio'; give a name, an index or a code: Mensagens (0, 0xAA)");
    QTest::newRow("panel on a crc16 device")
        << QStringLiteral("[[device]]\nname = \"m1\"\nlink = \"gw-a\"\nprotocol = \"crc16\"\nid = 5\npanel = 3\n")
        << 13 << 1 << QStringLiteral("device \"m1\" is crc16, so panel does not apply");
    QTest::newRow("unknown protocol")
        << QString::fromLatin1(OneDevice) + QStringLiteral("protocol = \"crc32\"\n") << 17 << 12
        << QStringLiteral("protocol: unknown protocol 'crc32'; give bcc or crc16");
    QTest::newRow("link both tcp and serial")
        << QStringLiteral("[[link]]\nname = \"gw-c\"\ntcp = \":1\"\nserial = \"/dev/ttyUSB0\"\n") << 16 << 10
        << QStringLiteral("a link is either tcp or serial, not both");
    QTest::newRow("bad tcp address")
        << QStringLiteral("[[link]]\nname = \"gw-c\"\ntcp = \"10.0.0.7:99999\"\n") << 15 << 7
        << QStringLiteral("tcp: bad port in '10.0.0.7:99999': 99999 is out of range 1 to 65535");
    QTest::newRow("rts on a tcp link")
        << QStringLiteral("[[link]]\nname = \"gw-c\"\ntcp = \":1\"\nrts = 5\n") << 16 << 7
        << QStringLiteral("rts is for serial links; link \"gw-c\" is tcp");
    QTest::newRow("unknown kind of gateway port")
        << QStringLiteral("[[link]]\nname = \"gw-c\"\ntcp = \"ssh://10.0.0.7:22\"\n") << 15 << 7
        << QStringLiteral("unknown kind of gateway port 'ssh://'");
    // No protocol is given, and the message still calls the device bcc: that is the protocol a
    // device has when neither its table nor [defaults] names one.
    QTest::newRow("bcc device without panel") << QStringLiteral("[[device]]\nname = \"p1\"\nlink = \"gw-a\"\n") << 13 << 1
                                              << QStringLiteral("bcc device \"p1\" has no panel");
    QTest::newRow("two links, one gateway")
        << QStringLiteral("[[link]]\nname = \"gw-c\"\ntcp = \"127.0.0.1:{port}\"\n") << 13 << 1
        << QStringLiteral("links \"gw-a\" (line 5, tcp 127.0.0.1:{port}) and \"gw-c\" (line 13, tcp 127.0.0.1:{port}) "
                          "lead to the same gateway: two links would send on one bus at the same time");
    // The texts differ, so comparing the tcp values as written would miss this; the host names
    // have to be resolved before they are compared.
    QTest::newRow("two links, one gateway by two names")
        << QStringLiteral("[[link]]\nname = \"gw-c\"\ntcp = \"localhost:{port}\"\n") << 13 << 1
        << QStringLiteral("links \"gw-a\" (line 5, tcp 127.0.0.1:{port}) and \"gw-c\" (line 13, tcp localhost:{port}) "
                          "lead to the same gateway");
#ifndef Q_OS_WIN   // /dev/serial/by-id and its kind are Linux's
    QTest::newRow("two links, one serial port by two names")
        << QStringLiteral("[[link]]\nname = \"s1\"\nserial = \"{dir}/ttyUSB7\"\n\n"
                          "[[link]]\nname = \"s2\"\nserial = \"{dir}/by-id/usb-FTDI_RS485-if00\"\n") << 17 << 1
        << QStringLiteral("links \"s1\" (line 13, serial {dir}/ttyUSB7) and \"s2\" (line 17, serial "
                          "{dir}/by-id/usb-FTDI_RS485-if00) lead to the same serial port");
#endif
    QTest::newRow("connect_timeout on a serial link")
        << QStringLiteral("[[link]]\nname = \"s1\"\nserial = \"/dev/ttyUSB0\"\nconnect_timeout = 500\n") << 16 << 19
        << QStringLiteral("connect_timeout is for tcp links; link \"s1\" is serial");
    // empty.hex exists, so this is another case than the missing file: existence alone does not
    // make a firmware file acceptable.
    QTest::newRow("empty firmware file")
        << QString::fromLatin1(OneDevice) + QStringLiteral("firmware = \"empty.hex\"\n") << 17 << 12
        << QStringLiteral("firmware file {dir}") + QDir::separator() + QStringLiteral("empty.hex is empty");
    QTest::newRow("wait_answer not a boolean")
        << QString::fromLatin1(OneDevice) + QStringLiteral("wait_answer = \"yes\"\n") << 17 << 15
        << QStringLiteral("wait_answer must be true or false");
}

void TestFleetManifest::refused()
{
    QFETCH(QString, body);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, message);
    const QString manifest = m_dir.filePath(QStringLiteral("site.toml"));
    // Takes its text by value because QString::replace() changes the string in place; the callers'
    // strings stay as they were.
    const auto fill = [this](QString text) {
        return text.replace(QStringLiteral("{port}"), QString::number(m_listener.serverPort()))
            .replace(QStringLiteral("{dir}"), m_dir.path());
    };
    // Messages name paths as the system writes them.
    message.replace(QStringLiteral("{dir}"), QDir::toNativeSeparators(m_dir.path()));
    // By now {dir} in the message is already replaced by its native form, so fill() only has
    // {port} left to do. In the other order the message would get the folder with forward slashes
    // and not match on Windows.
    message = fill(message);
    QVERIFY(writeText(manifest, fill(QString::fromLatin1(Head) + body)));
    // The folder is shared by all rows, so a state file from before would make the last check fail
    // for a run that wrote none.
    QFile::remove(m_dir.filePath(QStringLiteral("site.state.json")));
    m_connections = 0;

    const FleetRunResult r = runFleet(m_dir.path(), {QStringLiteral("site.toml")});
    QCOMPARE(r.exitCode, 2);
    const QString where = QStringLiteral("velumet-fleet: site.toml:%1:%2: ").arg(line).arg(column);
    // A manifest may have several faults, each on its own line of stderr, so one line with the
    // right place and text is enough. Place and message must be on the same line.
    bool found = false;
    for (const QString& e : r.err)
        found = found || (e.startsWith(where) && e.contains(message));
    // The failed check below prints only what was expected; this shows what the program really
    // said.
    if (!found)
        qWarning().noquote() << "stderr:" << r.err.join(u'\n');
    QVERIFY2(found, qPrintable(where + message));
    QVERIFY(r.out.isEmpty());
    // Refused before anything was sent: no link opened, no state written.
    QTest::qWait(50);
    // The wait before this runs the event loop, so a connection the system has already accepted
    // reaches the listener's handler and is counted.
    QCOMPARE(m_connections, 0);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("site.state.json"))));
}

void TestFleetManifest::valuesFromDeviceAndDefaults()
{
    const QString path = m_dir.filePath(QStringLiteral("values.toml"));
    // The panel takes nearly all from [defaults], the meter overrides part of it, and delay is in
    // hexadecimal: 0x14 is 20. No wait_answer stands in [defaults], so the panel shows the
    // built-in value. Neither device names a link, which is allowed as there is just one.
    QVERIFY(writeText(path, QStringLiteral(
        "[defaults]\nfirmware = \"fw.hex\"\ntimeout = 250\ndelay = 0x14\nretries = 2\nblock_size = 256\n"
        "[[link]]\nname = \"bancada\"\nserial = \"/dev/ttyUSB0\"\nbaud = 115200\nrts = 5\n"
        "[[device]]\nname = \"painel-01\"\npanel = 0x1F\n"
        "[[device]]\nname = \"medidor-05\"\nprotocol = \"crc16\"\nclass = \"Medidores\"\ngroup = 2\nid = 5\n"
        "src_group = 3\nsrc_id = 4\nwait_answer = false\ntimeout = 500\nretries = 0\n")));
    // Only the parser runs here, in the test's own process. The serial port is described but not
    // opened, so the computer need not have it.
    const ManifestParse p = parseManifest(path);
    QVERIFY2(p.errors.isEmpty(), qPrintable(p.errors.value(0).text()));
    QCOMPARE(p.manifest.links.size(), 1);
    const LinkDescription& link = p.manifest.links.at(0).description;
    QCOMPARE(link.kind, LinkDescription::Kind::Serial);
    QCOMPARE(link.portName, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(link.baudrate, 115200);
    QCOMPARE(link.rtsMs, 5);

    QCOMPARE(p.manifest.devices.size(), 2);
    const FleetDevice& panel = p.manifest.devices.at(0);
    QCOMPARE(panel.link, 0);   // the only link
    QCOMPARE(panel.settings.protocol, FrameFormat::Bcc);
    QCOMPARE(panel.settings.panel, 0x1F);
    QCOMPARE(panel.settings.waitAnswer, true);   // unless the manifest says otherwise
    QCOMPARE(panel.settings.timeoutMs, 250);
    QCOMPARE(panel.settings.delayMs, 20);
    QCOMPARE(panel.retries, 2);
    QCOMPARE(panel.blockSize, 256);
    // The manifest says just fw.hex; the parser hands on the full path, so later code does not
    // depend on the current folder.
    QCOMPARE(panel.firmwarePath, m_dir.filePath(QStringLiteral("fw.hex")));

    const FleetDevice& meter = p.manifest.devices.at(1);
    QCOMPARE(meter.settings.protocol, FrameFormat::Crc16);
    // The class is given by name and stored as its index, 8. Its code, 0xEA, appears again in the
    // address text checked at the end.
    QCOMPARE(meter.settings.classIndex, 8);
    QCOMPARE(meter.settings.dstGroup, 2);
    QCOMPARE(meter.settings.dstId, 5);
    QCOMPARE(meter.settings.srcGroup, 3);
    QCOMPARE(meter.settings.srcId, 4);
    QCOMPARE(meter.settings.waitAnswer, false);
    QCOMPARE(meter.settings.timeoutMs, 500);
    QCOMPARE(meter.settings.delayMs, 20);
    // Zero is a value like any other: it overrides the 2 of [defaults] and is not taken as a key
    // left out.
    QCOMPARE(meter.retries, 0);
    QCOMPARE(meter.address(), QStringLiteral("class 0xEA group 2 id 5"));
}

void TestFleetManifest::connectTimeoutOfLinkOrDefaults()
{
    const QString path = m_dir.filePath(QStringLiteral("timeouts.toml"));
    // Link a has no bound of its own and takes 1500 from [defaults]; b keeps its 300. With two
    // links the device must say which one it is on. A tcp address without a port is accepted.
    QVERIFY(writeText(path, QStringLiteral("[defaults]\nfirmware = \"fw.hex\"\nconnect_timeout = 1500\n"
                                           "[[link]]\nname = \"a\"\ntcp = \"10.0.0.7\"\n"
                                           "[[link]]\nname = \"b\"\ntcp = \"10.0.0.8\"\nconnect_timeout = 300\n"
                                           "[[device]]\nname = \"p\"\nlink = \"a\"\npanel = 1\n")));
    ManifestParse p = parseManifest(path);
    QVERIFY2(p.errors.isEmpty(), qPrintable(p.errors.value(0).text()));
    QCOMPARE(p.manifest.links.at(0).description.connectTimeoutMs, 1500);
    QCOMPARE(p.manifest.links.at(1).description.connectTimeoutMs, 300);

    // Without one, the bound velumet-cli has.
    QVERIFY(writeText(path, QStringLiteral("[[link]]\nname = \"a\"\ntcp = \"10.0.0.7\"\n"
                                           "[[device]]\nname = \"p\"\nfirmware = \"fw.hex\"\npanel = 1\n")));
    p = parseManifest(path);
    QVERIFY(p.errors.isEmpty());
    QCOMPARE(p.manifest.links.at(0).description.connectTimeoutMs, 20000);
}

// Values are TOML text as it stands in the file, so names carry their own quotes and numbers have
// none. Seven ways of writing lead to three classes: 8, also known by its code 0xEA (234), then 4
// and 0.
void TestFleetManifest::classForms_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("index");
    QTest::newRow("name") << QStringLiteral("\"Medidores\"") << 8;
    QTest::newRow("name without accent") << QStringLiteral("\"relogios\"") << 4;
    QTest::newRow("name, other case") << QStringLiteral("\"MEDIDORES\"") << 8;
    QTest::newRow("index as a number") << QStringLiteral("8") << 8;
    QTest::newRow("code as a TOML hex number") << QStringLiteral("0xEA") << 8;
    QTest::newRow("code as text") << QStringLiteral("\"0xEA\"") << 8;
    // Zero must count as a class that was given, not as a missing one.
    QTest::newRow("index 0") << QStringLiteral("0") << 0;
}

void TestFleetManifest::classForms()
{
    QFETCH(QString, value);
    QFETCH(int, index);
    const QString path = m_dir.filePath(QStringLiteral("class.toml"));
    // class comes last and is filled in unquoted, so each row decides whether the parser sees a
    // TOML string or a number.
    QVERIFY(writeText(path, QStringLiteral("[[link]]\nname = \"l\"\ntcp = \":1\"\n[[device]]\nname = \"m\"\n"
                                           "firmware = \"fw.hex\"\nprotocol = \"crc16\"\nid = 1\nclass = %1\n")
                                .arg(value)));
    const ManifestParse p = parseManifest(path);
    QVERIFY2(p.errors.isEmpty(), qPrintable(p.errors.value(0).text()));
    QCOMPARE(p.manifest.devices.at(0).settings.classIndex, index);
}

QTEST_GUILESS_MAIN(TestFleetManifest)
#include "tst_fleet_manifest.moc"
