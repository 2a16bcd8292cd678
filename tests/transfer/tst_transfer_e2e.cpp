// Whole transfers through LinkSession over real links: a TCP connection to a
// server in this test, and a socat pseudo-terminal pair standing in for the
// serial line. A scripted device at the far end takes the frames apart by
// their length fields and answers as it is told.

#include "tests/support/LogLines.h"
#include "tests/support/NarrowServer.h"
#include "tests/support/SocatPair.h"
#include "tests/support/TcpReset.h"
#include "tests/support/UnderWine.h"

#include "protocol/OrvaneUtils.h"
#include "tools/common/LinkSession.h"

#include <QPointer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using LogLines::Silence;
using LogLines::StartLine;
using LogLines::Success;
using LogLines::Abort;

using namespace OrvaneUtils;

namespace {

// Sends whole transfers through LinkSession to a device played by this test, and compares the
// frames that arrived, the log and the verdict with what the device's script predicts. A FarEnd
// sets up the link and passes its bytes to a ScriptedDevice, Transfer holds the session and
// records its signals, and expectedFrames() works out the frames from the same settings, blocks
// and script. The device lives in the test's own event loop, so it reads and answers only while a
// test waits. Its script and protocol must therefore be set before that first wait, and the far
// end is made before the Transfer that uses its link.
constexpr int Never = 600000;
// A twentieth of Never: with Never as the answer time-out, this wait gives up long before the
// time-out could end a transfer, so a pass shows that something else ended it. Waiting stops at
// the signal, so the length costs nothing when all goes well.
constexpr int Generous = 30000; // ms to wait for an outcome on a loaded machine

// Silent and HangUp both record the frame and send nothing back. HangUp then cuts the link as
// well.
enum class Reply { Ack, Nak, Silent, HangUp };

// The device: cuts the byte stream into frames and answers each one by the
// script (frames past the script are acknowledged).
class ScriptedDevice : public QObject {
public:
    // Decides how frames are measured and what an answer looks like, so it has to match the
    // protocol in the transfer's settings.
    QString protocol = QStringLiteral("BCC");
    // Indexed by frames received, not by block number, so a repeated frame uses up the next entry.
    QList<Reply> script;
    bool splitCrcAnswers = false; // CRC16: the CRC bytes follow in a later write
    // Set by the far end, which alone knows how to cut its link. take() calls it without a check,
    // and calling an empty std::function throws.
    std::function<void()> hangUp;

    QList<QByteArray> frames;
    // Nothing here resets it, so one check at the end of a test covers the whole transfer.
    bool garbage = false;         // bytes that did not start a frame

    // The device does not own io. Passing this as context ends the connection when the device
    // goes.
    void attach(QIODevice* io)
    {
        m_io = io;
        connect(io, &QIODevice::readyRead, this, [this] { take(); });
    }

private:
    // Total length of the frame at the front of the buffer, or -1 until the bytes holding its
    // length have arrived. The length of the data is two bytes, high byte first, at 4 and 5 for
    // BCC and at 11 and 12 for CRC16.
    qsizetype frameSize() const
    {
        // 8 bytes surround the data: 16 bytes of data make a frame of 24, and 2048, stored as 8
        // and 0, one of 2056. Without quint8, length bytes from 0x80 up would count as negative
        // where char is signed.
        if (protocol == QLatin1String("BCC"))
            return m_pending.size() < 6 ? -1 : 8 + 256 * quint8(m_pending[4]) + quint8(m_pending[5]);
        return m_pending.size() < 13 ? -1 : 16 + 256 * quint8(m_pending[11]) + quint8(m_pending[12]);
    }

