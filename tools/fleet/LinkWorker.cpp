#include "tools/fleet/LinkWorker.h"

#include "tools/cli/LineLog.h"

#include <QRegularExpression>
#include <QTimer>

namespace {

// The engine's suffixes on an answer line or a silent frame.
const QString Refused = QStringLiteral(" - Falha na transmissão");
const QString Silence = QStringLiteral(" - Não houve reposta do painel");

} // namespace

LinkWorker::LinkWorker(LinkDescription link, QVector<LinkJob> jobs, QObject* parent)
    : QObject(parent), m_link(std::move(link)), m_jobs(std::move(jobs))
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
    if (!m_host) {
        next();
        return;
    }
    // Not inside any of the host's calls (this is a queued call): it can go
    // at once, closing its link without a signal.
    m_host->disconnect(this);
    m_host.reset();
    AttemptEnd end;
    end.interrupted = true;
    end.reason = m_lastFrame.isEmpty() ? QStringLiteral("interrupted while opening the link")
                                       : QStringLiteral("interrupted at %1; the device holds an incomplete image")
                                             .arg(m_lastFrame);
    endAttempt(end);
}

void LinkWorker::next()
{
    if (m_stopping || m_queue.isEmpty()) {
        if (!m_done) {
            m_done = true;
            emit done();
        }
        return;
    }
    m_current = m_queue.dequeue();
    const LinkJob& job = m_jobs.at(m_current.job);
    m_openError.clear();
    m_linkError.clear();
    m_lastFrame.clear();
    m_lastVerdict.clear();

    const int device = job.device;
    m_log = std::make_unique<LineLog>([this, device](const QString& line) { emit logLine(device, line); });
    m_host = std::make_unique<LinkHost>(m_link, job.settings);
    LinkHost* host = m_host.get();
    const int count = int(job.blocks.size()) - 1;

    connect(host, &LinkHost::logAdded, this, [this, device, count](const QString& line) {
        m_log->add(line);
        if (line.startsWith(QLatin1String("Enviando o frame de inicializa"))) {
            m_lastFrame = QStringLiteral("the start frame");
            m_lastVerdict.clear();
            emit frameLeaving(device);
            emit progress(device, 0, count);
        } else if (line.startsWith(QLatin1String("enviando bloco "))) {
            static const QRegularExpression number(QStringLiteral("^enviando bloco (\\d+) de (\\d+)"));
            const auto m = number.match(line);
            m_lastFrame = m.hasMatch() ? QStringLiteral("block %1 of %2").arg(m.captured(1).toInt()).arg(m.captured(2))
                                       : line;
            m_lastVerdict.clear();
            emit frameLeaving(device);
        }
    });
    connect(host, &LinkHost::logAppended, this, [this](const QString& suffix) {
        m_log->append(suffix);
        m_lastVerdict = suffix;
    });
    connect(host, &LinkHost::progressMoved, this, [this, device, count](int position) {
        emit progress(device, position, count);
    });
    connect(host, &LinkHost::linkError, this, [this](const QString& text, const QString& detail) {
        const QString message = detail.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, detail);
        if (m_host && m_host->engine().state() == TransferEngine::State::Opening)
            m_openError = message;
        else
            m_linkError = message;
    });
    connect(host, &LinkHost::finished, this, &LinkWorker::hostFinished);

    m_clock.start();
    emit attemptStarted(device, m_current.attempt);
    host->send(job.blocks);
}

QString LinkWorker::failureReason() const
{
    if (m_host && m_host->engine().state() != TransferEngine::State::Aborted) {
        const QString target = m_link.kind == LinkDescription::Kind::Tcp
                                   ? QStringLiteral("%1:%2").arg(m_link.host).arg(m_link.port)
                                   : m_link.portName;
        return QStringLiteral("cannot open %1: %2")
            .arg(target, m_openError.isEmpty() ? QStringLiteral("failed") : m_openError);
    }
    QString reason;
    if (m_lastVerdict == Silence)
        reason = QStringLiteral("no answer from the device to %1").arg(m_lastFrame);
    else if (m_lastVerdict == Refused)
        reason = QStringLiteral("the device refused %1").arg(m_lastFrame);
    else if (!m_lastFrame.isEmpty())
        reason = QStringLiteral("transfer aborted at %1").arg(m_lastFrame);
    else
        reason = QStringLiteral("transfer aborted");
    if (!m_linkError.isEmpty())
        reason += QStringLiteral(" (link: %1)").arg(m_linkError);
    return reason + QStringLiteral(" (Erro ao transmitir os dados)");
}

void LinkWorker::hostFinished(bool ok)
{
    if (!m_host)
        return;
    AttemptEnd end;
    end.ok = ok;
    end.confirmed = ok && m_jobs.at(m_current.job).settings.waitAnswer;
    if (!ok)
        end.reason = failureReason();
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
    if (m_log)
        m_log->finish();
    m_log.reset();
    if (!end.ok && !end.interrupted && !m_stopping && m_current.attempt < job.attempts) {
        m_queue.enqueue({m_current.job, m_current.attempt + 1});
        end.retryFollows = true;
    }
    emit attemptFinished(end);
    // The next device starts from the event loop, after the old host has gone.
    QTimer::singleShot(0, this, &LinkWorker::next);
}
