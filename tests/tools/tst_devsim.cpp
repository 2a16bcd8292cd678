// The simulated device fed by hand over TCP: what it refuses, what it
// ignores, and the answers it gives.

#include "ToolProcess.h"

#include "protocol/FrameReader.h"
#include "protocol/OrvaneUtils.h"

#include <QTcpSocket>
#include <QtTest>

using namespace tools_test;
using namespace OrvaneUtils;

namespace {

// Works on its own copy, so the caller can send the intact frame afterwards. The frame must not be
// empty.
QByteArray flipLast(QByteArray frame)
{
    // XOR with 1 changes the byte whatever its value, so the check at the frame's end cannot match
    // by luck.
    frame[frame.size() - 1] = char(frame.back() ^ 0x01);
    return frame;
}

QByteArray badEtx(QByteArray frame, int trailer)
{
    // `trailer` counts from the end of the frame: 2 steps back over the one BCC byte to the byte
    // before it. The check is not recomputed, so the device reports check=bad as well as etx=bad.
    frame[frame.size() - trailer] = 0x04;
    return frame;
}

// A gateway client that reads what the device says back.
class Client {
public:
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(ProcessLimitMs);
    }
    // Without the flush the bytes could sit in Qt's buffer until an event loop runs, and the tests
    // may wait on the device's output next.
    void send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Waits for exactly `count` more bytes.
    QByteArray receive(int count)
    {
        // A short read shows in the comparison that follows.
        [[maybe_unused]] const bool arrived =
            QTest::qWaitFor([&] { return m_socket.bytesAvailable() >= count; }, ProcessLimitMs);
        // Bytes beyond `count` stay in the socket for the next receive() or for pending(). After a
        // timeout this returns what did arrive.
        return m_socket.read(count);
    }
    // Does not wait: it counts only what Qt has already taken in, so call it after a receive().
    qint64 pending() { return m_socket.bytesAvailable(); }

private:
    QTcpSocket m_socket;
};

} // namespace

class TestDevsim : public QObject {
    Q_OBJECT
private slots:
    void bccRefusesAndIgnores();
    void crc16AnswersAreAddressedFrames();
    void badArguments_data();
    void badArguments();
};

void TestDevsim::bccRefusesAndIgnores()
{
    DevSim sim;
    // Port 0 lets the system pick a free port, which sim.port() then gives to the client.
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--panel"),
                       QStringLiteral("7")}));
    Client c;
    QVERIFY(c.connectTo(sim.port()));
    const QByteArray start = CreateFrameBcc(StartData, 7, 0, 2);

    c.send(flipLast(start));
    QCOMPARE(c.receive(1), QByteArray(1, NAK));
    QVERIFY(sim.waitForLine(QStringLiteral("frame start number=0 count=2 length=2 check=bad answer=nak")));

    c.send(badEtx(start, 2));
    QCOMPARE(c.receive(1), QByteArray(1, NAK));
    QVERIFY(sim.waitForLine(QStringLiteral("frame start number=0 count=2 length=2 check=bad etx=bad answer=nak")));

    // Another panel's frame: a device on a shared bus keeps quiet.
    c.send(CreateFrameBcc(StartData, 8, 0, 2));
    // Silence cannot be waited for, so the device's own line shows that it has judged the frame.
    QVERIFY(sim.waitForLine(QStringLiteral("frame start number=0 count=2 length=2 check=ok ignored (panel 8)")));

    // Garbage before, and a frame cut in two.
    c.send(QByteArray("\xFF\x03", 2) + start.left(5));
    // The first five bytes went out behind two stray ones; the device must skip those and keep the
    // partial frame until the rest comes. TCP may still join the two writes.
    c.send(start.mid(5));
    QCOMPARE(c.receive(1), QByteArray(1, ACK));
    QCOMPARE(c.pending(), 0); // the ignored frame had no answer

    const QByteArray block(4, char(0x11));
    // Both frames go in one write, so the device must split them and answer each.
    c.send(CreateFrameBcc(block, 7, 1, 2) + CreateFrameBcc(block + block, 7, 2, 2));
    QCOMPARE(c.receive(2), QByteArray(2, ACK));
    // image=12 is 4 + 8 bytes, and refused=2 counts the two spoiled start frames above.
    QVERIFY(sim.waitForLine(QStringLiteral("summary blocks=2 image=12 refused=2 vectors=short")));
}

