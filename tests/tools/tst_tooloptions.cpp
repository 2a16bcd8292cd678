// The option vocabulary on its own: the same words must mean the same thing
// to every program and to the fleet manifest, and a refusal must say what
// is accepted.

#include "tools/common/LinkMessages.h"
#include "tools/common/OutputFiles.h"
#include "tools/common/ToolMessages.h"
#include "tools/common/ToolOptions.h"

#include <QDir>
#include <QTemporaryDir>

#include <QtTest>

using namespace ToolOptions;

// Checks the parsers and message builders that the programs share by plain calls, with no
// connection made and no program started. Most checks are tables: a slot ending in _data fills
// rows, and Qt Test runs the slot of the same name once per row, which fetches its columns by
// name. A parser's result tests true and dereferences to the value, or tests false and carries an
// error text. Where a table holds refusals, one column has a marker for them (-1, an empty host,
// an empty list) and the text column then holds the expected reason. Only outputFiles() touches
// the disk, in a temporary folder.
class TestToolOptions : public QObject {
    Q_OBJECT
private slots:
    void numbers_data();
    void numbers();
    void deviceClasses_data();
    void deviceClasses();
    void unknownClassListsTheValidOnes();
    void tcpAddresses_data();
    void tcpAddresses();
    void gatewayAddresses_data();
    void gatewayAddresses();
    void numberLists_data();
    void numberLists();
    void protocols();
    void version();
    void linkMessages_data();
    void linkMessages();
    void outputFiles();
};

void TestToolOptions::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("low");
    QTest::addColumn<qint64>("high");
    QTest::addColumn<qint64>("value");   // -1: refused
    // Looked for inside the error, so a row may give the whole sentence or just the part that
    // matters. Accepted rows leave it empty, and numbers() does not read it for them.
    QTest::addColumn<QString>("reason");

    QTest::newRow("decimal") << "31" << 0LL << 255LL << 31LL << QString();
    // 1 * 16 + 15 = 31, the same value as the decimal row above.
    QTest::newRow("hex") << "0x1F" << 0LL << 255LL << 31LL << QString();
    // 10 * 16 + 11 = 171. Neither the case of the X nor that of the digits may matter.
    QTest::newRow("hex, capital X and digits") << "0XaB" << 0LL << 255LL << 171LL << QString();
    QTest::newRow("spaces around") << " 7 " << 0LL << 255LL << 7LL << QString();
    // Read as octal this would be 8. Qt's own conversion with base 0 does read it so, hence a
    // parser that leaves the choice of base to Qt fails this row.
    QTest::newRow("leading zero is decimal, not octal") << "010" << 0LL << 255LL << 10LL << QString();
    QTest::newRow("negative where allowed") << "-5" << -100LL << 100LL << -5LL << QString();
    QTest::newRow("out of range") << "256" << 0LL << 255LL << -1LL << "256 is out of range 0 to 255";
    // 0x100 is 256, one past the end. The message must quote the text as it was typed, not the
    // converted value, while the limits stay decimal.
    QTest::newRow("hex out of range") << "0x100" << 0LL << 255LL << -1LL << "0x100 is out of range 0 to 255";
    // The text is a proper number, so the refusal has to come from the range check and not from
    // the notation.
    QTest::newRow("negative not allowed") << "-1" << 0LL << 255LL << -1LL << "out of range";
    QTest::newRow("word") << "twelve" << 0LL << 255LL << -1LL << "'twelve' is not a number";
    // A number with a unit is a likely slip, so the reason must also tell which notation is
    // accepted.
    QTest::newRow("unit") << "1s" << 0LL << 9999LL << -1LL << "hexadecimal with 0x";
    QTest::newRow("0x alone") << "0x" << 0LL << 255LL << -1LL << "not a number";
    // Cutting off the 0x and converting the rest as a signed number would give -1, so the sign
    // after the prefix needs a check of its own.
    QTest::newRow("signed hex") << "0x-1" << 0LL << 255LL << -1LL << "not a number";
    // Qt's conversions take a leading plus, so this row fails if the parser relies on them alone.
    QTest::newRow("plus sign") << "+3" << 0LL << 255LL << -1LL << "not a number";
    QTest::newRow("empty") << "" << 0LL << 255LL << -1LL << "not a number";
}

