// The TCP client against a real server on 127.0.0.1.

#include "link/TClientSocket.h"
#include "tests/support/NarrowServer.h"
#include "tests/support/TcpReset.h"
#include "tests/support/UnderWine.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#ifndef Q_OS_WIN
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <vector>

namespace {

// A frame as the gateway carries it: zeros and every other byte value.
QByteArray sampleFrame()
{
    // The length 7 is given because the text holds zeros, at which a plain C string would end.
    // With all 256 byte values and a closing zero the frame has 7 + 256 + 1 = 264 bytes.
    QByteArray frame("\x01\x00\xAA\x00\x00\x02\x55", 7);
    for (int b = 0; b < 256; ++b)
        frame.append(char(b));
    frame.append('\0');
    return frame;
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    // Listening without a port number makes the system pick a free one. The probe closes when the
    // function returns, and connects to that port are then refused.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

// A listener that never accepts and whose accept queue is full: further SYNs
// are dropped, so a connect to it gets no answer at all. (Linux; Windows
// answers a full queue with a reset, so the cases that need it are skipped.)
#ifdef Q_OS_WIN
class SilentListener {
public:
    // Reporting "not full" is what makes the cases that need silence skip themselves.
    bool full() const { return false; }
    quint16 port() const { return 0; }
};
#else
class SilentListener {
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port asks the system for a free one; getsockname() below reads back which it
        // was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The steps run in order and stop at the first that fails. The constructor then leaves
        // m_full false, and the tests skip instead of failing.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0
            || ::listen(m_fd, 0) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        // Fill the queue until a connect stays unanswered.
        for (int i = 0; i < 8; ++i) {
            // A non-blocking connect returns at once, so the wait can be limited by poll() below.
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            // The sockets are kept open until the destructor, as they are what occupies the queue.
            m_fillers.push_back(s);
            ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            pollfd p{s, POLLOUT, 0};
            // A connected or refused socket becomes ready within the second. A result of 0 means
            // that no answer came, so the queue is full.
            if (::poll(&p, 1, 1000) == 0) {
                m_full = true;
                return;
            }
        }
    }
    ~SilentListener()
    {
        for (int s : m_fillers)
            ::close(s);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool full() const { return m_full; }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};
#endif

// Records the four signals from the moment it is built, so it must exist before the Open() it is
// to observe. Counts run on over several connections of the same client.
struct Spies {
    explicit Spies(TClientSocket& c)
        : connect(&c, &TClientSocket::OnConnect), disconnect(&c, &TClientSocket::OnDisconnect),
          read(&c, &TClientSocket::OnRead), error(&c, &TClientSocket::OnError) {}
    QSignalSpy connect, disconnect, read, error;
};

} // namespace

class TestClientSocket : public QObject {
    Q_OBJECT

private:
    // Connects client to server; returns the server's end of the connection.
    static QTcpSocket* connectTo(TClientSocket& client, QTcpServer& server, Spies& spies,
                                 const QString& host = QStringLiteral("127.0.0.1"))
    {
        client.setHost(host);
        client.setPort(server.serverPort());
        // A client may be connected a second time in one test, so the wait is for one more
        // OnConnect than before, not for the first.
        const int before = spies.connect.count();
        client.Open();
        if (!QTest::qWaitFor([&] { return spies.connect.count() > before; }, 10000))
            return nullptr;
        // The event loop that ran during the wait may have taken the connection in already.
        // Waiting for a new one then would run into the timeout.
        if (!server.hasPendingConnections() && !server.waitForNewConnection(10000))
            return nullptr;
        // The socket is a child of the server and is deleted with it, so callers must keep the
        // server alive while they use it.
        return server.nextPendingConnection();
    }

private slots:
    void framesTravelByteExactBothWays_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("address") << QStringLiteral("127.0.0.1");
        // May resolve to ::1 first, where nothing listens: no error for that.
        QTest::newRow("host name") << QStringLiteral("localhost");
    }
    void framesTravelByteExactBothWays()
    {
        QFETCH(QString, host);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        TClientSocket client;
        Spies spies(client);
        QTcpSocket* device = connectTo(client, server, spies, host);
        QVERIFY(device);
        QCOMPARE(spies.connect.count(), 1);
        QVERIFY(client.Connected());
        QVERIFY(client.Active());
        QCOMPARE(spies.error.count(), 0);

        const QByteArray frame = sampleFrame();
        QVERIFY(client.SendBuf(frame));
        QByteArray atDevice;
        // TCP may deliver the frame in pieces, so each pass adds what has arrived until the full
        // length is there.
        QTRY_VERIFY_WITH_TIMEOUT((atDevice += device->readAll()).size() >= frame.size(), 10000);
        QCOMPARE(atDevice, frame);

        const QByteArray answer("\x06\x00\x06", 3);
        device->write(answer);
        QByteArray atClient;
        // The spy merely counts OnRead. The bytes are fetched with ReceiveBuf(), here as they come
        // in.
        connect(&client, &TClientSocket::OnRead, this, [&] { atClient += client.ReceiveBuf(); });
        QTRY_VERIFY_WITH_TIMEOUT(atClient.size() >= answer.size(), 10000);
        QCOMPARE(atClient, answer);
        QVERIFY(!spies.read.isEmpty());
    }