void TestDevsim::crc16AnswersAreAddressedFrames()
{
    DevSim sim;
    QVERIFY(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--protocol"),
                       QStringLiteral("crc16"), QStringLiteral("--class"), QStringLiteral("Relógios"),
                       QStringLiteral("--group"), QStringLiteral("3"), QStringLiteral("--id"), QStringLiteral("0x1f")}));
    Client c;
    QVERIFY(c.connectTo(sim.port()));
    // Only class, number and data vary. Group 3 and id 31 match the device's --group 3 and --id
    // 0x1f.
    const auto frame = [](std::uint8_t dstClass, int number, const QByteArray& data) {
        return CreateFrameCrc(ComputerClass, 6, 9, dstClass, 3, 31, std::uint8_t(FirmwareCommand), number, 1, data);
    };

    // The answer: from the device's address to the sender's, data 0x15, a true CRC.
    c.send(flipLast(frame(0xCA, 0, StartData)));
    // 17 bytes are one whole answer: 16 of framing and one of data.
    const auto refusal = FrameReader::read(c.receive(17), FrameFormat::Crc16).frame;
    QVERIFY(refusal && refusal->ok());
    QCOMPARE(refusal->srcClass, 0xCA);
    QCOMPARE(refusal->srcGroup, 3);
    QCOMPARE(refusal->srcId, 31);
    QCOMPARE(refusal->dstClass, ComputerClass);
    QCOMPARE(refusal->dstGroup, 6);
    QCOMPARE(refusal->dstId, 9);
    QCOMPARE(refusal->data, QByteArray(1, NAK));
    QVERIFY(sim.waitForLine(QStringLiteral("frame start number=0 count=1 length=2 check=bad answer=nak")));

    // Class "Mostradores" is someone else.
    c.send(frame(0xDB, 0, StartData));
    // Group and id are the device's own here, so the class alone makes it ignore the frame.
    QVERIFY(sim.waitForLine(QStringLiteral("frame start number=0 count=1 length=2 check=ok ignored (to 0xDB 3 31)")));

    c.send(frame(0xCA, 0, StartData));
    const auto accepted = FrameReader::read(c.receive(17), FrameFormat::Crc16).frame;
    QVERIFY(accepted && accepted->ok());
    QCOMPARE(accepted->data, QByteArray(1, ACK));
    // An answer to the ignored frame would have come first and left bytes over here.
    QCOMPARE(c.pending(), 0);

    // An image with vectors that do not sum to zero is reported so.
    c.send(frame(0xCA, 1, QByteArray(32, '\x01')));
    QVERIFY(FrameReader::read(c.receive(17), FrameFormat::Crc16).frame);
    QVERIFY(sim.waitForLine(QStringLiteral("summary blocks=1 image=32 refused=1 vectors=nonzero")));
}

void TestDevsim::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("tcp and pty") << QStringList{QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--pty")};
    QTest::newRow("link without pty") << QStringList{QStringLiteral("--link"), QStringLiteral("/tmp/x")};
    // The bad word stands second, so checking only the first would miss it.
    QTest::newRow("script word") << QStringList{QStringLiteral("--script"), QStringLiteral("ack,maybe")};
    QTest::newRow("class") << QStringList{QStringLiteral("--class"), QStringLiteral("Torradeiras")};
    // 256 is the first value that does not fit in one byte.
    QTest::newRow("panel") << QStringList{QStringLiteral("--panel"), QStringLiteral("256")};
    QTest::newRow("port") << QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:x")};
    QTest::newRow("positional") << QStringList{QStringLiteral("file.hex")};
}

void TestDevsim::badArguments()
{
    QFETCH(QStringList, args);
    QProcess p;
    p.start(QStringLiteral(VELUMET_DEVSIM), args);
    // A device that took the arguments and kept running fails here once the limit is up.
    QVERIFY(p.waitForFinished(ProcessLimitMs));
    QCOMPARE(p.exitCode(), 2);
    // Exactly one line: a usage text printed after the message would fail this.
    QCOMPARE(p.readAllStandardError().count('\n'), 1);
}

QTEST_GUILESS_MAIN(TestDevsim)
#include "tst_devsim.moc"
