/*
 * Presents a serial port and a TCP client as one link: calls branch on m_serial, and component
 * events come back as the link's own signals. Both components stay connected for the link's whole
 * life, so the handlers that emit link signals test m_serial when the event arrives and drop those
 * of the component not in use. Serial frames and drains pass through the RTS envelope, while TCP
 * calls go through the function table that attachSocket fills.
 */
#include "transfer/Link.h"

#include "link/GatewaySocket.h"
#include "link/TClientSocket.h"
#include "link/TComPort.h"
#include "protocol/Errors.h"

#include <utility>

Link::Link(TComPort& port, TClientSocket& socket, std::function<int()> rtsMs, QObject* parent)
    : QObject(parent), m_port(&port), m_rtsMs(std::move(rtsMs)), m_rts(std::make_unique<RtsEnvelope>(port, m_rtsMs))
{
    connectPort();
    attachSocket(socket);
}

Link::Link(TComPort& port, GatewaySocket& socket, std::function<int()> rtsMs, QObject* parent)
    : QObject(parent), m_port(&port), m_rtsMs(std::move(rtsMs)), m_rts(std::make_unique<RtsEnvelope>(port, m_rtsMs))
{
    connectPort();
    attachSocket(socket);
}

// Leaves m_port, m_rts and the socket table empty, so the base versions of open(), write() and the
// like must not be reached from such an object.
Link::Link(QObject* parent) : QObject(parent) {}

Link::~Link()
{
    tmrCloseComPort.setEnabled(false);
}

void Link::connectPort()
{
    connect(m_port, &TComPort::OnReceive, this, [this] { if (m_serial) emit received(); });
    connect(m_port, &TComPort::OnTxEmpty, m_rts.get(), &RtsEnvelope::txEmpty);
    connect(m_port, &TComPort::OnDeactivate, this, [this] { if (m_serial) emit closed(); });
    connect(m_port, &TComPort::OnError, this, [this](int errors) {
        if (m_serial)
            emit error(QStringLiteral("line errors 0x%1").arg(errors, 4, 16, QLatin1Char('0')));
    });
    connect(m_rts.get(), &RtsEnvelope::drained, this, [this](bool ok, const QString& reason) {
        if (m_serial)
            emit drained(ok, reason);
    });
    connect(&tmrCloseComPort, &ToolkitTimer::OnTimer, this, &Link::tmrCloseComPortTimer);
}

template <class S>
void Link::attachSocket(S& socket)
{
    // The lambdas hold the socket by reference, so it must outlive every call made through this
    // table.
    m_socket = Socket{
        [&socket] { socket.Open(); },
        [&socket] { return socket.Active(); },
        [&socket](const QByteArray& bytes) { return socket.SendBuf(bytes); },
        [&socket] { return socket.ReceiveBuf(); },
        [&socket] { socket.Drain(); },
        [&socket] { socket.Close(); },
    };
    connect(&socket, &S::OnConnect, this, [this] {
        if (m_serial)
            return;
        // Cleared before opened() goes out, so an error raised from a slot of that signal already
        // counts as one on an open link.
        m_connecting = false;
        emit opened();
    });
    connect(&socket, &S::OnRead, this, [this] { if (!m_serial) emit received(); });
    connect(&socket, &S::OnDisconnect, this, [this] { if (!m_serial) emit closed(); });
    connect(&socket, &S::OnError, this, [this](const QString& message) {
        if (m_serial)
            return;
        // Reads and clears the flag in one step: the first error while connecting gives
        // connectFailed(), a second one gives error().
        if (std::exchange(m_connecting, false))
            emit connectFailed(message);
        else
            emit error(message);
    });
    connect(&socket, &S::OnDrained, this, [this](bool ok, const QString& reason) {
        if (!m_serial)
            emit drained(ok, reason);
    });
}

bool Link::active() const
{
    return m_serial ? m_port->Active() : m_socket.active();
}

void Link::open()
{
    if (!m_serial) {
        // Set before the call, so that a failure reported from inside it still counts as a failed
        // connect.
        m_connecting = true;
        m_socket.open();
        return;
    }
    m_port->Open();
    emit opened();
}

void Link::write(const QByteArray& frame)
{
    if (m_serial)
        m_rts->write(frame);
    else if (!m_socket.send(frame))
        throw ELinkError(m_closedText);
    // Not reached when the TCP client refuses the frame, so listeners don't see that frame as
    // written.
    emit frameWritten(frame);
}

QByteArray Link::readAll()
{
    const QByteArray bytes = m_serial ? m_port->ReadAll() : m_socket.receive();
    if (!bytes.isEmpty())
        emit bytesRead(bytes);
    return bytes;
}

void Link::drain()
{
    if (m_serial)
        m_rts->drain();
    else
        m_socket.drain();
}

void Link::closeAfterSuccess()
{
    // The port stays active until the timer fires, which is why LinkHost waits for closed() before
    // it reports success.
    if (m_serial)
        tmrCloseComPort.setEnabled(true);
    else
        m_socket.close();
}

void Link::close()
{
    if (m_serial) {
        // Cancels a pending delayed close, which could otherwise shut a port opened again within
        // the 50 ms.
        tmrCloseComPort.setEnabled(false);
        m_port->Close();
    } else {
        m_connecting = false;
        m_socket.close();
    }
}

void Link::tmrCloseComPortTimer()
{
    tmrCloseComPort.setEnabled(false);
    m_port->Close();
}

std::optional<PacedLine::Misfit> Link::lineMisfit(const TransferSettings& settings,
                                                  const QVector<QByteArray>& blocks) const
{
    // Without a port m_rtsMs is empty too, and calling it would throw.
    if (!m_port)
        return std::nullopt;
    return PacedLine::check(m_serial, m_port->Baudrate(), m_rtsMs(), settings, blocks);
}

std::optional<PacedLine::Misfit> Link::lineMisfit(const LinkDescription& link, const TransferSettings& settings,
                                                  const QVector<QByteArray>& blocks)
{
    return PacedLine::check(link, settings, blocks);
}
