#include "tools/fleet/LinkWorker.h"

#include "tools/common/LineLog.h"
#include "tools/common/ToolConsole.h"
#include "tools/common/ToolMessages.h"
#include "tools/common/TransferRecord.h"
#include "tools/common/TransferReport.h"

#include <QFileInfo>
#include <QTimer>

namespace {

// The engine's suffixes on an answer line or a silent frame.
const QString Refused = QStringLiteral(" - Falha na transmissão");
const QString Silence = QStringLiteral(" - Não houve reposta do painel");

// A serial port that vanished (an adapter pulled out) gets this long to come
// back before the next attempt opens it.
constexpr int VanishedPortPauseMs = 3000;

} // namespace

LinkWorker::LinkWorker(LinkDescription link, QVector<LinkJob> jobs, bool dumps, QObject* parent)
    : QObject(parent), m_link(std::move(link)), m_jobs(std::move(jobs)), m_dumps(dumps)
{
}

LinkWorker::~LinkWorker() = default;

void LinkWorker::start()
{
    for (int i = 0; i < m_jobs.size(); ++i)
        m_queue.enqueue({i, 1});
    next();
}

void LinkWorker::stop()
{
    if (m_stopping || m_done)
        return;
    m_stopping = true;
    m_queue.clear();
    if (m_awaitingRecord)
        return;   // proceed() ends it
    if (!m_host) {
        next();
        return;
    }
    // Not inside any of the host's calls (this is a queued call): it can go
    // at once, closing its link without a signal.
    const bool opening = m_host->engine().state() == TransferEngine::State::Opening;
    m_host->disconnect(this);
    m_record->disconnect(this);
    m_record->stop();
    m_host.reset();
    AttemptEnd end;
    end.interrupted = true;
    end.reason = opening ? QStringLiteral("interrupted while opening the link; nothing was sent")
                         : QStringLiteral("interrupted %1; %2").arg(m_record->stoppedAt(), m_record->deviceState());
    endAttempt(end);
}

void LinkWorker::finishCurrent(const QString& reason)
{
    if (m_stopping || m_finishing || m_done)
        return;
    m_finishing = true;
    m_finishReason = reason;
    if (m_awaitingRecord)
        return;   // proceed() ends it
    giveUpWaiting(reason);
    if (!m_host)
        next();
}

// The devices still queued end not run, each once.
void LinkWorker::giveUpWaiting(const QString& reason)
{
    QVector<int> given;
    while (!m_queue.isEmpty()) {
        const int device = m_jobs.at(m_queue.dequeue().job).device;
        const bool current = m_current.job >= 0 && device == m_jobs.at(m_current.job).device;
        if (!given.contains(device) && !current) {
            given.push_back(device);
            emit notRun(device, reason);
        }
    }
}

void LinkWorker::next()
{
    if (m_stopping || m_finishing || m_queue.isEmpty()) {
        if (!m_done) {
            m_done = true;
            emit done();
        }
        return;
    }
    m_current = m_queue.dequeue();
    m_awaitingRecord = true;
    emit attemptStarting(m_jobs.at(m_current.job).device, m_current.attempt);
}

void LinkWorker::proceed(const QString& refusal)
{
    if (!m_awaitingRecord)
        return;
    m_awaitingRecord = false;
    if (!refusal.isEmpty() || m_stopping || m_finishing) {
        const QString reason = !refusal.isEmpty() ? refusal
                               : m_finishing     ? m_finishReason
                                                 : QStringLiteral("interrupted before anything was sent");
        emit notRun(m_jobs.at(m_current.job).device, reason);
        giveUpWaiting(reason);
        m_finishing = true;
        next();
        return;
    }
    startAttempt();
}

void LinkWorker::startAttempt()
{
    const LinkJob& job = m_jobs.at(m_current.job);
    m_openError.clear();
    m_linkError.clear();
    m_lastVerdict.clear();

    const int device = job.device;
    const int count = job.firmware->blockCount;
    m_log = std::make_unique<LineLog>([this, device](const QString& line) { emit logLine(device, line); });
    m_host = std::make_unique<LinkHost>(m_link, job.settings);
    m_record = std::make_unique<TransferRecord>(count, job.firmware->blockSize, job.settings.waitAnswer);
    m_record->watch(m_host->engine());
    LinkHost* host = m_host.get();

    connect(host, &LinkHost::logAdded, this, [this, device](const QString& line) {
        m_log->add(line);
        if (line.startsWith(QLatin1String("Enviando o frame de inicializa"))
            || line.startsWith(QLatin1String("enviando bloco "))) {
            m_lastVerdict.clear();
            emit frameLeaving(device);
        }
    });
    connect(host, &LinkHost::logAppended, this, [this](const QString& suffix) {
        m_log->append(suffix);
        m_lastVerdict = suffix;
    });
    connect(m_record.get(), &TransferRecord::progressed, this, [this, device, count] {
        emit progress(device, m_record->blocksDone(), count);
    });
    if (m_dumps) {
        const auto dump = [this](const QString& what, const QByteArray& bytes) {
            m_log->note(QStringLiteral("%1 %2 %3").arg(what).arg(bytes.size())
                            .arg(bytes.size() == 1 ? QStringLiteral("byte") : QStringLiteral("bytes")));
            for (const QString& row : ToolConsole::hexDump(bytes))
                m_log->note(row);
        };
        connect(host, &LinkHost::frameWritten, this, [dump](const QByteArray& b) { dump(QStringLiteral(">"), b); });
        connect(host, &LinkHost::bytesRead, this, [dump](const QByteArray& b) { dump(QStringLiteral("<"), b); });
    }
    connect(host, &LinkHost::linkError, this, [this](const QString& text, const QString& detail) {
        if (m_host && m_host->engine().state() == TransferEngine::State::Opening)
            // Serial: the reason and what to do, in English; TCP: the system's text.
            m_openError = detail.isEmpty() ? text : detail;
        else
            m_linkError = detail.isEmpty() ? text : detail;
    });
    connect(host, &LinkHost::finished, this, &LinkWorker::hostFinished);

    m_clock.start();
    m_record->start();
    emit progress(device, 0, count);
    host->send(job.firmware->blocks());
}