void TestToolOptions::numbers()
{
    QFETCH(QString, text);
    QFETCH(qint64, low);
    QFETCH(qint64, high);
    QFETCH(qint64, value);
    QFETCH(QString, reason);
    const auto r = parseNumber(text, low, high);
    // With low at 0 or above, -1 can never be a valid result, so it is free to mark a refusal.
    // With a negative low it is an ordinary value and the row counts as accepted: -5 in -100 to
    // 100 takes the other branch. A refusal in such a range therefore cannot be written in this
    // table.
    if (value == -1 && low >= 0) {
        QVERIFY(!r);
        QVERIFY2(r.error.contains(reason), qPrintable(r.error));
    } else {
        // Has to come before the dereference: QVERIFY2 leaves the slot when it fails, so *r is
        // read only when there is a value, and the parser's reason is printed.
        QVERIFY2(r, qPrintable(r.error));
        QCOMPARE(*r, value);
    }
}

// Each row reaches a class by name, by index or by code, and both index and code are checked, so
// whichever one is given must lead to the other.
void TestToolOptions::deviceClasses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("code");

    QTest::newRow("item name") << "Relógios" << 4 << 0xCA;
    QTest::newRow("no accent") << "relogios" << 4 << 0xCA;
    QTest::newRow("capitals with accent") << "RELÓGIOS" << 4 << 0xCA;
    QTest::newRow("capitals without accent") << "RELOGIOS" << 4 << 0xCA;
    QTest::newRow("circumflex dropped") << "cronometro" << 5 << 0xCB;
    // Here the accented letter is two code points, an o and the combining circumflex U+0302,
    // instead of the single U+00F4. Both spellings look alike on the screen and must find the same
    // entry.
    QTest::newRow("decomposed accent") << QStringLiteral("Cron\u006F\u0302metro") << 5 << 0xCB;
    // Without 0x a number is an index: 8 finds the entry whose code is 0xEA. The row with 0xEA
    // below comes to the same entry from the other side.
    QTest::newRow("index") << "8" << 8 << 0xEA;
    QTest::newRow("index 0") << "0" << 0 << 0xAA;
    QTest::newRow("index 10") << "10" << 10 << 0xEB;
    QTest::newRow("code") << "0xEA" << 8 << 0xEA;
    QTest::newRow("code, small letters") << "0xea" << 8 << 0xEA;
    // Codes do not rise with the index (8 is 0xEA, 9 is 0x50, 10 is 0xEB), so neither can be
    // worked out from the other; it takes a lookup.
    QTest::newRow("the computer's own class") << "0x50" << 9 << 0x50;
    QTest::newRow("name with spaces around") << "  medidores " << 8 << 0xEA;
}

void TestToolOptions::deviceClasses()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(int, code);
    const auto r = parseDeviceClass(text);
    QVERIFY2(r, qPrintable(r.error));
    QCOMPARE(r->index, index);
    QCOMPARE(int(r->code), code);
}

// 234 is 0xEA in decimal and 0x08 is index 8 in hexadecimal. Both would find an entry if the two
// notations were mixed up, so their refusal keeps index and code apart. The empty text is refused
// with the same list as the others.
void TestToolOptions::unknownClassListsTheValidOnes()
{
    // An index is not a code, nor a code an index; 11 is past the list.
    for (const QString& text : {QStringLiteral("Torradeiras"), QStringLiteral("11"), QStringLiteral("234"),
                               QStringLiteral("0x08"), QStringLiteral("-1"), QString()}) {
        const auto r = parseDeviceClass(text);
        // If this fails the parser accepted the text and has no reason to show, so the text itself
        // tells which item of the loop it was.
        QVERIFY2(!r, qPrintable(text));
        // The message gives each of the two entries looked for as name, index and code, the three
        // ways to write it. One from the middle and the one with index 10 stand for the list.
        QVERIFY2(r.error.contains(QStringLiteral("Relógios (4, 0xCA)")), qPrintable(r.error));
        QVERIFY(r.error.contains(QStringLiteral("Indicadores (10, 0xEB)")));
    }
}

