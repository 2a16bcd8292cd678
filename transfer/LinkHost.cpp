#include "transfer/LinkHost.h"

#include "link/SerialOpenFailure.h"
#include "protocol/Errors.h"

#include <QTimer>

LinkHost::LinkHost(const LinkDescription& link, const TransferSettings& settings, QObject* parent)
    : QObject(parent),
      m_link(link),
      m_settings(settings),
      m_line(m_port, m_socket, [this] { return m_link.rtsMs; }),
      m_engine(*this, m_line)
{
    m_line.useSerial(serial());
    // A connection that went down takes no frame; the engine ends the
    // transfer rather than wait for answers to frames that never left.
    m_line.setClosedText(QStringLiteral("no connection to %1:%2").arg(m_link.host).arg(m_link.port));
    connect(&m_line, &Link::closed, this, &LinkHost::linkGone);
    connect(&m_line, &Link::opened, this, [this] {
        // The serial port's opening is ended by openSerial.
        if (!serial())
            m_engine.openFinished(true);
    });
    connect(&m_line, &Link::frameWritten, this, &LinkHost::frameWritten);
    connect(&m_line, &Link::bytesRead, this, &LinkHost::bytesRead);
    connect(&m_line, &Link::error, this, [this](const QString& detail) {
        if (serial()) {
            emit linkError(QStringLiteral("Erro ao abrir a porta serial"), detail);
            return;
        }
        emit linkError(QStringLiteral("Host não está acessível"), detail);
        // Ends an opening; an error on a live connection leaves the transfer
        // to its time-outs or to the disconnect that follows.
        if (!m_socket.Active())
            m_engine.openFinished(false);
    });
    connect(&m_engine, &TransferEngine::stateChanged, this, &LinkHost::engineStateChanged);
}

LinkHost::~LinkHost()
{
    // The components close without signals, but nothing of theirs may reach
    // the engine while the members go.
    m_line.disconnect(this);
}

bool LinkHost::send(const QVector<QByteArray>& blocks)
{
    if (!m_engine.setBlocks(blocks))
        return false;
    m_engine.BtnEnviarClick();
    return true;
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
        m_line.open();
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
    m_line.open(); // opened or error follows
}

// The engine has seen the close first (it took the link's signal before us).
void LinkHost::linkGone()
{
    if (m_finishOnClose) {
        m_finishOnClose = false;
        reportFinished(true);
    }
}

void LinkHost::engineStateChanged(TransferEngine::State state)
{
    switch (state) {
    case TransferEngine::State::Finished:
        if (m_line.active())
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
