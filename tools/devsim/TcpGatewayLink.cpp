#include "tools/devsim/TcpGatewayLink.h"

#include "tools/common/LinkMessages.h"

TcpGatewayLink::TcpGatewayLink(const QHostAddress& host, quint16 port, ToolOptions::TcpAddress given,
                               QObject* parent)
    : DeviceLink(parent), m_host(host), m_port(port), m_given(std::move(given))
{
    connect(&m_server, &QTcpServer::newConnection, this, &TcpGatewayLink::serveNext);
}

// The server deletes a connected client's socket as it goes, and the socket
// then reports its disconnection: by then this link is half gone, and so are
// the program's objects its signals reach. Nothing here may hear it.
TcpGatewayLink::~TcpGatewayLink()
{
    if (m_client)
        m_client->disconnect(this);
}

bool TcpGatewayLink::open(QString* error)
{
    if (m_server.listen(m_host, m_port))
        return true;
    *error = ToolMessages::listenFailed(m_given, m_server.serverError(), m_server.errorString());
    return false;
}

QString TcpGatewayLink::address() const
{
    const QHostAddress a = m_server.serverAddress();
    const QString host = a.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(a.toString())
                             : a.toString();
    return host + u':' + QString::number(m_server.serverPort());
}

void TcpGatewayLink::write(const QByteArray& bytes)
{
    if (m_client && m_client->state() == QAbstractSocket::ConnectedState)
        m_client->write(bytes);
}

void TcpGatewayLink::serveNext()
{
    if (m_client || !m_server.hasPendingConnections())
        return;
    QTcpSocket* s = m_server.nextPendingConnection();
    m_client = s;
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(s, &QTcpSocket::readyRead, this, [this, s] { emit received(s->readAll()); });
    connect(s, &QTcpSocket::disconnected, this, &TcpGatewayLink::clientGone);
    announceSender(s->peerAddress().toString() + u':' + QString::number(s->peerPort()));
    // Bytes may have come with the connection, and the peer may already have left.
    if (s->bytesAvailable() > 0)
        emit received(s->readAll());
    if (s->state() != QAbstractSocket::ConnectedState)
        clientGone();
}

void TcpGatewayLink::clientGone()
{
    QTcpSocket* s = m_client;
    if (!s)
        return;
    m_client = nullptr;
    if (s->bytesAvailable() > 0)
        emit received(s->readAll());
    s->disconnect(this);
    s->deleteLater();
    announceGone();
    serveNext();
}