void TestToolOptions::tcpAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("portZero");
    QTest::addColumn<QString>("host");     // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("shown");    // toString(), or the reason

    QTest::newRow("host") << "gateway7" << false << "gateway7" << 2101 << "gateway7:2101";
    QTest::newRow("host:port") << "10.0.0.7:4001" << false << "10.0.0.7" << 4001 << "10.0.0.7:4001";
    QTest::newRow(":port") << ":2102" << false << "127.0.0.1" << 2102 << "127.0.0.1:2102";
    // A text that is nothing but a number is a port on this computer, not a host name.
    QTest::newRow("port alone") << "4001" << false << "127.0.0.1" << 4001 << "127.0.0.1:4001";
    // The port follows the same notation as other numbers: 8 * 256 + 3 * 16 + 5 = 2101.
    QTest::newRow("hex port") << ":0x835" << false << "127.0.0.1" << 2101 << "127.0.0.1:2101";
    QTest::newRow("[IPv6]:port") << "[::1]:2101" << false << "::1" << 2101 << "[::1]:2101";
    QTest::newRow("[IPv6]") << "[fe80::1]" << false << "fe80::1" << 2101 << "[fe80::1]:2101";
    // The last colon must not be taken for the start of a port here. The whole text is a valid
    // IPv6 address, so it is the host and the port is the default.
    QTest::newRow("bare IPv6") << "::1" << false << "::1" << 2101 << "[::1]:2101";
    // The same text appears twice, since only the caller knows whether port 0 makes sense: a
    // listener gets a free port from the system, while a sender has nothing to connect to.
    QTest::newRow("port 0 for a listener") << "127.0.0.1:0" << true << "127.0.0.1" << 0 << "127.0.0.1:0";
    QTest::newRow("port 0 for a sender") << "127.0.0.1:0" << false << QString() << 0 << "out of range 1 to 65535";
    // Cut down to 16 bits, 70000 would turn into port 4464, so the range has to be checked on the
    // full number.
    QTest::newRow("port too big") << "localhost:70000" << false << QString() << 0 << "out of range";
    QTest::newRow("port not a number") << "127.0.0.1:x" << false << QString() << 0 << "not a number";
    // A colon announces a port, so its absence is an error and does not fall back to the default
    // as a bare host does.
    QTest::newRow("colon, no port") << "host:" << false << QString() << 0 << "HOST:PORT";
    QTest::newRow("bracket not closed") << "[::1:2101" << false << QString() << 0 << "[IPv6]:PORT";
    // Brackets are for IPv6 only, although the address inside and the port would each be valid.
    QTest::newRow("IPv4 in brackets") << "[10.0.0.1]:4001" << false << QString() << 0 << "[IPv6]:PORT";
    QTest::newRow("two colons, not IPv6") << "a:b:c" << false << QString() << 0 << "not a TCP address";
    QTest::newRow("empty") << "" << false << QString() << 0 << "not a TCP address";
}

void TestToolOptions::tcpAddresses()
{
    QFETCH(QString, text);
    QFETCH(bool, portZero);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, shown);
    const auto r = parseTcpAddress(text, portZero ? PortZero::Allowed : PortZero::Refused);
    // An empty host can mark a refusal because accepted addresses in the table have one, the
    // default included: \":2102\" gives 127.0.0.1.
    if (host.isEmpty()) {
        QVERIFY(!r);
        QVERIFY2(r.error.contains(shown), qPrintable(r.error));
        return;
    }
    QVERIFY2(r, qPrintable(r.error));
    QCOMPARE(r->host, host);
    QCOMPARE(int(r->port), port);
    QCOMPARE(r->toString(), shown);
}

// The scheme picks the protocol, and the rest follows the TCP address rules for a sender: port
// 2101 when none is given, port 0 refused.
void TestToolOptions::gatewayAddresses_data()
{
    QTest::addColumn<QString>("text");
    // Held as an int and not as the enum, so that -1 can stand for a refusal.
    QTest::addColumn<int>("protocol");   // -1: refused
    QTest::addColumn<QString>("shown");  // toString(), or the reason

    QTest::newRow("raw") << "10.0.0.7:4001" << int(GatewayProtocol::Raw) << "10.0.0.7:4001";
    QTest::newRow("rfc2217") << "rfc2217://10.0.0.7:4002" << int(GatewayProtocol::Rfc2217) << "rfc2217://10.0.0.7:4002";
    // The space in front is dropped and the scheme is matched in any case, but it is written back
    // in small letters.
    QTest::newRow("telnet, IPv6, any case") << " TELNET://[::1]:23" << int(GatewayProtocol::Telnet) << "telnet://[::1]:23";
    QTest::newRow("rfc2217, default port") << "rfc2217://gw" << int(GatewayProtocol::Rfc2217) << "rfc2217://gw:2101";
    // The whole message is given, because it has to spell out the three accepted forms to be of
    // use.
    QTest::newRow("unknown scheme") << "ssh://10.0.0.7:22" << -1
                                    << "unknown kind of gateway port 'ssh://'; write HOST:PORT for raw TCP, "
                                       "rfc2217://HOST:PORT or telnet://HOST:PORT";
    QTest::newRow("bad port after the scheme") << "rfc2217://gw:0" << -1 << "out of range 1 to 65535";
    // The scheme is known, so the complaint must be about the empty address after it.
    QTest::newRow("scheme alone") << "rfc2217://" << -1 << "not a TCP address";
}