    // One readyRead may bring part of a frame or several at once. The loop cuts off whole frames,
    // and what is left stays in m_pending for the next call.
    void take()
    {
        m_pending += m_io->readAll();
        for (;;) {
            // Two bytes are needed to judge the start. On a mismatch everything is dropped,
            // frameSize() then gives -1 and the loop ends. What remains after a frame is cut off
            // goes through the same check, so a wrong length shows up here too.
            if (m_pending.size() >= 2 && !m_pending.startsWith(QByteArray("\x01\x02", 2))) {
                garbage = true;
                m_pending.clear();
            }
            const qsizetype size = frameSize();
            if (size < 0 || m_pending.size() < size)
                return;
            const QByteArray frame = m_pending.left(size);
            m_pending.remove(0, size);
            frames << frame;
            // The frame just added has index size() - 1. With the script {Nak, Ack}, the first
            // frame is refused, its repeat accepted, and the third falls back to Ack.
            const Reply reply = script.value(frames.size() - 1, Reply::Ack);
            if (reply == Reply::HangUp) {
                // The link is gone after this, so the loop must end instead of answering on it.
                hangUp();
                return;
            }
            if (reply != Reply::Silent)
                answer(frame, reply == Reply::Ack ? ACK : NAK);
        }
    }

    // A BCC answer is the bare verdict byte. A CRC16 answer is a full frame with the verdict as
    // its single data byte, 17 bytes in all.
    void answer(const QByteArray& frame, char verdict)
    {
        if (protocol == QLatin1String("BCC")) {
            m_io->write(QByteArray(1, verdict));
            return;
        }
        // Answer the sender from the address it wrote to.
        const auto at = [&frame](int i) { return quint8(frame[i]); };
        // Bytes 5 to 7 of the received frame are its destination and become the sender here, while
        // 2 to 4, its source, become the destination. Bytes 9 and 10, the frame's number and the
        // block count, are sent back unchanged.
        const QByteArray a = CreateFrameCrc(at(5), at(6), at(7), at(2), at(3), at(4),
                                            quint8(FirmwareCommand), at(9), at(10),
                                            QByteArray(1, verdict));
        if (!splitCrcAnswers) {
            m_io->write(a);
            return;
        }
        // 15 of the 17 bytes go out now and the last two 2 ms later, so the program may see an
        // incomplete answer first and has to hold on to it.
        m_io->write(a.left(a.size() - 2));
        // The link may be closed or destroyed within those 2 ms. The QPointer then turns null, and
        // isOpen() covers a port that still exists but is closed.
        QPointer<QIODevice> io = m_io;
        const QByteArray crc = a.right(2);
        QTimer::singleShot(2, this, [io, crc] {
            if (io && io->isOpen())
                io->write(crc);
        });
    }

    // Belongs to the far end, not to the device.
    QIODevice* m_io = nullptr;
    QByteArray m_pending;
};

// The far end of one link kind, with the device attached to it.
class FarEnd {
public:
    // Needed because the tests delete the far end through a pointer to this base.
    virtual ~FarEnd() = default;
    // False when this machine could not provide the link; tests over both kinds are then skipped,
    // not failed.
    virtual bool ready() const = 0;
    // The link as the program has to open it, that is, the other side of what the device is
    // attached to.
    virtual LinkDescription link() const = 0;
    virtual void hangUp() = 0;
    // Being in the base, it is destroyed after the members of the derived class, so it outlives
    // the socket or port whose signals call it.
    ScriptedDevice device;
};

class TcpEnd : public FarEnd {
public:
    TcpEnd()
    {
        // No port is given, so the system picks a free one and link() asks the server for it. Test
        // runs side by side do not collide.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // The server stays the owner of this socket, so it is not deleted here; the QPointer
            // notices when it is gone.
            m_peer = m_server.nextPendingConnection();
            device.attach(m_peer);
            // Set however the connection ends. After a successful or timed-out transfer, where the
            // device does not hang up, it shows that the program closed the link.
            QObject::connect(m_peer, &QTcpSocket::disconnected, &m_server, [this] { peerGone = true; });
        });
        device.hangUp = [this] { hangUp(); };
    }
    bool ready() const override { return m_server.isListening(); }
    LinkDescription link() const override
    {
        return LinkDescription::tcp(QStringLiteral("127.0.0.1"), m_server.serverPort());
    }
    void hangUp() override
    {
        // Null before the program has connected and after the socket was destroyed.
        if (!m_peer)
            return;
        // Has to come before abort(), while the socket is still open.
        if (resetOnHangUp)
            ResetOnClose(*m_peer);
        m_peer->abort();
    }
    bool peerGone = false;
    bool resetOnHangUp = false;   // the gateway resets the connection instead of closing it

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_peer;
};

