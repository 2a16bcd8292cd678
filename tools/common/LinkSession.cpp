#include "tools/common/LinkSession.h"

#include "tools/common/LinkMessages.h"
#include "tools/common/ToolConsole.h"
#include "tools/common/ToolMessages.h"
#include "link/SerialOpenFailure.h"
#include "protocol/Errors.h"

#include <QRegularExpression>
#include <QTimer>

namespace {

const QString AbortLine = QStringLiteral("(Erro ao transmitir os dados)");

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 2) + QStringLiteral(" s");
}

// "7 blocks, 3584 bytes acknowledged in 0.42 s (8533 bytes/s)".
QString amount(int blocks, const TransferRecord& r, const QString& how = {})
{
    const qint64 ms = r.elapsedMs();
    const qint64 bytes = qint64(blocks) * r.blockSize();
    const qint64 rate = ms > 0 ? qRound64(double(bytes) * 1000.0 / double(ms)) : 0;
    return ToolMessages::counted(blocks, "block", "blocks") + QStringLiteral(", ") + QString::number(bytes)
           + QStringLiteral(" bytes") + how + QStringLiteral(" in ") + seconds(ms) + QStringLiteral(" (")
           + QString::number(rate) + QStringLiteral(" bytes/s)");
}

// A chunk no device sends: printable text, as a service greets its client
// ("SSH-2.0-OpenSSH_9.2\r\n", "HTTP/1.1 400 Bad Request"). A device answers
// with a control byte (ACK, NAK) or a frame that starts with SOH.
bool isText(const QByteArray& bytes)
{
    if (bytes.size() < 4)
        return false;
    int letters = 0;
    for (const char c : bytes) {
        const auto b = uchar(c);
        if (b == '\r' || b == '\n' || b == '\t')
            continue;
        if (b < 0x20 || b > 0x7E)
            return false;
        if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z')
            ++letters;
    }
    return letters >= 2;
}

// Its first line, as much as a message can hold.
QString excerpt(const QByteArray& text)
{
    QString line = QString::fromLatin1(text).section(QRegularExpression(QStringLiteral("[\r\n]")), 0, 0,
                                                     QString::SectionSkipEmpty).trimmed();
    if (line.size() > 60)
        line = line.left(59) + QChar(0x2026);
    return line;
}

} // namespace

LinkSession::LinkSession(const LinkDescription& link, const TransferSettings& settings, int blockCount, int blockSize,
                         Log log, QObject* parent)
    : QObject(parent),
      m_link(link),
      m_settings(settings),
      m_logTo(std::move(log)),
      m_record(blockCount, blockSize, settings.waitAnswer),
      m_log([this](const QString& line) {
          if (m_logTo.writeLine)
              m_logTo.writeLine(line);
      }),
      m_line(m_port, m_socket, [this] { return m_link.rtsMs; }),
      m_engine(*this, m_line)
{
    qRegisterMetaType<LinkSession::Verdict>();
    m_line.useSerial(serial());
    // A connection that went down takes no frame; the engine ends the
    // transfer rather than wait for answers to frames that never left.
    m_line.setClosedText(QStringLiteral("no connection to %1:%2").arg(m_link.host).arg(m_link.port));
    m_record.watch(m_engine);
    // After the engine's: it has seen the close first.
    connect(&m_line, &Link::closed, this, &LinkSession::linkGone);
    connect(&m_line, &Link::error, this, &LinkSession::linkError);
    connect(&m_line, &Link::bytesRead, this, &LinkSession::bytesRead);
    if (m_logTo.dumps)
        connect(&m_line, &Link::frameWritten, this, [this](const QByteArray& b) { dump(QStringLiteral(">"), b); });
    connect(&m_engine, &TransferEngine::frameEvent, this, &LinkSession::frameEvent);
    connect(&m_engine, &TransferEngine::stopped, this, [this] { m_stopped = true; });
    connect(&m_engine, &TransferEngine::stateChanged, this, &LinkSession::engineStateChanged);
    connect(&m_record, &TransferRecord::progressed, this, &LinkSession::progressed);
}