QString LinkWorker::openFailure() const
{
    if (m_link.kind == LinkDescription::Kind::Serial)
        return m_openError.isEmpty() ? QStringLiteral("cannot open serial port %1").arg(ToolMessages::serialPath(m_link.portName))
                                     : m_openError;
    return ToolMessages::connectFailed(ToolOptions::TcpAddress{m_link.host, quint16(m_link.port)},
                                       m_host->connectError(), m_openError, m_host->connectTimeoutMs());
}

QString LinkWorker::abortReason() const
{
    QString what = QStringLiteral("transfer aborted");
    if (m_lastVerdict == Silence)
        what = QStringLiteral("no answer from the device");
    else if (m_lastVerdict == Refused)
        what = QStringLiteral("the device refused the frame");
    QString reason = QStringLiteral("%1 %2 (Erro ao transmitir os dados)").arg(what, m_record->stoppedAt());
    if (!m_linkError.isEmpty())
        reason += QStringLiteral(", link error: %1").arg(m_linkError);
    return reason + QStringLiteral("; ") + m_record->deviceState();
}

void LinkWorker::hostFinished(bool ok)
{
    if (!m_host)
        return;
    m_record->stop();
    AttemptEnd end;
    end.ok = ok;
    end.confirmed = ok && m_record->answersAwaited() && m_record->blocksAcknowledged() == m_record->blockCount();
    const bool aborted = m_host->engine().state() == TransferEngine::State::Aborted;
    end.linkFailed = !ok && !aborted;
    if (!ok)
        end.reason = aborted ? abortReason() : openFailure();
    m_log->finish();
    // The host is inside its own signal: it goes once that has returned.
    m_host->disconnect(this);
    m_host.release()->deleteLater();
    endAttempt(end);
}

void LinkWorker::endAttempt(AttemptEnd end)
{
    const LinkJob& job = m_jobs.at(m_current.job);
    end.device = job.device;
    end.attempt = m_current.attempt;
    end.elapsedMs = m_clock.elapsed();

    TransferReport report(QStringLiteral("velumet-fleet"));
    report.setFirmware(*job.firmware);
    report.setTarget(m_link, job.settings, job.firmware->blockSize);
    report.setRecord(m_record.get());
    TransferReport::Result result = TransferReport::Result::Success;
    if (end.interrupted)
        result = TransferReport::Result::Interrupted;
    else if (!end.ok)
        result = end.linkFailed ? TransferReport::Result::LinkFailed : TransferReport::Result::Aborted;
    report.setResult(result, end.ok ? (end.confirmed ? QStringLiteral("every block acknowledged by the device")
                                                     : QStringLiteral("sent paced, not confirmed by the device"))
                                    : end.reason);
    end.transfer = report.toJson();

    if (m_log)
        m_log->finish();
    m_log.reset();
    m_record.reset();
    if (!end.ok && !end.interrupted && !m_stopping && !m_finishing && !end.linkFailed
        && m_current.attempt < job.attempts) {
        m_queue.enqueue({m_current.job, m_current.attempt + 1});
        end.retryFollows = true;
    }
    emit attemptFinished(end);
    // A link that cannot be opened is down: its other devices need not each
    // wait for the same failure.
    if (end.linkFailed && !m_stopping)
        giveUpWaiting(end.reason);
    // The next device starts from the event loop, after the old host has
    // gone; after a serial port vanished, once it had a moment to come back.
    const bool vanished = m_link.kind == LinkDescription::Kind::Serial && !end.ok && !end.linkFailed
                          && !QFileInfo::exists(ToolMessages::serialPath(m_link.portName));
    QTimer::singleShot(vanished && !m_queue.isEmpty() ? VanishedPortPauseMs : 0, this, &LinkWorker::next);
}