class SerialEnd : public FarEnd {
public:
    SerialEnd()
    {
        // Leaves m_open false, so ready() says no. device.hangUp stays empty in that case.
        if (!m_pair.ok())
            return;
        // The device opens one end of the pair; link() gives the program the other.
        m_port.setPortName(m_pair.deviceEnd());
        m_open = m_port.open(QIODevice::ReadWrite);
        device.attach(&m_port);
        device.hangUp = [this] { hangUp(); };
    }
    bool ready() const override { return m_open; }
    LinkDescription link() const override
    {
        return LinkDescription::serial(m_pair.programEnd(), 115200, 1);
    }
    // The line goes away under the program, as a pulled-out adapter would.
    void hangUp() override
    {
        // The device lets go of its own end first, then the pair is stopped and the program's end
        // goes too.
        m_port.close();
        m_pair.stop();
    }

private:
    // Declared before m_port, so the port is destroyed, and with it closed, while the pair still
    // exists.
    SocatPair m_pair;
    QSerialPort m_port;
    bool m_open = false;
};

// Any kind other than \"tcp\" gives the serial end.
std::unique_ptr<FarEnd> makeFarEnd(const QString& kind)
{
    if (kind == QLatin1String("tcp"))
        return std::make_unique<TcpEnd>();
    return std::make_unique<SerialEnd>();
}

// Entry 0 is an empty placeholder, because number 0 is the start frame. Block k is thus blocks[k],
// and the number of blocks is size() - 1.
QVector<QByteArray> makeBlocks(int count, int size = 16)
{
    QVector<QByteArray> blocks{QByteArray()};
    for (int k = 1; k <= count; ++k) {
        QByteArray block(size, '\0');
        // Block 1 begins 6, 0, 1, 2, 3 since 13 % 7 = 6. The pair 01 02 that opens a frame thus
        // turns up within the data, and so does 06, the accepting byte; a receiver has to go by
        // the length and not search for markers.
        for (int i = 0; i < size; ++i)
            block[i] = char((k * 13 + i) % 7); // frame markers inside the data
        blocks << block;
    }
    return blocks;
}

// Number 0 carries StartData, the others their block. BCC addresses the device by the panel alone,
// CRC16 by class, group and id of both sides.
QByteArray frameFor(const TransferSettings& s, int number, const QVector<QByteArray>& blocks)
{
    const QByteArray data = number == 0 ? StartData : blocks[number];
    const int count = int(blocks.size()) - 1;
    if (s.protocol == FrameFormat::Bcc)
        return CreateFrameBcc(data, s.panel, number, count);
    return CreateFrameCrc(ComputerClass, quint8(s.srcGroup), quint8(s.srcId), ClassCode(s.classIndex),
                          quint8(s.dstGroup), quint8(s.dstId), quint8(FirmwareCommand), number,
                          count, data);
}

// What the device should have received when it answers by the script.
QList<QByteArray> expectedFrames(const TransferSettings& s, const QVector<QByteArray>& blocks,
                                 const QList<Reply>& script)
{
    QList<QByteArray> frames;
    // The block due next, while frames.size() counts what was sent, repeats included.
    int sequence = 0;
    while (sequence < blocks.size()) {
        frames << frameFor(s, sequence, blocks);
        // An awaited transfer moves on only after Ack. {Nak, Ack, Nak, Nak, Ack} with 6 blocks
        // gives the numbers 0, 0, 1, 1, 1, 2, 3, 4, 5, 6. No limit on attempts is built in, though
        // the engine gives up after three silent ones, so this fits only transfers that succeed.
        if (script.value(frames.size() - 1, Reply::Ack) == Reply::Ack || !s.waitAnswer)
            ++sequence;
    }
    return frames;
}

