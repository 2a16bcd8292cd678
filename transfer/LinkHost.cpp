#include "transfer/LinkHost.h"

#include "link/SerialOpenFailure.h"
#include "protocol/Errors.h"

#include <QTimer>

LinkHost::LinkHost(const LinkDescription& link, const TransferSettings& settings, QObject* parent)
    : QObject(parent),
      m_link(link),
      m_settings(settings),
      m_envelope(m_port, [this] { return m_link.rtsMs; }),
      m_engine(*this)
{
    connect(&m_port, &TComPort::OnReceive, this, [this] { m_engine.dataAvailable(); });
    connect(&m_port, &TComPort::OnTxEmpty, &m_envelope, &RtsEnvelope::txEmpty);
    connect(&m_envelope, &RtsEnvelope::drained, this,
            [this](bool ok, const QString& reason) { m_engine.linkDrained(ok, reason); });
    connect(&m_port, &TComPort::OnDeactivate, this, &LinkHost::linkGone);
    connect(&m_port, &TComPort::OnError, this, [this](int errors) {
        emit linkError(QStringLiteral("Erro ao abrir a porta serial"),
                       QStringLiteral("line errors 0x%1").arg(errors, 4, 16, QLatin1Char('0')));
    });

    connect(&m_socket, &GatewaySocket::OnConnect, this, [this] { m_engine.openFinished(true); });
    connect(&m_socket, &GatewaySocket::OnRead, this, [this] { m_engine.dataAvailable(); });
    connect(&m_socket, &GatewaySocket::OnDisconnect, this, &LinkHost::linkGone);
    connect(&m_socket, &GatewaySocket::OnDrained, this,
            [this](bool ok, const QString& reason) { m_engine.linkDrained(ok, reason); });
    connect(&m_socket, &GatewaySocket::OnError, this, [this](const QString& message) {
        emit linkError(QStringLiteral("Host não está acessível"), message);
        // Ends an opening; an error on a live connection leaves the transfer
        // to its time-outs or to the disconnect that follows.
        if (!m_socket.Active())
            m_engine.openFinished(false);
    });

    connect(&m_tmrCloseComPort, &ToolkitTimer::OnTimer, this, [this] {
        m_tmrCloseComPort.setEnabled(false);
        m_port.Close();
    });
    connect(&m_engine, &TransferEngine::stateChanged, this, &LinkHost::engineStateChanged);
}

LinkHost::~LinkHost()
{
    // The components close without signals, but nothing of theirs may reach
    // the engine while the members go.
    m_port.disconnect(this);
    m_socket.disconnect(this);
    m_tmrCloseComPort.setEnabled(false);
}

bool LinkHost::send(const QVector<QByteArray>& blocks)
{
    if (!m_engine.setBlocks(blocks))
        return false;
    m_engine.BtnEnviarClick();
    return true;
}

bool LinkHost::linkActive() const
{
    return serial() ? m_port.Active() : m_socket.Active();
}

void LinkHost::beginOpen()
{
    m_finishOnClose = false;
    if (serial())
        openSerial();
    else
        openTcp();
}

void LinkHost::openSerial()
{
    try {
        m_port.setPortName(m_link.portName);
        m_port.setBaudrate(m_link.baudrate);
        m_port.Open();
    } catch (const ESerialOpenError& e) {
        // The window's words and, for the programs that print in English, the same reason and hint.
        emit linkError(e.text(), e.failure().describe());
        m_engine.openFinished(false);
        return;
    } catch (const VelumetError& e) {
        emit linkError(e.text(), m_link.portName);
        m_engine.openFinished(false);
        return;
    }
    m_engine.openFinished(true);
}

void LinkHost::openTcp()
{
    if (m_socket.Connected()) {
        m_engine.openFinished(true);
        return;
    }
    m_socket.setHost(m_link.host);
    m_socket.setPort(m_link.port);
    m_socket.setProtocol(m_link.gateway);
    m_socket.setBaudrate(m_link.gatewayBaud);
    if (m_link.connectTimeoutMs > 0)
        m_socket.setConnectTimeout(m_link.connectTimeoutMs);
    m_socket.Open(); // OnConnect or OnError follows
}

void LinkHost::writeFrame(const QByteArray& frame)
{
    if (serial()) {
        m_envelope.write(frame);
        emit frameWritten(frame);
        return;
    }
    // A connection that went down takes no frame; the engine ends the
    // transfer rather than wait for answers to frames that never left.
    if (!m_socket.SendBuf(frame))
        throw ELinkError(QStringLiteral("no connection to %1:%2").arg(m_link.host).arg(m_link.port));
    emit frameWritten(frame);
}

QByteArray LinkHost::readAll()
{
    const QByteArray bytes = serial() ? m_port.ReadAll() : m_socket.ReceiveBuf();
    if (!bytes.isEmpty())
        emit bytesRead(bytes);
    return bytes;
}

void LinkHost::drainLink()
{
    if (serial())
        m_envelope.drain();
    else
        m_socket.Drain();
}

void LinkHost::closeAfterSuccess()
{
    // Everything has left: the serial port stays open a moment as it always
    // has; the TCP connection closes gracefully.
    if (serial())
        m_tmrCloseComPort.setEnabled(true);
    else
        m_socket.Close();
}

void LinkHost::closeNow()
{
    if (serial()) {
        m_tmrCloseComPort.setEnabled(false);
        m_port.Close();
    } else {
        m_socket.Close();
    }
}

void LinkHost::linkGone()
{
    m_engine.linkClosed();
    if (m_finishOnClose) {
        m_finishOnClose = false;
        reportFinished(true);
    }
}

void LinkHost::engineStateChanged(TransferEngine::State state)
{
    switch (state) {
    case TransferEngine::State::Finished:
        if (linkActive())
            m_finishOnClose = true;
        else
            reportFinished(true);
        break;
    case TransferEngine::State::Aborted:
    case TransferEngine::State::Idle: // the link could not be opened
        reportFinished(false);
        break;
    default:
        break;
    }
}

void LinkHost::reportFinished(bool ok)
{
    QTimer::singleShot(0, this, [this, ok] { emit finished(ok); });
}

// Compiled with this file rather than with the folder's other meta-object code,
// so that a program linking the engine alone does not pull in the links.
#include "moc_LinkHost.cpp"
