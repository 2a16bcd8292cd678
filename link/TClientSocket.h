#pragma once
// The TCP client of the network link: one connection to a serial-to-network
// gateway, non-blocking, every signal on the owning (UI) thread.
//
// - Open() starts the connect (looking a host name up) and returns at once;
//   OnConnect or OnError follows. A connect that gets no answer gives up
//   after ConnectTimeout() ms with OnError, as a Windows stack does after
//   about 20 s, so that no window waits for minutes.
// - Any failure while connecting leaves the client closed and ready for the
//   next Open().
// - OnDisconnect comes once per connection: when the peer closes it, when it
//   fails, or from Close() before Close() returns.
// - A connection the peer resets (a gateway dropping it), or one a send
//   fails on, reports OnError once before OnDisconnect; a clean close by the
//   peer reports none. Qt reports both as the remote host closing, so the
//   connection's own TCP state tells them apart.
// - Drain() waits until everything sent has left: Qt's buffer handed to the
//   network stack, and the stack's send queue acknowledged by the peer.
//   Bounded by the same ConnectTimeout() as connecting.

#include "link/DrainWait.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

class TClientSocket : public QObject {
    Q_OBJECT
public:
    explicit TClientSocket(QObject* parent = nullptr);
    ~TClientSocket() override;   // drops a connection without signals

    QString Host() const { return m_host; }
    void setHost(const QString& host) { m_host = host; }
    int Port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    int ConnectTimeout() const { return m_connectTimer.interval(); }
    void setConnectTimeout(int ms) { m_connectTimer.setInterval(ms); }

    void Open();        // nothing while connecting or connected
    bool Connected() const { return m_connected; }
    bool Active() const { return m_connecting || m_connected; }
    // Closes at once. With nothing left in Qt's buffer (after a drain) the
    // close is graceful: the stack still delivers what it holds, then the
    // FIN. Bytes still in Qt's buffer are given to the stack as far as it
    // takes them without waiting; the rest is dropped.
    void Close();

    // OnDrained(true) follows, from the event loop, once every byte sent is
    // out of Qt's buffer and acknowledged by the peer; OnDrained(false, why)
    // when that takes longer than ConnectTimeout() ms or no connection is
    // up. A connection that goes down meanwhile ends the wait with
    // OnDisconnect alone.
    void Drain();

    // The bytes go to the network stack in one request; false, and nothing
    // sent, while no connection is up.
    bool SendBuf(const QByteArray& bytes);
    QByteArray ReceiveBuf();   // every byte that has arrived
    // Why the last connect failed (SocketTimeoutError for the give-up);
    // lets a program without a window say what to do about it.
    QAbstractSocket::SocketError LastError() const { return m_lastError; }

signals:
    void OnConnect();
    void OnDisconnect();
    void OnRead();
    void OnError(const QString& message);
    void OnDrained(bool ok, const QString& reason);

private:
    void socketConnected();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError error);
    void connectTimedOut();
    void failConnect(const QString& message, QAbstractSocket::SocketError error);
    void dropConnection();
    bool endedByFault() const;
    void reportFault();
    void releaseWatch();
    bool everythingSent();

    QTcpSocket m_socket;
    QTimer m_connectTimer;
    QString m_host;
    int m_port = 0;
    quint64 m_attempt = 0;   // a late report of an earlier attempt is stale
    bool m_connecting = false;
    bool m_connected = false;
    QAbstractSocket::SocketError m_lastError = QAbstractSocket::UnknownSocketError;
    // A second descriptor of the connected socket: it outlives Qt's own, which
    // Qt closes before it reports the end, so the end's kind can still be read.
    qintptr m_watch = -1;   // SocketWatch::None
    bool m_faultReported = false;   // this connection's fault has been reported
    DrainWait m_drain;
};