// Panel, class index, groups and ids are all different, so two of them swapped on the way to a
// frame would show in the comparison.
TransferSettings settingsFor(const QString& protocol, bool awaited, int timeoutMs, int delayMs)
{
    TransferSettings s;
    s.protocol = frameFormatNamed(protocol);
    s.waitAnswer = awaited;
    s.panel = 12;
    s.srcGroup = 2;
    s.srcId = 5;
    s.classIndex = 3;
    s.dstGroup = 1;
    s.dstId = 4;
    s.timeoutMs = timeoutMs;
    s.delayMs = delayMs;
    return s;
}

// One transfer as a program without a window runs it, with the log as the
// window would show it.
struct Transfer {
    // Declared before session, whose log callback writes to it: it exists earlier and is destroyed
    // later.
    QStringList lines;
    LinkSession session;
    // The spies listen from construction on, so nothing that send() emits is missed. They need
    // session to be declared above them.
    QSignalSpy finished{&session, &LinkSession::finished};
    QSignalSpy remarks{&session, &LinkSession::remark};   // link errors during the transfer

    // The log callback captures this, so a Transfer has to stay where it was built. The block
    // count leaves out the placeholder, and the block size is taken from block 1.
    Transfer(const LinkDescription& link, const TransferSettings& s, const QVector<QByteArray>& blocks)
        : session(link, s, int(blocks.size()) - 1, int(blocks.value(1).size()),
                  LinkSession::Log{[this](const QString& line) { lines << line; }})
    {
    }
    // Valid only after finished has been emitted, as it reads the first recorded signal.
    LinkSession::Verdict verdict() const { return finished.first().first().value<LinkSession::Verdict>(); }
    bool ok() const { return verdict().ok(); }
};

// Adds the scenario once per link kind, for example \"tcp, D < T\" and \"serial, D < T\". The kind
// goes in first and values appends the rest, so \"kind\" must be the first column and the others
// must follow in the order values writes them.
void addKinds(const char* scenario, const std::function<void(QTestData&)>& values)
{
    for (const char* kind : {"tcp", "serial"}) {
        QTestData& row = QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(kind, scenario)));
        row << QString::fromLatin1(kind);
        values(row);
    }
}

} // namespace

// Lets these types be table columns. The macro has to stand outside any namespace, hence its place
// after the unnamed one.
Q_DECLARE_METATYPE(LinkDescription)
Q_DECLARE_METATYPE(Reply)

class TestTransferEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void pacedTransfer_data();
    void pacedTransfer();
    void answeredTransfer_data();
    void answeredTransfer();
    void silentDeviceAborts_data();
    void silentDeviceAborts();
    void linkLostMidTransfer_data();
    void linkLostMidTransfer();
    void linkThatCannotOpen_data();
    void linkThatCannotOpen();
    void gatewayEndingConnection_data();
    void gatewayEndingConnection();
    void gatewayTakingTheLastBytes_data();
    void gatewayTakingTheLastBytes();
};

void TestTransferEndToEnd::pacedTransfer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("delayMs");
    // D is the delay and T the time-out: 5 ms against 30 here, 25 against 15 in the next row.
    addKinds("D < T", [](QTestData& r) { r << 30 << 5; });
    addKinds("D >= T", [](QTestData& r) { r << 15 << 25; });
}

