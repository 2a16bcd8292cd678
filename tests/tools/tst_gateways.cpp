// The sender and the fleet program through a real serial-to-network gateway
// (Debian's ser2net, started here on 127.0.0.1 with a YAML file of the
// test's own) to a device on a pseudo-terminal that reads at the rate set on
// its port: RFC 2217 ports whose rate the program sets, telnet ports, raw
// TCP ports, and a link of one kind to a port of another.

#include "ToolProcess.h"
#include "fleet/FleetProcess.h"
#include "../support/PtyDevice.h"
#include "../support/Ser2Net.h"
#include "transfer/TransferEngine.h"

#include <QtTest>

using namespace tools_test;

namespace {

constexpr int BlockSize = 256;
const QString DemoHex = QStringLiteral(VELUMET_TEST_DATA "/../../examples/demo.hex");

// Varying image bytes with, in every block, the bytes a telnet gateway would
// take for itself if they were not escaped or negotiated: 0xFF alone, 0xFF
// 0xFF, and 0x0D 0x00. Not a whole number of blocks, so the last block ends
// in the 0xFF fill.
QByteArray gatewayImage(int size)
{
    QByteArray image = HexRecords::sampleImage(size);
    for (int i = 40; i + 1 < size; i += 67)
        image[i] = char(0xFF);
    for (int i = 50; i + 1 < size; i += 101) {
        image[i] = char(0xFF);
        image[i + 1] = char(0xFF);
    }
    for (int i = 60; i + 1 < size; i += 89) {
        image[i] = '\r';
        image[i + 1] = '\0';
    }
    return image;
}

QVector<QByteArray> blocksOf(const QByteArray& sent)
{
    QVector<QByteArray> blocks{QByteArray()};
    for (qsizetype at = 0; at < sent.size(); at += BlockSize)
        blocks << sent.mid(at, BlockSize);
    return blocks;
}

// The frames a transfer of `blocks` writes, start frame first.
QList<QByteArray> framesOf(const TransferSettings& settings, const QVector<QByteArray>& blocks)
{
    const int count = int(blocks.size()) - 1;
    QList<QByteArray> frames{TransferEngine::frameOf(settings, 0, count, OrvaneUtils::StartData)};
    for (int k = 1; k <= count; ++k)
        frames << TransferEngine::frameOf(settings, k, count, blocks[k]);
    return frames;
}

TransferSettings settingsFor(bool crc16)
{
    TransferSettings s;
    s.protocol = crc16 ? FrameFormat::Crc16 : FrameFormat::Bcc;
    return s;
}

QList<QByteArray> rawFrames(const QList<PtyDevice::Received>& received)
{
    QList<QByteArray> raw;
    for (const PtyDevice::Received& r : received)
        raw << r.raw;
    return raw;
}

// Whether a frame's check (its last byte for BCC, its last two for CRC16)
// holds 0xFF.
bool checkHoldsFF(const QByteArray& frame, bool crc16)
{
    return frame.right(crc16 ? 2 : 1).contains(char(0xFF));
}

QString errors(const CliRun& run)
{
    return run.err.join(u'\n');
}

} // namespace

class TestGateways : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void rfc2217SetsTheRate_data();
    void rfc2217SetsTheRate();
    void telnetPortCarriesFramesExactly_data();
    void telnetPortCarriesFramesExactly();
    void wrongKindOfPortEndsBeforeAnyFrame_data();
    void wrongKindOfPortEndsBeforeAnyFrame();
    void rawLinkSlowerThanPacingWarns();
    void fleetSetsEachLinksRate();

private:
    // A HEX file of the gateway image and the blocks the sender sends of it.
    struct Firmware {
        QString hex;
        QVector<QByteArray> blocks;
    };
    Firmware firmware(const QString& name, int imageSize);
    QVector<QByteArray> blocksSent(const QString& hex);

    QTemporaryDir m_dir;
};

void TestGateways::initTestCase()
{
    if (!Ser2Net::installed())
        QSKIP("ser2net is not installed (scripts/install-deps.sh installs it)");
    QVERIFY(m_dir.isValid());
}

