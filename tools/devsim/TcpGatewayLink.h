#pragma once
// A serial-to-network gateway: listens, serves one client at a time; the
// next client waits in the listen queue until the current one has gone.

#include "tools/devsim/DeviceLink.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class TcpGatewayLink : public DeviceLink {
    Q_OBJECT
public:
    TcpGatewayLink(const QHostAddress& host, quint16 port, QObject* parent = nullptr);

    bool open(QString* error) override;
    QString address() const override;

protected:
    void write(const QByteArray& bytes) override;

private:
    void serveNext();
    void clientGone();

    QHostAddress m_host;
    quint16 m_port;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
};
