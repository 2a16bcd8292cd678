#include "link/GatewaySocket.h"

#include "link/TelnetChannel.h"

#include <algorithm>
#include <utility>

GatewaySocket::GatewaySocket(QObject* parent)
    : QObject(parent)
{
    connect(&m_tcp, &TClientSocket::OnConnect, this, &GatewaySocket::tcpConnected);
    connect(&m_tcp, &TClientSocket::OnRead, this, &GatewaySocket::tcpRead);
    connect(&m_tcp, &TClientSocket::OnDisconnect, this, &GatewaySocket::tcpDisconnected);
    connect(&m_tcp, &TClientSocket::OnError, this, &GatewaySocket::tcpError);
    connect(&m_tcp, &TClientSocket::OnDrained, this, &GatewaySocket::tcpDrained);
    m_setUpLimit.setSingleShot(true);
    connect(&m_setUpLimit, &QTimer::timeout, this, &GatewaySocket::setUpTooLong);
    m_lineTimer.setSingleShot(true);
    m_lineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_lineTimer, &QTimer::timeout, this, [this] { emit OnDrained(true, QString()); });
}

GatewaySocket::~GatewaySocket()
{
    m_tcp.disconnect(this);
}

QString GatewaySocket::where() const
{
    const QString host = Host().contains(u':') ? u'[' + Host() + u']' : Host();
    return host + u':' + QString::number(Port());
}

void GatewaySocket::Open()
{
    if (Active())
        return;
    m_refused = false;
    m_failing = false;
    m_lastError = QAbstractSocket::UnknownSocketError;
    m_data.clear();
    m_channel.reset();
    m_line.start(m_baud);
    m_phase = Phase::Connecting;
    m_connectClock.start();
    m_tcp.Open();
}

void GatewaySocket::Close()
{
    const bool wasOpen = m_phase == Phase::Open;
    m_phase = Phase::Closed;
    m_setUpLimit.stop();
    m_lineTimer.stop();
    m_tcp.Close();
    if (wasOpen)
        emit OnDisconnect();
}

void GatewaySocket::tcpConnected()
{
    if (m_phase != Phase::Connecting)
        return;
    if (m_protocol == GatewayProtocol::Raw) {
        m_phase = Phase::Greeting;
        m_setUpLimit.start(int(std::clamp<qint64>(2 * m_connectClock.elapsed(), GreetingMs, MaxGreetingMs)));
    } else {
        std::optional<TelnetChannel::Settings> settings;
        if (m_protocol == GatewayProtocol::Rfc2217)
            settings = TelnetChannel::Settings{m_baud};
        m_channel = std::make_unique<TelnetChannel>(where(), settings);
        m_phase = Phase::Negotiating;
        m_setUpLimit.start(ConnectTimeout());
        m_tcp.SendBuf(m_channel->opening());
    }
    tcpRead();
}

// What has arrived, unescaped; the negotiation answered.
void GatewaySocket::take()
{
    const QByteArray bytes = m_tcp.ReceiveBuf();
    if (bytes.isEmpty())
        return;
    if (!m_channel) {
        m_data += bytes;
        return;
    }
    m_data += m_channel->receive(bytes);
    const QByteArray replies = m_channel->takeReplies();
    if (!replies.isEmpty())
        m_tcp.SendBuf(replies);
}

void GatewaySocket::tcpRead()
{
    take();
    switch (m_phase) {
    case Phase::Greeting:
        if (TelnetChannel::startsWithNegotiation(m_data))
            refuse(QStringLiteral("%1: this port speaks telnet: use rfc2217://%1 or telnet://%1").arg(where()), true);
        else if (!m_data.isEmpty() && (uchar(m_data[0]) != TelnetChannel::IAC || m_data.size() > 1))
            opened();   // not telnet
        break;
    case Phase::Negotiating:
        if (m_channel->stage() == TelnetChannel::Stage::Failed)
            refuse(where() + QStringLiteral(": ") + m_channel->failure(), true);
        else if (m_channel->stage() == TelnetChannel::Stage::Ready)
            opened();
        break;
    case Phase::Open:
        if (m_channel && m_channel->stage() == TelnetChannel::Stage::Failed)
            failOpenLink(m_channel->failure());
        else if (!m_data.isEmpty())
            emit OnRead();
        break;
    case Phase::Closed:
    case Phase::Connecting:
        break;
    }
}

