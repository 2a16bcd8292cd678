#include "link/TClientSocket.h"

#include "link/SocketWatch.h"

namespace {
constexpr int kDefaultConnectTimeoutMs = 20000;
constexpr int kDrainPollMs = 5;   // the peer's acknowledgements raise no event

} // namespace

TClientSocket::TClientSocket(QObject* parent)
    : QObject(parent), m_drain([this] { return everythingSent(); }, [this](int limitMs) {
          return QStringLiteral("A conexão com %1:%2 não entregou todos os dados em %3 ms")
              .arg(m_host, QString::number(m_port), QString::number(limitMs));
      }, kDrainPollMs)
{
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(kDefaultConnectTimeoutMs);
    connect(&m_connectTimer, &QTimer::timeout, this, &TClientSocket::connectTimedOut);
    connect(&m_socket, &QTcpSocket::connected, this, &TClientSocket::socketConnected);
    connect(&m_socket, &QTcpSocket::disconnected, this, &TClientSocket::socketDisconnected);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TClientSocket::socketError);
    connect(&m_socket, &QTcpSocket::readyRead, this, &TClientSocket::OnRead);
    connect(&m_socket, &QTcpSocket::bytesWritten, this, [this] { m_drain.check(); });
    connect(&m_drain, &DrainWait::drained, this, &TClientSocket::OnDrained);
}

TClientSocket::~TClientSocket()
{
    m_socket.disconnect(this);
    m_socket.abort();
    releaseWatch();
}

void TClientSocket::Open()
{
    if (Active())
        return;
    const quint64 attempt = ++m_attempt;
    if (m_port < 1 || m_port > 65535) {
        // Reported like a connect that failed, after Open() has returned.
        m_connecting = true;
        QMetaObject::invokeMethod(this, [this, attempt] {
            if (attempt == m_attempt && m_connecting)
                failConnect(QStringLiteral("Invalid port number %1").arg(m_port),
                            QAbstractSocket::UnknownSocketError);
        }, Qt::QueuedConnection);
        return;
    }
    // A failed attempt may have left the socket half torn down.
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
    m_connecting = true;
    m_connectTimer.start();
    m_socket.connectToHost(m_host, quint16(m_port));
}

void TClientSocket::Close()
{
    m_connectTimer.stop();
    m_connecting = false;
    if (m_socket.state() != QAbstractSocket::UnconnectedState) {
        m_socket.flush();
        // Graceful with an empty buffer: the stack delivers what it holds before the FIN.
        m_socket.disconnectFromHost();
        if (m_socket.state() != QAbstractSocket::UnconnectedState)
            m_socket.abort();
    }
    dropConnection();
}

void TClientSocket::Drain()
{
    if (!m_connected) {
        m_drain.fail(QStringLiteral("A conexão com %1:%2 não está aberta").arg(m_host, QString::number(m_port)));
        return;
    }
    m_drain.begin(ConnectTimeout());
}

bool TClientSocket::everythingSent()
{
    if (!m_connected)
        return false;
    m_socket.flush();
    return m_socket.bytesToWrite() == 0 && SocketWatch::unacknowledgedBytes(int(m_socket.socketDescriptor())) == 0;
}

bool TClientSocket::SendBuf(const QByteArray& bytes)
{
    if (!m_connected)
        return false;
    if (m_socket.write(bytes) != bytes.size())
        return false;
    m_socket.flush();
    return true;
}

QByteArray TClientSocket::ReceiveBuf()
{
    if (!m_socket.isOpen())
        return {};
    return m_socket.readAll();
}

void TClientSocket::socketConnected()
{
    m_connectTimer.stop();
    m_connecting = false;
    m_connected = true;
    m_faultReported = false;
    releaseWatch();
    m_watch = SocketWatch::watch(m_socket.socketDescriptor());
    emit OnConnect();
}

void TClientSocket::socketDisconnected()
{
    if (m_connected && endedByFault())
        reportFault();
    dropConnection();
}

// Reset by the peer, or given up by the stack after a failed send (see
// SocketWatch::endedByReset).
bool TClientSocket::endedByFault() const
{
    return SocketWatch::endedByReset(m_watch);
}

void TClientSocket::reportFault()
{
    if (m_faultReported)
        return;
    m_faultReported = true;
    emit OnError(SocketWatch::resetText());
}

void TClientSocket::socketError(QAbstractSocket::SocketError error)
{
    if (m_connecting) {
        failConnect(m_socket.errorString(), error);
        return;
    }
    if (!m_connected)
        return;
    // Qt says "remote host closed" for a clean close and for a reset alike;
    // only the reset is a fault. The disconnected signal reports the end.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        if (endedByFault())
            reportFault();
        return;
    }
    if (!m_faultReported) {
        m_faultReported = true;
        emit OnError(m_socket.errorString());
    }
    // A connection the stack has given up on is down even if the socket has
    // not said so yet.
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        dropConnection();
}

void TClientSocket::connectTimedOut()
{
    if (!m_connecting)
        return;
    m_socket.abort();
    failConnect(QStringLiteral("Connection timed out"), QAbstractSocket::SocketTimeoutError);
}

void TClientSocket::failConnect(const QString& message, QAbstractSocket::SocketError error)
{
    m_lastError = error;
    m_connectTimer.stop();
    m_connecting = false;
    emit OnError(message);
}

void TClientSocket::dropConnection()
{
    // The connection is over: this descriptor must not hold it open (the
    // peer gets our FIN only once every descriptor is closed).
    releaseWatch();
    m_drain.cancel();
    if (!m_connected)
        return;
    m_connected = false;
    emit OnDisconnect();
}

void TClientSocket::releaseWatch()
{
    SocketWatch::release(m_watch);
    m_watch = SocketWatch::None;
}