LinkSession::~LinkSession()
{
    // Nothing the link says while it closes is part of this session.
    silence();
}

void LinkSession::silence()
{
    m_silent = true;
    m_line.disconnect(this);
    m_engine.disconnect(this);
    m_engine.disconnect(&m_record);
}

bool LinkSession::send(const QVector<QByteArray>& blocks)
{
    if (!m_engine.setBlocks(blocks))
        return false;
    m_record.start();
    m_stopped = false;
    m_finishOnClose = false;
    m_engine.BtnEnviarClick();
    return true;
}

bool LinkSession::ended() const
{
    const TransferEngine::State state = m_engine.state();
    return state == TransferEngine::State::Finished || state == TransferEngine::State::Aborted;
}

LinkSession::Verdict LinkSession::stop(const QString& by)
{
    silence();
    m_record.stop();
    m_log.finish();
    const Verdict v = verdict(TransferReport::Result::Interrupted, by);
    m_line.close();
    return v;
}

void LinkSession::prepareLink()
{
    if (serial()) {
        m_port.setPortName(m_link.portName);
        m_port.setBaudrate(m_link.baudrate);
        return;
    }
    m_socket.setHost(m_link.host);
    m_socket.setPort(m_link.port);
    m_socket.setProtocol(m_link.gateway);
    m_socket.setBaudrate(m_link.gatewayBaud);
    if (m_link.connectTimeoutMs > 0)
        m_socket.setConnectTimeout(m_link.connectTimeoutMs);
}

// Serial: the reason and what to do, in English.
void LinkSession::linkNotOpened(const std::exception& error)
{
    if (const auto* e = dynamic_cast<const ESerialOpenError*>(&error))
        m_openError = e->failure().describe();
    else if (const auto* e = dynamic_cast<const VelumetError*>(&error))
        m_openError = QStringLiteral("cannot open ") + linkName(m_link) + QStringLiteral(": ") + e->text();
}

