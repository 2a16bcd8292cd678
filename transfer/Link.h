#pragma once
// The link a transfer goes over: the serial port, each frame in its RTS
// envelope, or a TCP client (the window's own, or a gateway's socket speaking
// raw TCP, telnet or RFC 2217). It does not own the components: the front end
// does, and sets them up (port name, rate, host, port) before open(). Which
// one is in use is chosen with useSerial(). Every event of the component in
// use comes out as one of the link's signals.
//
//   Link link(ComPort, ClientSocket, [this] { return rtsTime(); });
//   connect(&link, &Link::received, ...);
//   link.useSerial(true);
//   link.open();

#include "link/RtsEnvelope.h"
#include "platform/ToolkitTimer.h"
#include "transfer/LinkDescription.h"
#include "transfer/PacedLine.h"
#include "transfer/TransferHost.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class GatewaySocket;
class TClientSocket;
class TComPort;

class Link : public QObject {
    Q_OBJECT
public:
    // `rtsMs`: the RTS lead and hold time, read at every frame.
    Link(TComPort& port, TClientSocket& socket, std::function<int()> rtsMs, QObject* parent = nullptr);
    Link(TComPort& port, GatewaySocket& socket, std::function<int()> rtsMs, QObject* parent = nullptr);
    ~Link() override;

    void useSerial(bool serial) { m_serial = serial; }
    bool serial() const { return m_serial; }
    // Open or opening.
    virtual bool active() const;

    // Serial: opens the port (throws what TComPort::Open throws), then
    // opened(). TCP: starts connecting; opened() or connectFailed() follows.
    virtual void open();
    // The words of the error a write to a TCP client that is not connected throws.
    void setClosedText(const QString& text) { m_closedText = text; }
    // Writes one frame; throws ELinkError when the link cannot take it.
    virtual void write(const QByteArray& frame);
    // Every byte received so far, possibly none.
    virtual QByteArray readAll();
    // Waits until everything written has left the program; drained() follows,
    // unless the link closes first (closed()).
    virtual void drain();
    // After success, once drained: the serial port closes 50 ms later
    // (tmrCloseComPort), the TCP client at once.
    virtual void closeAfterSuccess();
    // Closes at once; nothing on a closed link.
    virtual void close();

    // Whether paced frames, or awaited answers, fit the serial port in use at
    // its rate with the RTS time; nothing on TCP or without a port.
    std::optional<PacedLine::Misfit> lineMisfit(const TransferSettings& settings,
                                                const QVector<QByteArray>& blocks) const;
    // The same for the link a description names, before it is opened: a
    // serial line, or a gateway's line when its rate is stated.
    static std::optional<PacedLine::Misfit> lineMisfit(const LinkDescription& link, const TransferSettings& settings,
                                                       const QVector<QByteArray>& blocks);

    ToolkitTimer& closeTimer() { return tmrCloseComPort; }

signals:
    void opened();
    // A TCP connect failed, with the client's message.
    void connectFailed(const QString& message);
    void received();
    void drained(bool ok, const QString& reason);
    void closed();
    // On an open link: the serial port's line errors ("line errors 0x0008"),
    // or the TCP client's error message.
    void error(const QString& detail);
    void frameWritten(const QByteArray& frame);
    // Every chunk readAll() returned that was not empty.
    void bytesRead(const QByteArray& bytes);

protected:
    // For a stand-in without components (tests, fuzzing) that overrides
    // every operation above and emits the signals itself.
    explicit Link(QObject* parent = nullptr);

private:
    // The calls of the TCP client in use.
    struct Socket {
        std::function<void()> open;
        std::function<bool()> active;
        std::function<bool(const QByteArray&)> send;
        std::function<QByteArray()> receive;
        std::function<void()> drain;
        std::function<void()> close;
    };
    template <class S>
    void attachSocket(S& socket);
    void connectPort();
    void tmrCloseComPortTimer();

    TComPort* m_port = nullptr;
    Socket m_socket;
    std::function<int()> m_rtsMs;
    std::unique_ptr<RtsEnvelope> m_rts;
    ToolkitTimer tmrCloseComPort{50};
    bool m_serial = false;
    bool m_connecting = false;   // TCP: opened() or connectFailed() is still to come
    QString m_closedText;
};