void TestTransferEndToEnd::pacedTransfer()
{
    QFETCH(QString, kind);
    QFETCH(int, timeoutMs);
    QFETCH(int, delayMs);
    auto end = makeFarEnd(kind);
    if (!end->ready())
        QSKIP("the far end could not be set up (socat missing?)");
    // The script stays empty, so the device still acknowledges each frame. The program is not
    // waiting for these answers and they must not disturb it.
    const TransferSettings s = settingsFor(QStringLiteral("BCC"), false, timeoutMs, delayMs);
    const QVector<QByteArray> blocks = makeBlocks(8);
    Transfer host(end->link(), s, blocks);

    QVERIFY(host.session.send(blocks));
    host.session.engine().BtnEnviarClick(); // a second click while opening or sending is ignored
    // Refused while the first transfer runs. The 9 frames counted below show that neither attempt
    // sent anything extra.
    QVERIFY(!host.session.send(blocks));
    // wait() counts only signals that come after it is called, so it relies on the transfer ending
    // in the event loop and not within send().
    QVERIFY(host.finished.wait(Generous));
    QCOMPARE(host.ok(), true);

    // The session can finish while the device still has bytes to read, so this retries. 9 frames
    // are the start frame and 8 blocks.
    QTRY_COMPARE(end->device.frames.size(), 9);
    QCOMPARE(end->device.frames, expectedFrames(s, blocks, {}));
    QVERIFY(!end->device.garbage);
    // One line for each of the 9 frames and the closing success line.
    QCOMPARE(host.lines.size(), 10);
    QCOMPARE(host.lines.last(), Success);
    // The cast gives null for the serial end, which has no sign that the program closed its side.
    if (auto* tcp = dynamic_cast<TcpEnd*>(end.get()))
        QTRY_VERIFY(tcp->peerGone);
}

void TestTransferEndToEnd::answeredTransfer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QList<Reply>>("script");
    QTest::addColumn<bool>("split");
    addKinds("BCC, all accepted", [](QTestData& r) {
        r << "BCC" << QList<Reply>{} << false;
    });
    addKinds("BCC, refusals", [](QTestData& r) {
        r << "BCC" << QList<Reply>{Reply::Nak, Reply::Ack, Reply::Nak, Reply::Nak, Reply::Ack} << false;
    });
    // The start frame is accepted, block 1 is refused, then ignored, then accepted at the third
    // attempt, and block 2 is refused once. That makes 10 frames for 7 numbers, and the one
    // silence falls on block 1.
    addKinds("CRC16, refusals and a silence", [](QTestData& r) {
        r << "CRC16" << QList<Reply>{Reply::Ack, Reply::Nak, Reply::Silent, Reply::Ack, Reply::Nak} << false;
    });
    addKinds("CRC16, CRC bytes late", [](QTestData& r) {
        r << "CRC16" << QList<Reply>{} << true;
    });
}

void TestTransferEndToEnd::answeredTransfer()
{
    QFETCH(QString, kind);
    QFETCH(QString, protocol);
    QFETCH(QList<Reply>, script);
    QFETCH(bool, split);
    auto end = makeFarEnd(kind);
    if (!end->ready())
        QSKIP("the far end could not be set up (socat missing?)");
    // Set before the event loop runs, so the first frame already meets the right layout and
    // script.
    end->device.protocol = protocol;
    end->device.script = script;
    end->device.splitCrcAnswers = split;
    // A silence costs one time-out; everything else is answered at once.
    const TransferSettings s = settingsFor(protocol, true, 300, 2);
    const QVector<QByteArray> blocks = makeBlocks(6);
    Transfer host(end->link(), s, blocks);

    QVERIFY(host.session.send(blocks));
    QVERIFY(host.finished.wait(Generous));
    QCOMPARE(host.ok(), true);
    // No retry is needed: the last frame had to be answered for the transfer to succeed, so the
    // device has them all.
    QCOMPARE(end->device.frames, expectedFrames(s, blocks, script));
    QVERIFY(!end->device.garbage);
    // The start frame and 6 blocks, each accepted exactly once however often it was sent.
    QCOMPARE(host.lines.count(QStringLiteral("[06] - Bloco recebido")), 7);
    QCOMPARE(host.lines.count(QStringLiteral("[15] - Falha na transmissão")), int(script.count(Reply::Nak)));
    // The block number is fixed in the text, so a script with its silence at another block would
    // need another line here.
    QCOMPARE(host.lines.count(QStringLiteral("enviando bloco 001 de 6 - Não houve reposta do painel")),
             int(script.count(Reply::Silent)));
    QCOMPARE(host.lines.last(), Success);
}