void TestToolOptions::gatewayAddresses()
{
    QFETCH(QString, text);
    QFETCH(int, protocol);
    QFETCH(QString, shown);
    const auto r = parseGatewayAddress(text);
    if (protocol < 0) {
        QVERIFY(!r);
        QVERIFY2(r.error.contains(shown), qPrintable(r.error));
        return;
    }
    QVERIFY2(r, qPrintable(r.error));
    QCOMPARE(int(r->protocol), protocol);
    QCOMPARE(r->toString(), shown);
}

// A range stands for every number from its first to its last, both included: 5-8 gives 5, 6, 7, 8.
// The numbers come out in the order they were written, unsorted.
void TestToolOptions::numberLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("numbers");   // empty: refused
    QTest::addColumn<QString>("reason");

    QTest::newRow("one") << "7" << QList<int>{7} << QString();
    QTest::newRow("list and range") << "1,2,5-8" << QList<int>{1, 2, 5, 6, 7, 8} << QString();
    QTest::newRow("order kept") << "9,3" << QList<int>{9, 3} << QString();
    QTest::newRow("hex range") << "0x10-0x12" << QList<int>{16, 17, 18} << QString();
    QTest::newRow("spaces") << " 1 , 3-4 " << QList<int>{1, 3, 4} << QString();
    QTest::newRow("twice") << "1,2,1" << QList<int>{} << "1 is listed twice";
    // 1-3 already gives 1, 2 and 3, so the 2 of the second range is the first repeat. Duplicates
    // are looked for in the expanded numbers, not in the items as written.
    QTest::newRow("overlapping ranges") << "1-3,2-4" << QList<int>{} << "listed twice";
    QTest::newRow("backwards") << "8-5" << QList<int>{} << "runs backwards";
    // The start fits and only the end, 256, is too big, so both ends need the check.
    QTest::newRow("out of range") << "250-256" << QList<int>{} << "out of range 0 to 255";
    QTest::newRow("empty item") << "1,,2" << QList<int>{} << "not a number";
    QTest::newRow("open range") << "5-" << QList<int>{} << "not a number";
}

void TestToolOptions::numberLists()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, numbers);
    QFETCH(QString, reason);
    const auto r = parseNumberList(text, 0, 255);
    // An empty list can mark a refusal since an accepted text in this table yields at least one
    // number.
    if (numbers.isEmpty()) {
        QVERIFY(!r);
        QVERIFY2(r.error.contains(reason), qPrintable(r.error));
        return;
    }
    QVERIFY2(r, qPrintable(r.error));
    QCOMPARE(*r, numbers);
}

// Names are matched in any case, while frameFormatName() gives the one spelling used for output. A
// refusal names both choices.
void TestToolOptions::protocols()
{
    QCOMPARE(*parseProtocol(QStringLiteral("BCC")), FrameFormat::Bcc);
    QCOMPARE(*parseProtocol(QStringLiteral("crc16")), FrameFormat::Crc16);
    QCOMPARE(frameFormatName(FrameFormat::Crc16), QStringLiteral("CRC16"));
    const auto r = parseProtocol(QStringLiteral("xmodem"));
    QVERIFY(!r);
    QVERIFY(r.error.contains(QStringLiteral("bcc or crc16")));
}

// The number is written out, so a change of programVersion() has to be made here as well.
void TestToolOptions::version()
{
    // The window shows the same number in its title and About box.
    QCOMPARE(programVersion(), QStringLiteral("1.32"));
}