void LinkSession::engineStateChanged(TransferEngine::State state)
{
    switch (state) {
    case TransferEngine::State::Finished:
        // Success once the link has closed.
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

void LinkSession::linkGone()
{
    if (std::exchange(m_finishOnClose, false))
        reportFinished(true);
}

// From the event loop, never from inside the engine.
void LinkSession::reportFinished(bool ok)
{
    QTimer::singleShot(0, this, [this, ok] { transferEnded(ok); });
}

QString LinkSession::linkName(const LinkDescription& link)
{
    if (link.kind == LinkDescription::Kind::Serial)
        return QStringLiteral("serial port ") + ToolMessages::serialPath(link.portName);
    return ToolOptions::TcpAddress{link.host, quint16(link.port), link.gateway}.toString();
}

void LinkSession::logAdd(const QString& line)
{
    // The engine's line for each byte of a text it took for answers.
    if (m_silent || (m_inTextChunk && !m_stopped))
        return;
    m_log.add(m_logTo.stampLines ? ToolConsole::stamped(line) : line);
}

void LinkSession::logAppend(const QString& suffix)
{
    if (m_silent || (m_inTextChunk && !m_stopped))
        return;
    m_log.append(suffix);
}

void LinkSession::dump(const QString& direction, const QByteArray& bytes)
{
    for (const QString& line : ToolConsole::trafficDump(direction, bytes))
        m_log.note(line);
}

void LinkSession::bytesRead(const QByteArray& bytes)
{
    if (m_logTo.dumps)
        dump(QStringLiteral("<"), bytes);
    if (!isText(bytes))
        return;
    // One line for the text, not one for each of its bytes; the engine takes
    // the chunk in before it returns to the event loop.
    if (m_textAnswer.isEmpty()) {
        m_textAnswer = excerpt(bytes);
        const QString line = ToolMessages::textAnswer(m_textAnswer, m_link.kind == LinkDescription::Kind::Tcp);
        m_log.note(m_logTo.stampLines ? ToolConsole::stamped(line) : line);
    }
    m_inTextChunk = true;
    QTimer::singleShot(0, this, [this] { m_inTextChunk = false; });
}

void LinkSession::frameEvent(TransferEngine::FrameEvent event, int)
{
    // What became of the frame in hand: the cause, should the transfer end on it.
    m_lastAnswer = event;
    if (event == TransferEngine::FrameEvent::Accepted || event == TransferEngine::FrameEvent::Refused)
        m_heardAnswer = true;
    if (event == TransferEngine::FrameEvent::Written)
        emit frameLeaving();
}

// The window shows these in a box and goes on; so does the transfer.
void LinkSession::linkError(const QString& detail)
{
    const QString what = detail.isEmpty() ? (serial() ? QStringLiteral("Erro ao abrir a porta serial")
                                                      : QStringLiteral("Host não está acessível"))
                                          : detail;
    m_linkError = what;
    emit remark(QStringLiteral("link error on ") + linkName(m_link) + QStringLiteral(": ") + what);
}

void LinkSession::transferEnded(bool ok)
{
    m_record.stop();
    m_log.finish();
    TransferReport::Result result = TransferReport::Result::Success;
    if (!ok)
        result = m_engine.state() == TransferEngine::State::Aborted ? TransferReport::Result::Aborted
                                                                            : TransferReport::Result::LinkFailed;
    emit finished(verdict(result));
}

QString LinkSession::doneSoFar() const
{
    if (m_record.answersAwaited())
        return amount(m_record.blocksAcknowledged(), m_record, QStringLiteral(" acknowledged"));
    return amount(m_record.blocksSent(), m_record, QStringLiteral(" sent (not confirmed)"));
}

QString LinkSession::openFailure() const
{
    if (m_link.kind == LinkDescription::Kind::Serial)
        return m_openError.isEmpty() ? QStringLiteral("cannot open ") + linkName(m_link) : m_openError;
    // Connected, but the gateway's port cannot be used as asked: the reason names the port.
    if (m_socket.Refused())
        return m_openError;
    return ToolMessages::connectFailed(ToolOptions::TcpAddress{m_link.host, quint16(m_link.port)},
                                       m_socket.LastError(), m_openError, m_socket.ConnectTimeout());
}

// Why the transfer aborted, in the engine's terms (TransferEngine::abortReason),
// and from the frame events before it when the engine names no reason:
// "no answer from the device", "the link closed (...)".
QString LinkSession::abortCause() const
{
    using Reason = TransferEngine::AbortReason;
    const TransferEngine& engine = m_engine;
    QString cause;
    switch (engine.abortReason()) {
    case Reason::Silence:
        return QStringLiteral("no answer from the device");
    case Reason::Refusal:
        return QStringLiteral("the device refused the frame");
    case Reason::LinkClosed:
        // A gateway that cannot reach its serial port accepts the connection
        // and closes it again, at most with a line of text (see m_textAnswer).
        if (m_link.kind == LinkDescription::Kind::Tcp && m_record.currentFrame() == 0 && !m_heardAnswer
            && m_textAnswer.isEmpty())
            return QStringLiteral("the gateway closed the connection right after accepting it");
        cause = QStringLiteral("the link closed");
        break;
    case Reason::OutOfStep:
        return QStringLiteral("the line carried %1 that came as no answer to a frame awaiting one (answers late or "
                              "twice, another program or device on this bus, or a gateway port that is not raw "
                              "TCP), so the answers may be other frames' and confirm nothing; if the device "
                              "answers late, raise the time-out")
            .arg(ToolMessages::counted(engine.strayBytes(), "byte", "bytes"));
    case Reason::Noise:
        return QStringLiteral("the line carried %1 bytes in a row that are neither ACK nor NAK (noise, a gateway's "
                              "text or telnet negotiation), not a device's answers")
            .arg(TransferEngine::NoiseRunLimit);
    case Reason::WriteFailed:
        cause = QStringLiteral("the link took no more frames");
        break;
    case Reason::LineNotDrained:
        cause = QStringLiteral("the link did not carry the last bytes in time");
        break;
    case Reason::None:
        if (m_lastAnswer == TransferEngine::FrameEvent::TimedOut)
            return QStringLiteral("no answer from the device");
        if (m_lastAnswer == TransferEngine::FrameEvent::Refused)
            return QStringLiteral("the device refused the frame");
        return {};
    }
    if (!engine.abortDetail().isEmpty())
        cause += QStringLiteral(" (") + engine.abortDetail() + u')';
    return cause;
}

// "no answer from the device at block 3 of 7 (Erro ao transmitir os dados);
// the device holds an incomplete image"; `withAmount`, for a closing line:
// "transfer aborted at block 3 of 7 (Erro ao transmitir os dados): 2 blocks,
// 1024 bytes acknowledged in 3.10 s (330 bytes/s); no answer from the device;
// the device holds an incomplete image".
QString LinkSession::abortReason(bool withAmount) const
{
    const QString cause = abortCause();
    QString reason;
    if (withAmount) {
        reason = QStringLiteral("transfer aborted ") + m_record.stoppedAt() + u' ' + AbortLine + QStringLiteral(": ")
                 + doneSoFar();
        if (!cause.isEmpty())
            reason += QStringLiteral("; ") + cause;
    } else {
        reason = (cause.isEmpty() ? QStringLiteral("transfer aborted") : cause) + u' ' + m_record.stoppedAt() + u' '
                 + AbortLine;
        if (!m_linkError.isEmpty())
            reason += QStringLiteral(", link error: ") + m_linkError;
    }
    reason += QStringLiteral("; ")
              + (m_engine.abortReason() == TransferEngine::AbortReason::OutOfStep
                     ? QStringLiteral("the device may hold an incomplete image")
                     : m_record.deviceState());
    if (!m_textAnswer.isEmpty())
        reason += QStringLiteral("; ") + ToolMessages::textAnswer(m_textAnswer, m_link.kind == LinkDescription::Kind::Tcp);
    return reason;
}

// A device may answer paced frames too: one answer per frame written is
// what it would send.
qint64 LinkSession::pacedAnswerBytes() const
{
    const qint64 answer = answerBytes(m_settings.protocol.value_or(FrameFormat::Crc16));
    qint64 frames = 0;
    for (const TransferRecord::Frame& f : m_record.frames())
        frames += f.attempts;
    return frames * answer;
}

LinkSession::Verdict LinkSession::verdict(TransferReport::Result result, const QString& by) const
{
    Verdict v;
    v.result = result;
    switch (result) {
    case TransferReport::Result::Success:
        v.confirmed = m_record.confirms(true);
        v.reason = v.confirmed ? QStringLiteral("every block acknowledged by the device")
                               : QStringLiteral("sent paced, not confirmed by the device");
        if (const qint64 heard = m_engine.bytesHeardWhilePaced(); heard > pacedAnswerBytes())
            v.reason += QStringLiteral("; the line carried %1, more than a device's answers to the frames sent")
                            .arg(ToolMessages::counted(heard, "byte", "bytes"));
        v.summary = amount(m_record.blockCount(), m_record) + QStringLiteral(": ") + v.reason;
        break;
    case TransferReport::Result::Aborted:
        v.reason = abortReason(false);
        v.summary = abortReason(true);
        break;
    case TransferReport::Result::Interrupted: {
        const QString interrupted = by.isEmpty() ? QStringLiteral("interrupted") : QStringLiteral("interrupted by ") + by;
        v.reason = m_engine.state() == TransferEngine::State::Opening
                       ? interrupted + QStringLiteral(" while opening the link; nothing was sent")
                       : interrupted + u' ' + m_record.stoppedAt() + QStringLiteral(": ") + doneSoFar()
                             + QStringLiteral("; ") + m_record.deviceState();
        v.summary = v.reason;
        break;
    }
    case TransferReport::Result::LinkFailed:
    case TransferReport::Result::RefusedImage:
        v.reason = openFailure();
        v.summary = v.reason;
        break;
    }
    return v;
}