// The sender's blocks of `image` (the check word written into block 1).
QVector<QByteArray> TestGateways::blocksSent(const QString& hex)
{
    const QString sent = hex + QStringLiteral("-sent.bin");
    const CliRun dry = runCli({QStringLiteral("--dry-run"), QStringLiteral("--block-size"), QString::number(BlockSize),
                               QStringLiteral("--write-image"), sent, hex});
    return dry.exitCode == 0 ? blocksOf(readFile(sent)) : QVector<QByteArray>{};
}

// The gateway image, with two image bytes of the last block chosen so that
// the CRC16 of the last frame holds 0xFF. (A BCC is always even: never 0xFF.)
TestGateways::Firmware TestGateways::firmware(const QString& name, int imageSize)
{
    Firmware f;
    f.hex = m_dir.filePath(name + QStringLiteral(".hex"));
    QByteArray image = gatewayImage(imageSize);
    writeHex(f.hex, image);
    const QVector<QByteArray> blocks = blocksSent(f.hex);
    const int count = int(blocks.size()) - 1;
    if (count < 1)
        return f;
    const auto imageAt = [](int number, int offset) { return (number - 1) * BlockSize + offset; };
    for (int v = 0; v < 0x10000; ++v) {
        QByteArray block = blocks[count];
        block[1] = char(v >> 8);
        block[2] = char(v);
        if (checkHoldsFF(TransferEngine::frameOf(settingsFor(true), count, count, block), true)) {
            image[imageAt(count, 1)] = block[1];
            image[imageAt(count, 2)] = block[2];
            break;
        }
    }
    writeHex(f.hex, image);
    f.blocks = blocksSent(f.hex);
    return f;
}

void TestGateways::rfc2217SetsTheRate_data()
{
    QTest::addColumn<bool>("crc16");
    QTest::addColumn<bool>("waitAnswer");
    QTest::newRow("BCC, answers awaited") << false << true;
    QTest::newRow("CRC16, answers awaited") << true << true;
    QTest::newRow("BCC, paced") << false << false;
    QTest::newRow("CRC16, paced") << true << false;
}

// The port starts at 9600 bit/s; the sender sets it to 115200 before its
// first frame, and every frame arrives as built, 0xFF bytes included.
void TestGateways::rfc2217SetsTheRate()
{
    QFETCH(bool, crc16);
    QFETCH(bool, waitAnswer);
    const Firmware fw = firmware(QStringLiteral("rfc2217"), 7 * BlockSize - 37);
    QVERIFY(!fw.blocks.isEmpty());
    const QList<QByteArray> expected = framesOf(settingsFor(crc16), fw.blocks);
    // The test image must hold what it is meant to test.
    if (crc16)
        QVERIFY(checkHoldsFF(expected.last(), true));
    QVERIFY(fw.blocks.last().endsWith(QByteArray(37, char(0xFF))));   // the fill

    PtyDevice device(crc16 ? FrameFormat::Crc16 : FrameFormat::Bcc, 9600, waitAnswer);
    QVERIFY(device.ok());
    Ser2Net gateway;
    const quint16 port = gateway.add(QStringLiteral("telnet(rfc2217),tcp"), device.path());
    QVERIFY2(gateway.start(), qPrintable(gateway.failure()));
    QCOMPARE(device.baud(), 9600);

    QStringList args{QStringLiteral("--tcp"), QStringLiteral("rfc2217://127.0.0.1:%1").arg(port),
                     QStringLiteral("--baud"), QStringLiteral("115200"), QStringLiteral("--protocol"),
                     crc16 ? QStringLiteral("crc16") : QStringLiteral("bcc"), QStringLiteral("--block-size"),
                     QString::number(BlockSize), QStringLiteral("--delay"), QStringLiteral("1"),
                     QStringLiteral("--timeout"), waitAnswer ? QStringLiteral("2000") : QStringLiteral("60")};
    if (waitAnswer)
        args << QStringLiteral("--wait-answer");
    const CliRun cli = runCli(args + QStringList{fw.hex});
    QVERIFY2(cli.exitCode == 0, qPrintable(errors(cli)));
    QVERIFY2(!errors(cli).contains(QStringLiteral("warning")), qPrintable(errors(cli)));
    QVERIFY2(errors(cli).contains(waitAnswer ? QStringLiteral("every block acknowledged by the device")
                                             : QStringLiteral("sent paced, not confirmed")),
             qPrintable(errors(cli)));

    QTRY_COMPARE_WITH_TIMEOUT(device.frames().size(), expected.size(), 10000);
    const QList<PtyDevice::Received> received = device.frames();
    QCOMPARE(rawFrames(received), expected);
    for (const PtyDevice::Received& r : received)
        QCOMPARE(r.baud, 115200);
}

