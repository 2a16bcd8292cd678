// The gateway link against scripted gateways on 127.0.0.1: what happens
// between the TCP connect and the link's OnConnect for each kind of port,
// what the peer receives, and the wait for a gateway's line at the end.

#include "link/GatewaySocket.h"
#include "link/TelnetChannel.h"
#include "protocol/WireTime.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>

namespace {

using T = TelnetChannel;

QByteArray command(int verb, int option)
{
    QByteArray b;
    b += char(T::IAC);
    b += char(verb);
    b += char(option);
    return b;
}

// A gateway port that greets each client with `greeting`, keeps what it
// receives, and answers it with `answer` (given everything received so far).
class ScriptedPort {
public:
    explicit ScriptedPort(QByteArray greeting = {}) : m_greeting(std::move(greeting))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            m_client = m_server.nextPendingConnection();
            if (!m_greeting.isEmpty())
                m_client->write(m_greeting);
            QObject::connect(m_client, &QTcpSocket::readyRead, m_client, [this] {
                m_received += m_client->readAll();
                if (answer)
                    m_client->write(answer(m_received));
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray received() const { return m_received; }
    std::function<QByteArray(QByteArray&)> answer;

private:
    QTcpServer m_server;
    QTcpSocket* m_client = nullptr;
    QByteArray m_greeting;
    QByteArray m_received;
};

struct Opened {
    bool connected = false;
    QString error;
};

Opened open(GatewaySocket& socket, quint16 port, GatewayProtocol protocol, int baud = 0)
{
    socket.setHost(QStringLiteral("127.0.0.1"));
    socket.setPort(port);
    socket.setProtocol(protocol);
    socket.setBaudrate(baud);
    QSignalSpy connected(&socket, &GatewaySocket::OnConnect);
    QSignalSpy failed(&socket, &GatewaySocket::OnError);
    socket.Open();
    QTest::qWaitFor([&] { return !connected.isEmpty() || !failed.isEmpty(); }, 10000);
    Opened o;
    o.connected = !connected.isEmpty();
    if (!failed.isEmpty())
        o.error = failed.first().first().toString();
    return o;
}

} // namespace

class TestGatewaySocket : public QObject {
    Q_OBJECT

private slots:
    // A raw link hears the port for a moment: telnet ends the opening, with
    // nothing sent; a banner is data, read at once.
    void rawLinkHearsThePortFirst_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<bool>("opens");
        QTest::newRow("silent port") << QByteArray() << true;
        QTest::newRow("telnet port") << command(T::WILL, T::SGA) + command(T::DO, T::BINARY) << false;
        QTest::newRow("banner") << QByteArray("ser2net port\r\n") << true;
    }
    void rawLinkHearsThePortFirst()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(bool, opens);
        ScriptedPort port(greeting);
        GatewaySocket socket;
        QElapsedTimer clock;
        clock.start();
        const Opened o = open(socket, port.port(), GatewayProtocol::Raw);
        QCOMPARE(o.connected, opens);
        if (!opens) {
            QCOMPARE(o.error, QStringLiteral("127.0.0.1:%1: this port speaks telnet: use rfc2217://127.0.0.1:%1 or "
                                             "telnet://127.0.0.1:%1").arg(port.port()));
            QVERIFY(socket.Refused());
            QVERIFY(!socket.Active());
            QVERIFY(!socket.SendBuf("frame"));
            QTest::qWait(50);
            QCOMPARE(port.received(), QByteArray());
            return;
        }
        QByteArray read;
        QTRY_COMPARE((read += socket.ReceiveBuf()), greeting);
        QVERIFY(socket.SendBuf(QByteArray("\x01\xFF\x02", 3)));
        QTRY_COMPARE(port.received(), QByteArray("\x01\xFF\x02", 3));   // raw: as it is
    }

    // A telnet port that never negotiates: the opening ends within the
    // connect time-out, saying what to try.
    void telnetLinkToSilentPortGivesUp()
    {
        ScriptedPort port;
        GatewaySocket socket;
        socket.setConnectTimeout(300);
        const Opened o = open(socket, port.port(), GatewayProtocol::Telnet);
        QVERIFY(!o.connected);
        QVERIFY2(o.error.contains(QStringLiteral("no answer to the telnet negotiation")), qPrintable(o.error));
        QVERIFY(socket.Refused());
        QVERIFY(!socket.Active());
    }