// Whole messages are compared, advice included, so a change of wording in the builders must be
// repeated here. The listen column chooses between listenFailed() and connectFailed().
void TestToolOptions::linkMessages_data()
{
    QTest::addColumn<bool>("listen");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    using S = QAbstractSocket;
    QTest::newRow("refused") << false << int(S::ConnectionRefusedError)
                             << "nothing is listening on [::1]:2101 — is the gateway, or velumet-devsim, running?";
    // The host stands without brackets and port, since the name lookup failed before the port came
    // into play.
    QTest::newRow("host not found") << false << int(S::HostNotFoundError)
                                    << "host '::1' not found — check its name, or give the gateway's IP address";
    // The 20 s come from the 20000 ms that linkMessages() hands to connectFailed().
    QTest::newRow("connect time-out") << false << int(S::SocketTimeoutError)
                                      << "no answer from [::1]:2101 within 20 s — is the gateway switched on, and is "
                                         "this computer on its network?";
    QTest::newRow("network") << false << int(S::NetworkError)
                             << "cannot reach [::1]:2101 (system text) — check this computer's network connection "
                                "and the address";
    // An error without advice of its own passes on the system's text, the only information there
    // is.
    QTest::newRow("other") << false << int(S::UnknownSocketError) << "cannot connect to [::1]:2101: system text";
    QTest::newRow("port in use") << true << int(S::AddressInUseError)
                                 << "cannot listen on [::1]:2101: the port is in use — is another velumet-devsim or "
                                    "a gateway running there? Give another port, or port 0 for any free one";
    QTest::newRow("not our address") << true << int(S::SocketAddressNotAvailableError)
                                     << "cannot listen on [::1]:2101: the address is not one of this computer's — "
                                        "give 127.0.0.1, 0.0.0.0 or an address of this computer";
    QTest::newRow("privileged port") << true << int(S::SocketAccessError)
                                     << "cannot listen on [::1]:2101: ports below 1024 need root — give a port above 1023";
}

void TestToolOptions::linkMessages()
{
    QFETCH(bool, listen);
    QFETCH(int, error);
    QFETCH(QString, message);
    // An IPv6 address shows that the builders write the brackets, without which the port would
    // look like part of the address.
    const TcpAddress a{QStringLiteral("::1"), 2101};
    const auto e = QAbstractSocket::SocketError(error);
    QCOMPARE(listen ? ToolMessages::listenFailed(a, e, QStringLiteral("system text"))
                    : ToolMessages::connectFailed(a, e, QStringLiteral("system text"), 20000),
             message);
}

// check() takes pairs of option and path and returns an empty text when they can be used,
// otherwise the message for the user.
void TestToolOptions::outputFiles()
{
    QTemporaryDir dir;
    const QString x = dir.filePath(QStringLiteral("x.bin"));
    const QString input = dir.filePath(QStringLiteral("site.toml"));
    // Creates the empty file. The QFile is a temporary, so it closes again at the end of this
    // statement.
    QFile(input).open(QIODevice::WriteOnly);
    QCOMPARE(OutputFiles::check({{QStringLiteral("--out"), x}}), QString());
    QCOMPARE(OutputFiles::check({{QStringLiteral("--out"), QStringLiteral("x.bin")}}), QString());   // the current folder
    QCOMPARE(OutputFiles::check({{QStringLiteral("--out"), QString()}}), QString());                 // none given
    // Neither a nor a/b exists. The message names the folder to create, with the system's
    // separators, next to the path as given.
    QCOMPARE(OutputFiles::check({{QStringLiteral("--out"), dir.filePath(QStringLiteral("a/b/x.bin"))}}),
             QStringLiteral("cannot write %1: folder %2 does not exist — create it first, or give another path")
                 .arg(dir.filePath(QStringLiteral("a/b/x.bin")),
                      QDir::toNativeSeparators(dir.filePath(QStringLiteral("a/b")))));
#ifndef Q_OS_WIN
    // Written to as they are: no folder to check, no file of ours to name twice.
    QCOMPARE(OutputFiles::check({{QStringLiteral("--report"), QStringLiteral("/dev/null")},
                                 {QStringLiteral("--junit"), QStringLiteral("/dev/null")}}),
             QString());
#endif
    // /a/../x.bin comes down to the same x.bin, so paths must be tidied before they are compared;
    // comparing the texts would miss it. The message still quotes the path as typed.
    QCOMPARE(OutputFiles::check({{QStringLiteral("--state"), x},
                                 {QStringLiteral("--report"), dir.path() + QStringLiteral("/a/../x.bin")}}),
             QStringLiteral("--state and --report name the same file %1/a/../x.bin — give each its own file").arg(dir.path()));
    // The second list holds files that are only read, with the words the message uses for them.
    // --report is fine here, so the complaint must pick out --junit.
    QCOMPARE(OutputFiles::check({{QStringLiteral("--report"), x}, {QStringLiteral("--junit"), input}},
                                {{QStringLiteral("the manifest"), input}}),
             QStringLiteral("--junit names the manifest %1, which it would overwrite — give another path").arg(input));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestToolOptions)
#include "tst_tooloptions.moc"
