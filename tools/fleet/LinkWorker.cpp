#include "tools/fleet/LinkWorker.h"

#include "tools/common/TransferReport.h"

#include <QTimer>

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
    if (!m_session) {
        next();
        return;
    }
    endAttempt(m_session->stop());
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
    emit attemptStarted(device, m_current.attempt);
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
    if (!end.ok && !end.interrupted && !m_stopping && m_current.attempt < job.attempts) {
        m_queue.enqueue({m_current.job, m_current.attempt + 1});
        end.retryFollows = true;
    }
    emit attemptFinished(end);
    // The next device starts from the event loop, after the old session has gone.
    QTimer::singleShot(0, this, &LinkWorker::next);
}