void TestGateways::telnetPortCarriesFramesExactly_data()
{
    QTest::addColumn<bool>("crc16");
    QTest::newRow("BCC") << false;
    QTest::newRow("CRC16") << true;
}

// A plain telnet port: no rate is set (the port keeps its 9600 bit/s), and
// the frames arrive as built.
void TestGateways::telnetPortCarriesFramesExactly()
{
    QFETCH(bool, crc16);
    const Firmware fw = firmware(QStringLiteral("telnet"), 3 * BlockSize - 11);
    QVERIFY(!fw.blocks.isEmpty());
    const QList<QByteArray> expected = framesOf(settingsFor(crc16), fw.blocks);

    PtyDevice device(crc16 ? FrameFormat::Crc16 : FrameFormat::Bcc);
    QVERIFY(device.ok());
    Ser2Net gateway;
    const quint16 port = gateway.add(QStringLiteral("telnet,tcp"), device.path());
    QVERIFY2(gateway.start(), qPrintable(gateway.failure()));

    const CliRun cli = runCli({QStringLiteral("--tcp"), QStringLiteral("telnet://127.0.0.1:%1").arg(port),
                               QStringLiteral("--protocol"), crc16 ? QStringLiteral("crc16") : QStringLiteral("bcc"),
                               QStringLiteral("--block-size"), QString::number(BlockSize), QStringLiteral("--delay"),
                               QStringLiteral("1"), QStringLiteral("--timeout"), QStringLiteral("3000"),
                               QStringLiteral("--wait-answer"), fw.hex});
    QVERIFY2(cli.exitCode == 0, qPrintable(errors(cli)));
    QVERIFY2(errors(cli).contains(QStringLiteral("every block acknowledged by the device")), qPrintable(errors(cli)));
    const QList<PtyDevice::Received> received = device.frames();
    QCOMPARE(rawFrames(received), expected);
    for (const PtyDevice::Received& r : received)
        QCOMPARE(r.baud, 9600);
}

void TestGateways::wrongKindOfPortEndsBeforeAnyFrame_data()
{
    QTest::addColumn<QString>("accepter");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("message");
    QTest::newRow("raw link, telnet port")
        << QStringLiteral("telnet,tcp") << QString()
        << QStringLiteral("127.0.0.1:%1: this port speaks telnet: use rfc2217://127.0.0.1:%1 or "
                          "telnet://127.0.0.1:%1");
    QTest::newRow("raw link, RFC 2217 port")
        << QStringLiteral("telnet(rfc2217),tcp") << QString()
        << QStringLiteral("127.0.0.1:%1: this port speaks telnet: use rfc2217://127.0.0.1:%1 or "
                          "telnet://127.0.0.1:%1");
    QTest::newRow("RFC 2217 link, telnet port without it")
        << QStringLiteral("telnet,tcp") << QStringLiteral("rfc2217://")
        << QStringLiteral("127.0.0.1:%1: the gateway's port takes no serial settings (it refused RFC 2217's "
                          "COM-PORT option): make it an RFC 2217 port, or use telnet://127.0.0.1:%1 with the rate "
                          "set on the gateway");
}

// The program ends with what to do, and the device has received nothing.
void TestGateways::wrongKindOfPortEndsBeforeAnyFrame()
{
    QFETCH(QString, accepter);
    QFETCH(QString, scheme);
    QFETCH(QString, message);
    PtyDevice device(FrameFormat::Bcc);
    QVERIFY(device.ok());
    Ser2Net gateway;
    const quint16 port = gateway.add(accepter, device.path());
    QVERIFY2(gateway.start(), qPrintable(gateway.failure()));

    const CliRun cli = runCli({QStringLiteral("--tcp"), scheme + QStringLiteral("127.0.0.1:%1").arg(port),
                               QStringLiteral("--wait-answer"), QStringLiteral("--delay"), QStringLiteral("1"),
                               DemoHex});
    QCOMPARE(cli.exitCode, 1);
    QVERIFY2(errors(cli).contains(message.arg(port)), qPrintable(errors(cli)));
    QVERIFY(!cli.out.contains(QStringLiteral("Enviando o frame de inicialização...")));
    // Anything that had left would have reached the device by now.
    QTest::qWait(200);
    QCOMPARE(device.bytesRead(), 0);
}

