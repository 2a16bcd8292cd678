#pragma once
// A TCP link to a serial gateway's port as the port speaks: raw, telnet or
// RFC 2217 (GatewayProtocol). The calls, signals, connect, drain, close and
// their errors are those of TClientSocket, which carries the bytes; what this
// adds happens between the TCP connect and OnConnect, and on every byte:
//
// - Raw: the bytes as they are. The gateway is heard for a moment after the
//   connect (twice the connect's time, GreetingMs to MaxGreetingMs): a port that
//   opens with telnet negotiation cannot carry the frames as they are, and
//   the opening fails with "this port speaks telnet: use rfc2217://HOST:PORT
//   or telnet://HOST:PORT" before any frame. A first byte that is not telnet
//   ends the wait at once; it is read as the link's first data.
// - Telnet: BINARY negotiated both ways before OnConnect; every 0xFF sent is
//   doubled, and what is received is the data alone (TelnetChannel).
// - RFC 2217: the same, and the gateway's port set to Baudrate() bit/s, 8N1,
//   no flow control; a gateway that refuses or answers other values fails
//   the opening. RTS stays the gateway's own (its RS-485 direction control).
// - A failed opening reports OnError once and leaves the socket closed;
//   Refused() then says the connection was made but the port cannot be used
//   as asked, and the message names the port and what to do.
// - Baudrate() > 0 states the gateway's line rate: Drain() then also waits
//   until the line can have carried what was sent.

#include "link/GatewayProtocol.h"
#include "link/TClientSocket.h"
#include "link/WireClock.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class TelnetChannel;

class GatewaySocket : public QObject {
    Q_OBJECT
public:
    static constexpr int GreetingMs = 50;
    static constexpr int MaxGreetingMs = 1000;   // a slow name look-up is no round trip

    explicit GatewaySocket(QObject* parent = nullptr);
    ~GatewaySocket() override;

    QString Host() const { return m_tcp.Host(); }
    void setHost(const QString& host) { m_tcp.setHost(host); }
    int Port() const { return m_tcp.Port(); }
    void setPort(int port) { m_tcp.setPort(port); }
    int ConnectTimeout() const { return m_tcp.ConnectTimeout(); }
    void setConnectTimeout(int ms) { m_tcp.setConnectTimeout(ms); }
    GatewayProtocol Protocol() const { return m_protocol; }
    void setProtocol(GatewayProtocol protocol) { m_protocol = protocol; }
    // bit/s; 0: not known (needed for RFC 2217).
    int Baudrate() const { return m_baud; }
    void setBaudrate(int baud) { m_baud = baud; }

    void Open();
    bool Connected() const { return m_phase == Phase::Open; }
    bool Active() const { return m_phase != Phase::Closed; }
    void Close();
    void Drain();
    bool SendBuf(const QByteArray& bytes);
    QByteArray ReceiveBuf();
    QAbstractSocket::SocketError LastError() const { return m_lastError; }
    bool Refused() const { return m_refused; }

signals:
    void OnConnect();
    void OnDisconnect();
    void OnRead();
    void OnError(const QString& message);
    void OnDrained(bool ok, const QString& reason);

private:
    enum class Phase { Closed, Connecting, Greeting, Negotiating, Open };
    QString where() const;
    void tcpConnected();
    void tcpRead();
    void tcpDisconnected();
    void tcpError(const QString& message);
    void tcpDrained(bool ok, const QString& reason);
    void take();
    void setUpTooLong();
    void opened();
    void refuse(const QString& message, bool refused);
    void failOpenLink(const QString& message);

    TClientSocket m_tcp;
    GatewayProtocol m_protocol = GatewayProtocol::Raw;
    int m_baud = 0;
    Phase m_phase = Phase::Closed;
    std::unique_ptr<TelnetChannel> m_channel;
    QByteArray m_data;   // received, not yet read
    QElapsedTimer m_connectClock;
    QTimer m_setUpLimit;   // the raw greeting, or the telnet negotiation
    QAbstractSocket::SocketError m_lastError = QAbstractSocket::UnknownSocketError;
    bool m_refused = false;
    bool m_failing = false;   // an open link's failure is on its way
    WireClock m_line;     // the gateway's serial line
    QTimer m_lineTimer;   // a drain waiting for the gateway's line
};
