#pragma once
// Gateways for the fleet's benchmarks: loopback TCP servers that take
// whatever arrives and answer nothing (paced transfers need no answer).

#include <QTcpServer>
#include <QTcpSocket>
#include <QVector>

class SinkGateways : public QObject {
public:
    QVector<quint16> listen(int count)
    {
        QVector<quint16> ports;
        for (int i = 0; i < count; ++i) {
            auto* server = new QTcpServer(this);
            server->listen(QHostAddress::LocalHost);
            connect(server, &QTcpServer::newConnection, this, [server] {
                while (QTcpSocket* peer = server->nextPendingConnection()) {
                    connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->readAll(); });
                    connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
                }
            });
            ports << server->serverPort();
        }
        return ports;
    }
};