// A raw port whose line (9600 bit/s, stated with --baud) is slower than the
// pacing: the sender warns, and does not report the end before the line can
// have carried every frame, so the device has them all.
void TestGateways::rawLinkSlowerThanPacingWarns()
{
    const Firmware fw = firmware(QStringLiteral("raw"), 6 * BlockSize - 5);
    QVERIFY(!fw.blocks.isEmpty());
    const QList<QByteArray> expected = framesOf(settingsFor(false), fw.blocks);

    PtyDevice device(FrameFormat::Bcc, 9600, false);
    QVERIFY(device.ok());
    Ser2Net gateway;
    const quint16 port = gateway.add(QStringLiteral("tcp"), device.path());
    QVERIFY2(gateway.start(), qPrintable(gateway.failure()));

    const CliRun cli = runCli({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--baud"),
                               QStringLiteral("9600"), QStringLiteral("--block-size"), QString::number(BlockSize),
                               QStringLiteral("--delay"), QStringLiteral("1"), QStringLiteral("--timeout"),
                               QStringLiteral("50"), fw.hex});
    QVERIFY2(cli.exitCode == 0, qPrintable(errors(cli)));
    QVERIFY2(errors(cli).contains(QStringLiteral("warning: each block holds the gateway's serial line for 278 ms at "
                                                 "9600 bit/s, longer than the 50 ms between paced blocks")),
             qPrintable(errors(cli)));
    QTRY_COMPARE_WITH_TIMEOUT(device.frames().size(), expected.size(), 10000);
    QCOMPARE(rawFrames(device.frames()), expected);
}

// Two RFC 2217 links of one manifest, each to its own gateway port, each set
// to its own rate.
void TestGateways::fleetSetsEachLinksRate()
{
    const Firmware fw = firmware(QStringLiteral("fleet"), 4 * BlockSize - 3);
    QVERIFY(!fw.blocks.isEmpty());
    QVERIFY(QFile::copy(fw.hex, m_dir.filePath(QStringLiteral("painel.hex"))));
    const QList<QByteArray> expected = framesOf(settingsFor(false), fw.blocks);

    PtyDevice slow(FrameFormat::Bcc), fast(FrameFormat::Bcc);
    QVERIFY(slow.ok() && fast.ok());
    Ser2Net gateway;
    const quint16 slowPort = gateway.add(QStringLiteral("telnet(rfc2217),tcp"), slow.path());
    const quint16 fastPort = gateway.add(QStringLiteral("telnet(rfc2217),tcp"), fast.path());
    QVERIFY2(gateway.start(), qPrintable(gateway.failure()));

    const QString manifest = QStringLiteral(
        "[defaults]\nfirmware = \"painel.hex\"\ntimeout = 3000\ndelay = 1\nblock_size = %1\nwait_answer = true\n\n"
        "[[link]]\nname = \"gw-slow\"\ntcp = \"rfc2217://127.0.0.1:%2\"\nbaud = 38400\n\n"
        "[[link]]\nname = \"gw-fast\"\ntcp = \"rfc2217://127.0.0.1:%3\"\nbaud = 115200\n\n"
        "[[device]]\nname = \"p-slow\"\nlink = \"gw-slow\"\npanel = 1\n\n"
        "[[device]]\nname = \"p-fast\"\nlink = \"gw-fast\"\npanel = 1\n")
        .arg(BlockSize).arg(slowPort).arg(fastPort);
    QFile file(m_dir.filePath(QStringLiteral("site.toml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(manifest.toUtf8());
    file.close();

    const fleet_test::FleetRunResult run = fleet_test::runFleet(m_dir.path(), {QStringLiteral("site.toml")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err.join(u'\n') + u'\n' + run.out.join(u'\n')));
    for (const auto& [device, baud] : {std::pair<const PtyDevice*, int>{&slow, 38400}, {&fast, 115200}}) {
        const QList<PtyDevice::Received> received = device->frames();
        QCOMPARE(rawFrames(received), expected);
        for (const PtyDevice::Received& r : received)
            QCOMPARE(r.baud, baud);
    }
}

QTEST_GUILESS_MAIN(TestGateways)
#include "tst_gateways.moc"