void TestTransferEndToEnd::silentDeviceAborts_data()
{
    QTest::addColumn<QString>("kind");
    addKinds("start frame unanswered", [](QTestData&) {});
}

void TestTransferEndToEnd::silentDeviceAborts()
{
    QFETCH(QString, kind);
    auto end = makeFarEnd(kind);
    if (!end->ready())
        QSKIP("the far end could not be set up (socat missing?)");
    // One entry more than the three attempts expected. A fourth attempt would meet silence too,
    // not the default Ack, and the transfer could not end well by accident.
    end->device.script = {Reply::Silent, Reply::Silent, Reply::Silent, Reply::Silent};
    const TransferSettings s = settingsFor(QStringLiteral("BCC"), true, 30, 2);
    const QVector<QByteArray> blocks = makeBlocks(3);
    Transfer host(end->link(), s, blocks);

    QVERIFY(host.session.send(blocks));
    QVERIFY(host.finished.wait(Generous));
    QCOMPARE(host.ok(), false);
    const QString silentStart = StartLine + Silence;
    // Each attempt writes the start line with the note of the silence added, and the abort follows
    // the third.
    QCOMPARE(host.lines, QStringList({silentStart, silentStart, silentStart, Abort}));
    QTRY_COMPARE(end->device.frames.size(), 3);
    if (auto* tcp = dynamic_cast<TcpEnd*>(end.get()))
        QTRY_VERIFY(tcp->peerGone);
    // Longer than three time-outs of 30 ms, so an attempt or a second ending still to come would
    // show in the checks below.
    QTest::qWait(100);
    QCOMPARE(host.lines.size(), 4);
    QCOMPARE(end->device.frames.size(), 3);
    QCOMPARE(host.finished.size(), 1);
}

void TestTransferEndToEnd::linkLostMidTransfer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("awaited");
    addKinds("paced", [](QTestData& r) { r << false; });
    addKinds("answers awaited", [](QTestData& r) { r << true; });
}

void TestTransferEndToEnd::linkLostMidTransfer()
{
    QFETCH(QString, kind);
    QFETCH(bool, awaited);
    auto end = makeFarEnd(kind);
    if (!end->ready())
        QSKIP("the far end could not be set up (socat missing?)");
    // The start frame and block 1 pass and the link is cut at block 2 of 40, far from the end, so
    // the transfer cannot be over before the loss is noticed.
    end->device.script = {Reply::Ack, Reply::Ack, Reply::HangUp};
    // Paced frames need no answer, so only the loss of the link can stop them.
    const TransferSettings s = settingsFor(QStringLiteral("BCC"), awaited, awaited ? Never : 30, 5);
    const QVector<QByteArray> blocks = makeBlocks(40);
    Transfer host(end->link(), s, blocks);

    QVERIFY(host.session.send(blocks));
    QVERIFY(host.finished.wait(Generous));
    QCOMPARE(host.ok(), false);
    QCOMPARE(host.lines.last(), Abort);
    // However many signs of the loss reach the engine, the abort is logged once.
    QCOMPARE(host.lines.count(Abort), 1);
    QVERIFY(!host.lines.contains(Success));
    QCOMPARE(host.session.engine().state(), TransferEngine::State::Aborted);
    const QStringList lines = host.lines;
    // Five paced time-outs of 30 ms: a timer left running after the abort would add to the log in
    // that time.
    QTest::qWait(150);
    QCOMPARE(host.lines, lines);
}