void GatewaySocket::setUpTooLong()
{
    if (m_phase == Phase::Greeting) {
        tcpRead();   // bytes that came with the timer's tick
        if (m_phase == Phase::Greeting)
            opened();
    } else if (m_phase == Phase::Negotiating) {
        m_lastError = QAbstractSocket::SocketTimeoutError;
        refuse(QStringLiteral("%1: no answer to the telnet negotiation within %2 s: is it a telnet port? A raw "
                              "TCP port is reached as %1, without telnet:// or rfc2217://")
                   .arg(where())
                   .arg((ConnectTimeout() + 999) / 1000),
               true);
    }
}

void GatewaySocket::opened()
{
    m_setUpLimit.stop();
    m_phase = Phase::Open;
    emit OnConnect();
    // Data that came with the set-up is read as the link's first.
    if (!m_data.isEmpty()) {
        QMetaObject::invokeMethod(this, [this] {
            if (m_phase == Phase::Open && !m_data.isEmpty())
                emit OnRead();
        }, Qt::QueuedConnection);
    }
}

void GatewaySocket::refuse(const QString& message, bool refused)
{
    m_refused = refused;
    m_phase = Phase::Closed;
    m_setUpLimit.stop();
    m_tcp.Close();
    m_data.clear();
    emit OnError(message);
}

// A telnet link that can no longer carry the data as it is (the gateway
// switched binary mode off): it is closed, from the event loop.
void GatewaySocket::failOpenLink(const QString& message)
{
    if (m_failing)
        return;
    m_failing = true;
    QMetaObject::invokeMethod(this, [this, message] {
        if (m_phase != Phase::Open)
            return;
        emit OnError(where() + QStringLiteral(": ") + message);
        Close();
    }, Qt::QueuedConnection);
}

void GatewaySocket::tcpDisconnected()
{
    switch (m_phase) {
    case Phase::Open:
        m_phase = Phase::Closed;
        m_lineTimer.stop();
        emit OnDisconnect();
        break;
    case Phase::Greeting:
    case Phase::Negotiating:
        refuse(QStringLiteral("%1 closed the connection as it was being set up: is another client connected to "
                              "the gateway's port?")
                   .arg(where()),
               false);
        break;
    case Phase::Connecting:
    case Phase::Closed:
        break;
    }
}

void GatewaySocket::tcpError(const QString& message)
{
    switch (m_phase) {
    case Phase::Connecting:
        m_phase = Phase::Closed;
        m_lastError = m_tcp.LastError();
        emit OnError(message);
        break;
    case Phase::Greeting:
    case Phase::Negotiating:
        refuse(message, false);
        break;
    case Phase::Open:
        emit OnError(message);
        break;
    case Phase::Closed:
        break;
    }
}

void GatewaySocket::Drain()
{
    m_lineTimer.stop();
    if (m_phase != Phase::Open) {
        QMetaObject::invokeMethod(this, [this] {
            emit OnDrained(false, QStringLiteral("A conexão com %1 não está aberta").arg(where()));
        }, Qt::QueuedConnection);
        return;
    }
    m_tcp.Drain();
}

void GatewaySocket::tcpDrained(bool ok, const QString& reason)
{
    const qint64 left = m_line.msUntilFree(WireClock::Clock::now());
    if (!ok || left == 0) {
        emit OnDrained(ok, reason);
        return;
    }
    // The gateway holds what its line has not carried yet.
    m_lineTimer.start(int(left));
}

bool GatewaySocket::SendBuf(const QByteArray& bytes)
{
    if (m_phase != Phase::Open)
        return false;
    if (!m_tcp.SendBuf(m_channel ? TelnetChannel::escape(bytes) : bytes))
        return false;
    m_line.carry(bytes.size(), WireClock::Clock::now());
    return true;
}

QByteArray GatewaySocket::ReceiveBuf()
{
    if (m_phase == Phase::Open)
        take();
    if (m_channel && m_channel->stage() == TelnetChannel::Stage::Failed)
        failOpenLink(m_channel->failure());
    return std::exchange(m_data, QByteArray());
}
