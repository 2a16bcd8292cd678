#include "tools/fleet/LinkWorker.h"

#include "tools/common/ToolMessages.h"
#include "tools/common/TransferReport.h"

#include <QFileInfo>
#include <QTimer>

namespace {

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
    if (!m_session) {
        next();
        return;
    }
    endAttempt(m_session->stop());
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
    if (!m_session)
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
    const int device = job.device;
    const int count = job.firmware->blockCount;

    LinkSession::Log log;
    log.writeLine = [this, device](const QString& line) { emit logLine(device, line); };
    log.dumps = m_dumps;
    m_session = std::make_unique<LinkSession>(m_link, job.settings, count, job.firmware->blockSize, log);
    LinkSession* session = m_session.get();
    connect(session, &LinkSession::frameLeaving, this, [this, device] { emit frameLeaving(device); });
    connect(session, &LinkSession::progressed, this, [this, device, count] {
        emit progress(device, m_session->record().blocksDone(), count);
    });
    connect(session, &LinkSession::finished, this, &LinkWorker::sessionFinished);

    m_clock.start();
    emit progress(device, 0, count);
    session->send(job.firmware->blocks());
}

void LinkWorker::sessionFinished(const LinkSession::Verdict& verdict)
{
    if (!m_session)
        return;
    endAttempt(verdict);
}

void LinkWorker::endAttempt(const LinkSession::Verdict& verdict)
{
    const LinkJob& job = m_jobs.at(m_current.job);
    AttemptEnd end;
    end.device = job.device;
    end.attempt = m_current.attempt;
    end.elapsedMs = m_clock.elapsed();
    end.ok = verdict.ok();
    end.confirmed = verdict.confirmed;
    end.interrupted = verdict.result == TransferReport::Result::Interrupted;
    end.linkFailed = verdict.result == TransferReport::Result::LinkFailed;
    if (!end.ok)
        end.reason = verdict.reason;

    TransferReport report(QStringLiteral("velumet-fleet"));
    report.setFirmware(*job.firmware);
    report.setTarget(m_link, job.settings, job.firmware->blockSize);
    report.setRecord(&m_session->record());
    report.setResult(verdict.result, verdict.reason);
    end.transfer = report.toJson();

    // The session may be inside its own signal: it goes once that has
    // returned. (Stopped, it is not, and goes at once.)
    m_session->disconnect(this);
    if (end.interrupted)
        m_session.reset();
    else
        m_session.release()->deleteLater();
    if (!end.ok && !end.interrupted && !end.linkFailed && !m_stopping && !m_finishing
        && m_current.attempt < job.attempts) {
        m_queue.enqueue({m_current.job, m_current.attempt + 1});
        end.retryFollows = true;
    }
    emit attemptFinished(end);
    // A link that cannot be opened is down: its other devices need not each
    // wait for the same failure.
    if (end.linkFailed && !m_stopping)
        giveUpWaiting(end.reason);
    // The next device starts from the event loop, after the old session has
    // gone; after a serial port vanished, once it had a moment to come back.
    const bool vanished = m_link.kind == LinkDescription::Kind::Serial && !end.ok && !end.linkFailed
                          && !QFileInfo::exists(ToolMessages::serialPath(m_link.portName));
    QTimer::singleShot(vanished && !m_queue.isEmpty() ? VanishedPortPauseMs : 0, this, &LinkWorker::next);
}