    // Over telnet, the data is escaped going out and unescaped coming in.
    void telnetLinkEscapes()
    {
        ScriptedPort port(command(T::DO, T::BINARY) + command(T::WILL, T::BINARY));
        GatewaySocket socket;
        QVERIFY(open(socket, port.port(), GatewayProtocol::Telnet).connected);
        const QByteArray opening = command(T::WILL, T::BINARY) + command(T::DO, T::BINARY);
        QVERIFY(socket.SendBuf(QByteArray("\xFF\x00\xFF", 3)));
        QTRY_COMPARE(port.received(), opening + QByteArray("\xFF\xFF\x00\xFF\xFF", 5));
    }

    // An RFC 2217 port that sets another rate than the one asked for: the
    // opening fails with both rates, and nothing but the negotiation was sent.
    void rfc2217PortAtAnotherRate()
    {
        ScriptedPort port(command(T::DO, T::BINARY) + command(T::WILL, T::BINARY) + command(T::DO, T::COM_PORT));
        bool answered = false;
        port.answer = [&answered](QByteArray& received) {
            const QByteArray setRate = QByteArray("\xFF\xFA\x2C\x01", 4);
            if (answered || !received.contains(setRate))
                return QByteArray();
            answered = true;
            return QByteArray("\xFF\xFA\x2C\x65\x00\x00\xE1\x00\xFF\xF0", 10);   // 57600
        };
        GatewaySocket socket;
        const Opened o = open(socket, port.port(), GatewayProtocol::Rfc2217, 115200);
        QVERIFY(!o.connected);
        QCOMPARE(o.error, QStringLiteral("127.0.0.1:%1: the gateway set its port to 57600 bit/s, not the 115200 "
                                         "bit/s asked for: give a rate its port can run (--baud, or baud in the "
                                         "manifest)").arg(port.port()));
        QVERIFY(socket.Refused());
        QVERIFY(!socket.SendBuf("frame"));
        // Everything sent is telnet: IAC commands and subnegotiations, no data.
        QTest::qWait(50);
        T reader(QStringLiteral("client"));
        QCOMPARE(reader.receive(port.received()), QByteArray());
    }

    // A gateway that goes away while the link is set up fails the opening
    // (at the latest when the negotiation's bound runs out: under Wine the
    // close is not always reported), and no OnDisconnect follows for a link
    // that never opened.
    void gatewayLeavingDuringSetUp()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&] { server.nextPendingConnection()->close(); });
        GatewaySocket socket;
        socket.setConnectTimeout(2000);
        QSignalSpy gone(&socket, &GatewaySocket::OnDisconnect);
        const Opened o = open(socket, server.serverPort(), GatewayProtocol::Rfc2217, 9600);
        QVERIFY(!o.connected);
        // Closed, or reset since the link's opening requests were left unread.
        QVERIFY(!o.error.isEmpty());
        QVERIFY(!socket.Active());
        QCOMPARE(gone.size(), 0);
    }

    // With the gateway's line rate known, the drain lasts until the line can
    // have carried what was sent.
    void drainWaitsForTheGatewaysLine()
    {
        ScriptedPort port;
        GatewaySocket socket;
        QVERIFY(open(socket, port.port(), GatewayProtocol::Raw, 9600).connected);
        const QByteArray frame(480, 'x');   // 500 ms at 9600 bit/s
        QElapsedTimer clock;
        clock.start();
        QVERIFY(socket.SendBuf(frame));
        QSignalSpy drained(&socket, &GatewaySocket::OnDrained);
        socket.Drain();
        QVERIFY(drained.wait(5000));
        QCOMPARE(drained.first().first().toBool(), true);
        QVERIFY2(clock.elapsed() >= WireTime::ms(frame.size(), 9600), qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestGatewaySocket)
#include "tst_GatewaySocket.moc"