    // Every way a connect can fail ends in one OnError, the client closed,
    // and a following Open() that connects normally.
    void failedConnectLeavesClientReady_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        // The port is looked up when the table is built, and nothing listens there by the time the
        // row runs.
        QTest::newRow("refused") << QStringLiteral("127.0.0.1") << int(closedPort());
        // The top-level name "invalid" is reserved and does not resolve, so this attempt fails
        // before any port matters.
        QTest::newRow("name not found") << QStringLiteral("no-such-host.invalid") << 2101;
        // The column is int so that 70000 arrives whole. Cut to 16 bits it would be 4464, a valid
        // port.
        QTest::newRow("port out of range") << QStringLiteral("127.0.0.1") << 70000;
        QTest::newRow("port zero") << QStringLiteral("127.0.0.1") << 0;
    }
    void failedConnectLeavesClientReady()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        TClientSocket client;
        Spies spies(client);
        client.setHost(host);
        client.setPort(port);
        client.Open();
        // Open() returns while the attempt is still under way, even for a port that cannot work;
        // the failure arrives later through the event loop. Under Wine this state is not checked.
        if (!UnderWine())
            QVERIFY(client.Active());   // connecting
        QVERIFY(!client.Connected());
        // The wait is longer than the default connect timeout of 20000 ms, so a slow failure still
        // counts as a report.
        QTRY_VERIFY_WITH_TIMEOUT(!spies.error.isEmpty(), 30000);
        QTest::qWait(200);   // a second report would come now
        QCOMPARE(spies.error.count(), 1);
        QVERIFY(!spies.error.first().first().toString().isEmpty());
        QVERIFY(!client.Active());
        QVERIFY(!client.Connected());
        QCOMPARE(spies.connect.count(), 0);
        // OnDisconnect belongs to connections that were made, and this attempt never became one.
        QCOMPARE(spies.disconnect.count(), 0);
        QVERIFY(!client.SendBuf("x"));

        // The same client is used again on purpose: whatever the failure left behind must not
        // disturb the next attempt. The error count stays at 1 from before.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QVERIFY(connectTo(client, server, spies));
        QVERIFY(client.Connected());
        QCOMPARE(spies.error.count(), 1);
    }

    void unansweredConnectGivesUp()
    {
        SilentListener silent;
        if (!silent.full())
            QSKIP("this system answers connects to a full listener");
        TClientSocket client;
        QCOMPARE(client.ConnectTimeout(), 20000);
        // The default of 20 seconds is shortened so that the client gives up soon. The listener
        // stays silent, so the report has to come from this limit.
        client.setConnectTimeout(300);
        Spies spies(client);
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(silent.port());
        client.Open();
        QTRY_VERIFY_WITH_TIMEOUT(!spies.error.isEmpty(), 30000);
        QTest::qWait(200);
        QCOMPARE(spies.error.count(), 1);
        QCOMPARE(spies.connect.count(), 0);
        QVERIFY(!client.Active());

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QVERIFY(connectTo(client, server, spies));
        QVERIFY(client.Connected());
    }

    void closeWhileConnectingIsQuiet()
    {
        SilentListener silent;
        if (!silent.full())
            QSKIP("this system answers connects to a full listener");
        TClientSocket client;
        client.setConnectTimeout(300);
        Spies spies(client);
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(silent.port());
        client.Open();
        // No event loop runs between Open() and Close(), so the attempt is closed while it is
        // still pending.
        client.Close();
        QVERIFY(!client.Active());
        QTest::qWait(600);   // past the give-up time: nothing may follow
        QCOMPARE(spies.error.count(), 0);
        QCOMPARE(spies.disconnect.count(), 0);
        QCOMPARE(spies.connect.count(), 0);
    }

    // An attempt closed before its failure was reported must not fail the
    // attempt that follows it.
    void lateFailureOfAClosedAttemptIsDropped()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        TClientSocket client;
        Spies spies(client);
        // Port 0 is certain to fail, but the report needs the event loop. Close() comes first,
        // which leaves a failure that could still turn up during the next attempt.
        client.setPort(0);
        client.Open();
        client.Close();
        QVERIFY(connectTo(client, server, spies));
        // Gives a late report the time to arrive before the count is taken.
        QTest::qWait(200);
        QCOMPARE(spies.error.count(), 0);
        QVERIFY(client.Connected());
    }

    void peerClosingDisconnectsOnceKeepingItsLastBytes()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        TClientSocket client;
        Spies spies(client);
        QByteArray atClient;
        // Connected before the connection exists, so that no early bytes are missed.
        connect(&client, &TClientSocket::OnRead, this, [&] { atClient += client.ReceiveBuf(); });
        QTcpSocket* device = connectTo(client, server, spies);
        QVERIFY(device);

        const QByteArray last("\x06\x00", 2);
        device->write(last);
        // disconnectFromHost() sends what is still in the write buffer before it closes, so both
        // bytes go out ahead of the end.
        device->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(!spies.disconnect.isEmpty(), 10000);
        // Picks up bytes that came in together with the close and were not yet fetched through
        // OnRead. They must still be readable after OnDisconnect.
        atClient += client.ReceiveBuf();
        QTest::qWait(200);
        QCOMPARE(spies.disconnect.count(), 1);
        QCOMPARE(spies.error.count(), 0);
        QCOMPARE(atClient, last);
        QVERIFY(!client.Connected());
        QVERIFY(!client.Active());
        QVERIFY(!client.SendBuf("x"));
        // The connection is already gone, so this Close() must not report a second OnDisconnect.
        client.Close();
        QCOMPARE(spies.disconnect.count(), 1);
    }

    // How the gateway ends the connection decides whether it is a fault: a
    // reset (or a close that leaves our frame unread, which the stack turns
    // into a reset) reports one OnError before the OnDisconnect; a clean
    // close reports none.
    void peerEndingConnection_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("errors");
        QTest::newRow("clean close") << "close" << 0;
        QTest::newRow("clean close after its answer") << "answer, close" << 0;
        QTest::newRow("reset") << "reset" << 1;
        QTest::newRow("reset after its answer") << "answer, reset" << 1;
        QTest::newRow("close with our frame unread") << "send, close" << 1;
    }
    void peerEndingConnection()
    {
        QFETCH(QString, how);
        QFETCH(int, errors);
        // The rows that expect no error still run under Wine.
        if (errors > 0 && UnderWine())
            QSKIP("a reset reads as a clean close under Wine");
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        TClientSocket client;
        Spies spies(client);
        // The spies count each signal but do not tell which came first, so the order is noted
        // separately.
        QStringList order;
        connect(&client, &TClientSocket::OnError, this, [&] { order << "error"; });
        connect(&client, &TClientSocket::OnDisconnect, this, [&] { order << "disconnect"; });
        QTcpSocket* device = connectTo(client, server, spies);
        QVERIFY(device);

        if (how.startsWith("answer")) {
            device->write("\x06");
            // abort() throws away what Qt has not written yet. Waiting here makes sure that the
            // answer is on its way before a reset.
            QVERIFY(device->waitForBytesWritten(5000));
        }
        if (how.startsWith("send")) {
            // Qt takes one byte of the 264 into its buffer, so 263 stay unread in the stack when
            // the socket closes.
            device->setReadBufferSize(1);   // the rest stays with the stack, unread
            QVERIFY(client.SendBuf(sampleFrame()));
            // Shows that the frame has reached this end. A close before that would find nothing
            // unread and could pass for a clean one.
            QTRY_VERIFY_WITH_TIMEOUT(device->bytesAvailable() > 0, 10000);
        }
        if (how.endsWith("reset")) {
            // The option has to be set while the socket is still open; abort() then closes it.
            QVERIFY(ResetOnClose(*device));
            device->abort();
        } else if (how == "send, close") {
            device->abort();
        } else {
            device->disconnectFromHost();
        }

        QTRY_VERIFY_WITH_TIMEOUT(!spies.disconnect.isEmpty(), 10000);
        QTest::qWait(200);   // a second report would come now
        QCOMPARE(spies.error.count(), errors);
        // With one error counted and the disconnect last, the error must have come first.
        QCOMPARE(order.last(), QStringLiteral("disconnect"));
        QCOMPARE(spies.disconnect.count(), 1);
        QVERIFY(!client.Active());

        // The next connection starts afresh.
        QTcpSocket* again = connectTo(client, server, spies);
        QVERIFY(again);
        again->disconnectFromHost();
        // The spies still hold the first connection, so the second disconnect makes 2, while the
        // error count must not grow.
        QTRY_COMPARE_WITH_TIMEOUT(spies.disconnect.count(), 2, 10000);
        QTest::qWait(100);
        QCOMPARE(spies.error.count(), errors);
    }

    // Close() right after a send: the frame still reaches the device, and
    // OnDisconnect has run when Close() returns.
    void closeDisconnectsBeforeReturningAndDeliversTheLastFrame()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        TClientSocket client;
        Spies spies(client);
        QTcpSocket* device = connectTo(client, server, spies);
        QVERIFY(device);
        QSignalSpy deviceGone(device, &QTcpSocket::disconnected);

        // Four frames of 264 bytes, 1056 in all.
        const QByteArray frame = sampleFrame().repeated(4);
        QVERIFY(client.SendBuf(frame));
        client.Close();
        // Checked with no event loop in between, so the signal must have been sent inside Close().
        QCOMPARE(spies.disconnect.count(), 1);
        QVERIFY(!client.Connected());
        QVERIFY(!client.Active());

        QByteArray atDevice;
        // The loop also ends when the device loses the connection. A lost frame then shows at once
        // as a difference in the bytes instead of a timeout.
        QTRY_VERIFY_WITH_TIMEOUT((atDevice += device->readAll()).size() >= frame.size()
                                     || device->state() != QAbstractSocket::ConnectedState,
                                 10000);
        // When the loop ended on the state, some bytes may have come in after the last read.
        atDevice += device->readAll();
        QCOMPARE(atDevice, frame);
        QTRY_VERIFY_WITH_TIMEOUT(!deviceGone.isEmpty(), 10000);

        client.Close();
        QCOMPARE(spies.disconnect.count(), 1);
        QCOMPARE(spies.error.count(), 0);
    }

    // Drain() ends with OnDrained(true) once the peer's stack has taken
    // every byte; with OnDrained(false) after ConnectTimeout() when the peer
    // takes nothing more; without OnDrained, and with OnDisconnect, when the
    // peer goes away meanwhile.
    void drainWaitsUntilThePeerHasEveryByte_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::newRow("reads everything") << "reads";
        QTest::newRow("stops reading") << "stalls";
        QTest::newRow("goes away") << "closes";
    }
    void drainWaitsUntilThePeerHasEveryByte()
    {
        QFETCH(QString, peer);
#ifdef Q_OS_WIN
        if (peer != QLatin1String("reads"))
            QSKIP("Windows does not count the bytes the peer has not acknowledged");
#endif
        NarrowServer narrow;
        QVERIFY(narrow.server.isListening());
        TClientSocket client;
        // The same limit governs Drain(), so the stalled row ends after 1.5 seconds and not after
        // 20.
        client.setConnectTimeout(1500);
        Spies spies(client);
        QSignalSpy drained(&client, &TClientSocket::OnDrained);
        // The pointer turns null by itself if the socket is deleted during the test.
        QPointer<QTcpSocket> device = connectTo(client, narrow.server, spies);
        QVERIFY(device);
        QByteArray atDevice;
        if (peer == QLatin1String("reads"))
            connect(device, &QTcpSocket::readyRead, this, [&] { atDevice += device->readAll(); });
        else
            device->setReadBufferSize(4096);   // Qt would read on without limit otherwise

        // 8000 frames of 264 bytes make 2,112,000 bytes. A peer that stops after 4096 leaves most
        // of them waiting, so Drain() has something to wait for.
        const QByteArray bytes = sampleFrame().repeated(8000);   // 2 MB
        QVERIFY(client.SendBuf(bytes));
        // Started before Drain(), so the measured time cannot be shorter than the wait inside it.
        QElapsedTimer clock;
        clock.start();
        client.Drain();
        QCOMPARE(drained.count(), 0);   // never before Drain() returns
        if (peer == QLatin1String("closes")) {
            // Lets the transfer begin, so that the peer goes away in the middle of it.
            QTest::qWait(100);
            device->abort();
            QTRY_COMPARE_WITH_TIMEOUT(spies.disconnect.count(), 1, 10000);
            // Longer than the 1500 ms limit: a timer left running after the disconnect would send
            // its OnDrained in this time.
            QTest::qWait(1700);
            QCOMPARE(drained.count(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, 10000);
        const bool ok = drained.first().at(0).toBool();
        if (peer == QLatin1String("reads")) {
            QVERIFY(ok);
            // OnDrained(true) speaks for the stack of the peer. The socket on this side may not
            // have read everything yet, so the bytes are waited for separately.
            QTRY_COMPARE_WITH_TIMEOUT(atDevice.size(), bytes.size(), 10000);
            QCOMPARE(atDevice, bytes);
        } else {
            QVERIFY(!ok);
            QVERIFY2(clock.elapsed() >= 1500, qPrintable(QString::number(clock.elapsed())));
            // The second argument is a text that names the limit that ran out.
            QVERIFY(drained.first().at(1).toString().contains(QStringLiteral("1500 ms")));
            QVERIFY(client.Connected());   // the caller decides what follows
        }
        QTest::qWait(50);
        QCOMPARE(drained.count(), 1);
        // In the stalled row bytes are still unsent here, and Close() must report the disconnect
        // before it returns all the same.
        client.Close();
        QCOMPARE(spies.disconnect.count(), 1);
    }

    void drainWithoutConnectionFails()
    {
        TClientSocket client;
        QSignalSpy drained(&client, &TClientSocket::OnDrained);
        client.Drain();
        // Even a failure known at once is reported later through the event loop, so a caller is
        // not called back from inside Drain().
        QCOMPARE(drained.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, 10000);
        QCOMPARE(drained.first().at(0).toBool(), false);
    }

    void sendOnAClientNeverOpenedSendsNothing()
    {
        TClientSocket client;
        QVERIFY(!client.SendBuf(sampleFrame()));
        // Without a connection ReceiveBuf() gives an empty array, so callers may append its result
        // without asking first.
        QVERIFY(client.ReceiveBuf().isEmpty());
        QSignalSpy disconnect(&client, &TClientSocket::OnDisconnect);
        client.Close();
        QCOMPARE(disconnect.count(), 0);
    }
};

// The sockets and the waits need an event loop, which a core application provides without a GUI.
QTEST_GUILESS_MAIN(TestClientSocket)
#include "tst_TClientSocket.moc"
