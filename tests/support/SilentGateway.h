#pragma once
// A gateway that never answers a connect, as one switched off or cut from
// its network: a listening port on 127.0.0.1 whose queue a connection of the
// test's own fills, so that the system drops every further request
// unanswered.

#include <QTcpServer>
#include <QTcpSocket>

namespace tools_test {

class SilentGateway {
public:
    bool start()
    {
        m_server.setListenBacklogSize(0);
        if (!m_server.listen(QHostAddress::LocalHost))
            return false;
        m_server.pauseAccepting();
        m_filler.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        return m_filler.waitForConnected(10000);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    QTcpSocket m_filler;
};

} // namespace tools_test