void TestTransferEndToEnd::linkThatCannotOpen_data()
{
    QTest::addColumn<LinkDescription>("link");
    // A port nobody listens on: take a free one and let it go again.
    quint16 freePort = 0;
    {
        // The inner scope closes the probe before its port number is used.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        freePort = probe.serverPort();
    }
    QTest::newRow("tcp, nobody listening") << LinkDescription::tcp(QStringLiteral("127.0.0.1"), freePort);
    QTest::newRow("serial, no such port")
        << LinkDescription::serial(QStringLiteral("/nonexistent/ttyVelumet"), 19200, 1);
}

void TestTransferEndToEnd::linkThatCannotOpen()
{
    QFETCH(LinkDescription, link);
    const TransferSettings s = settingsFor(QStringLiteral("BCC"), false, 20, 2);
    const QVector<QByteArray> blocks = makeBlocks(2);
    Transfer host(link, s, blocks);

    // Opening errors are not reported through the return value: send() accepts the job and the
    // failure comes with finished.
    QVERIFY(host.session.send(blocks));
    QVERIFY(host.finished.wait(Generous));
    QCOMPARE(host.ok(), false);
    QCOMPARE(host.verdict().result, TransferReport::Result::LinkFailed);
    QVERIFY(!host.verdict().reason.isEmpty());
    // Unlike a link lost midway, one that never opened leaves neither log lines nor the Aborted
    // state; the reason is in the verdict alone.
    QVERIFY(host.lines.isEmpty());
    QCOMPARE(host.session.engine().state(), TransferEngine::State::Idle);
}

// A gateway resetting the connection under a transfer is a link error (the
// window's "Host não está acessível"); one closing it cleanly is not. Either
// way the transfer aborts.
void TestTransferEndToEnd::gatewayEndingConnection_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("clean close") << false;
    QTest::newRow("reset") << true;
}

void TestTransferEndToEnd::gatewayEndingConnection()
{
    QFETCH(bool, reset);
    if (reset && UnderWine())
        QSKIP("a reset reads as a clean close under Wine");
    // A TcpEnd by itself and not through makeFarEnd(), since only it can choose how the connection
    // ends.
    TcpEnd end;
    QVERIFY(end.ready());
    end.resetOnHangUp = reset;
    // The start frame is accepted and the connection ends at block 1, while the program waits for
    // an answer that cannot time out within the test.
    end.device.script = {Reply::Ack, Reply::HangUp};
    const TransferSettings s = settingsFor(QStringLiteral("BCC"), true, Never, 5);
    const QVector<QByteArray> blocks = makeBlocks(5);
    Transfer host(end.link(), s, blocks);

    QVERIFY(host.session.send(blocks));
    QVERIFY(host.finished.wait(Generous));
    QCOMPARE(host.ok(), false);
    QCOMPARE(host.lines.last(), Abort);
    // Leaves time for a remark that arrives after the end, so that the count of 0 for a clean
    // close means something.
    QTest::qWait(100);
    QCOMPARE(host.remarks.size(), reset ? 1 : 0);
    if (reset)
        QVERIFY(host.remarks.first().first().toString().startsWith(QStringLiteral("link error on 127.0.0.1:")));
}

// A paced transfer over TCP that is faster than the gateway takes the bytes:
// its connections take a few KB at a time. Success comes only once the
// gateway has every byte; a gateway that stops taking them, or goes away,
// ends the transfer as an abort that says why.
void TestTransferEndToEnd::gatewayTakingTheLastBytes_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::newRow("reads slowly") << "slow";
    QTest::newRow("stops reading") << "stalls";
    QTest::newRow("stops reading, then closes") << "closes";
}

