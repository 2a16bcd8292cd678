#pragma once
// A serial-to-network gateway: listens, serves one client at a time; the
// next client waits in the listen queue until the current one has gone.

#include "tools/common/ToolOptions.h"
#include "tools/devsim/DeviceLink.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class TcpGatewayLink : public DeviceLink {
    Q_OBJECT
public:
    // `given` is the address as the user wrote it, for messages.
    TcpGatewayLink(const QHostAddress& host, quint16 port, ToolOptions::TcpAddress given,
                   QObject* parent = nullptr);
    ~TcpGatewayLink() override;

    bool open(QString* error) override;
    QString address() const override;

protected:
    void write(const QByteArray& bytes) override;

private:
    void serveNext();
    void clientGone();

    QHostAddress m_host;
    quint16 m_port;
    ToolOptions::TcpAddress m_given;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
};