void TestTransferEndToEnd::gatewayTakingTheLastBytes()
{
#ifndef Q_OS_UNIX
    QSKIP("a listening socket with a small receive buffer is made with the POSIX calls");
#else
    QFETCH(QString, gateway);
    // Its connections take in little at a time, so unread data soon piles up on the program's
    // side.
    NarrowServer narrow;
    QTcpServer& server = narrow.server;
    QVERIFY(server.isListening());
    const int small = NarrowServer::Buffer;
    QPointer<QTcpSocket> peer;
    QByteArray atGateway;
    QTimer reader;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        peer = server.nextPendingConnection();
        peer->setReadBufferSize(small);   // Qt would read on without limit otherwise
    });
    // 4 KB every 10 ms: 400 KB a second.
    connect(&reader, &QTimer::timeout, this, [&] {
        // Only the slow gateway reads at all. For the other two the small buffers fill up and stay
        // full.
        if (peer && gateway == QLatin1String("slow"))
            atGateway += peer->read(small);
    });
    reader.start(10);

    LinkDescription link = LinkDescription::tcp(QStringLiteral("127.0.0.1"), server.serverPort());
    // Also limits how long the last bytes may take to leave: the message for the stalled gateway
    // below names these 1500 ms.
    link.connectTimeoutMs = 1500;
    // Frames follow each other within a few milliseconds, faster than 4 KB every 10 ms can take
    // them.
    const TransferSettings s = settingsFor(QStringLiteral("BCC"), false, 2, 1);
    const QVector<QByteArray> blocks = makeBlocks(256, 2048);   // 520 KB of frames
    Transfer host(link, s, blocks);
    QByteArray stream;
    for (const QByteArray& frame : expectedFrames(s, blocks, {}))
        stream += frame;
    // What the gateway had received at the moment of success, both read and still waiting in the
    // socket. peek() leaves the waiting bytes for the reader, so the later comparison with the
    // whole stream still holds.
    QByteArray atSuccess;
    connect(&host.session.engine(), &TransferEngine::stateChanged, this, [&](TransferEngine::State state) {
        if (state == TransferEngine::State::Finished)
            atSuccess = atGateway + (peer ? peer->peek(peer->bytesAvailable()) : QByteArray());
    });

    QVERIFY(host.session.send(blocks));
    if (gateway == QLatin1String("closes")) {
        // In this state the frames are handed over but bytes are still on their way. Cutting the
        // connection earlier would test a loss during sending instead.
        QTRY_COMPARE_WITH_TIMEOUT(host.session.engine().state(), TransferEngine::State::Draining, Generous);
        QVERIFY(peer);
        peer->abort();
    }
    QVERIFY(host.finished.wait(Generous));
    const bool ok = host.ok();
    if (gateway == QLatin1String("slow")) {
        QVERIFY(ok);
        QCOMPARE(host.lines.last(), Success);
        // The gateway's stack held the rest, acknowledged; the gateway reads it after.
        QTRY_COMPARE_WITH_TIMEOUT(atGateway.size(), stream.size(), Generous);
        QVERIFY(atGateway == stream);
        // Up to 64 KB may still sit in the system's buffers at that point. Success reported with
        // more than that outstanding fails here.
        QVERIFY2(atSuccess.size() + 64 * 1024 >= stream.size(), qPrintable(QString::number(atSuccess.size())));
        return;
    }
    QVERIFY(!ok);
    QCOMPARE(host.lines.last(), Abort);
    QVERIFY(!host.lines.contains(Success));
    if (gateway == QLatin1String("stalls")) {
        // The connection is still up but takes nothing, so the time limit ends the transfer. The
        // line before the abort has to say so, with the port and the limit.
        QCOMPARE(host.session.engine().abortReason(), TransferEngine::AbortReason::LineNotDrained);
        QCOMPARE(host.lines.at(host.lines.size() - 2),
                 QStringLiteral("A conexão com 127.0.0.1:%1 não entregou todos os dados em 1500 ms").arg(server.serverPort()));
    } else {
        // Here the connection itself ends during the drain, which must be told apart from the time
        // limit.
        QCOMPARE(host.session.engine().abortReason(), TransferEngine::AbortReason::LinkClosed);
        QCOMPARE(host.lines.at(host.lines.size() - 2), QStringLiteral("A conexão fechou antes de todos os dados saírem"));
    }
#endif
}

// Needs no display, but does provide the event loop that sockets, serial port and timers depend
// on.
QTEST_GUILESS_MAIN(TestTransferEndToEnd)
#include "tst_transfer_e2e.moc"
