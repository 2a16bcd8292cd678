#include "tools/fleet/FleetRun.h"

#include <algorithm>

QString resultName(DeviceResult result)
{
    switch (result) {
    case DeviceResult::UpToDate: return QStringLiteral("up-to-date");
    case DeviceResult::Updated: return QStringLiteral("updated");
    case DeviceResult::Failed: return QStringLiteral("failed");
    case DeviceResult::Interrupted: return QStringLiteral("interrupted");
    case DeviceResult::NotRun: break;
    }
    return QStringLiteral("not-run");
}

QString protocolName(const FleetDevice& device)
{
    return device.crc16() ? QStringLiteral("crc16") : QStringLiteral("bcc");
}

QVector<LinkPlan> planFleet(const Manifest& manifest, const FirmwareSet& firmware, const FleetState& state,
                            const QVector<int>& selected, bool force)
{
    QVector<LinkPlan> plan;
    for (int l = 0; l < manifest.links.size(); ++l) {
        LinkPlan lp;
        lp.link = l;
        for (int d : selected) {
            const FleetDevice& device = manifest.devices.at(d);
            if (device.link != l)
                continue;
            const auto known = state.device(device.name);
            const auto image = firmware.of(device);
            const bool holds = image && known
                               && known->holds(hexDigest(image->imageSha256), manifest.links.at(l).target(),
                                               protocolName(device), device.address());
            if (holds && !force)
                lp.upToDate.push_back(d);
            else
                lp.send.push_back(d);
        }
        if (!lp.send.isEmpty() || !lp.upToDate.isEmpty())
            plan.push_back(lp);
    }
    return plan;
}

FleetRun::FleetRun(const Manifest& manifest, const FirmwareSet& firmware, FleetState& state,
                   QVector<LinkPlan> plan, int jobs, bool dumps, QObject* parent)
    : QObject(parent), m_manifest(manifest), m_firmware(firmware), m_state(state), m_plan(std::move(plan)),
      m_jobs(jobs > 0 ? jobs : int(m_plan.size())), m_dumps(dumps)
{
    qRegisterMetaType<AttemptEnd>();
    for (const LinkPlan& lp : m_plan) {
        for (int d : lp.send) {
            DeviceOutcome o;
            o.device = d;
            m_outcomes.push_back(o);
        }
        for (int d : lp.upToDate) {
            DeviceOutcome o;
            o.device = d;
            o.result = DeviceResult::UpToDate;
            const auto known = m_state.device(m_manifest.devices.at(d).name);
            o.confirmed = known && known->confirmed;
            m_outcomes.push_back(o);
        }
    }
    std::sort(m_outcomes.begin(), m_outcomes.end(),
              [](const DeviceOutcome& a, const DeviceOutcome& b) { return a.device < b.device; });
}

FleetRun::~FleetRun()
{
    // Only after an interrupted event loop can links still run here.
    for (const Running& r : m_running) {
        QMetaObject::invokeMethod(r.worker, &LinkWorker::stop, Qt::QueuedConnection);
        r.thread->quit();
        r.thread->wait();
        delete r.worker;
        delete r.thread;
    }
}

DeviceOutcome& FleetRun::outcomeOf(int device)
{
    for (DeviceOutcome& o : m_outcomes) {
        if (o.device == device)
            return o;
    }
    Q_UNREACHABLE();
}

void FleetRun::start()
{
    startLinks();
}

void FleetRun::startLinks()
{
    while (!m_interrupted && int(m_running.size()) < m_jobs && m_nextPlan < m_plan.size())
        startLink(m_nextPlan++);
    if (m_running.isEmpty() && !m_allDone) {
        m_allDone = true;
        QMetaObject::invokeMethod(this, &FleetRun::allDone, Qt::QueuedConnection);
    }
}

void FleetRun::startLink(int planIndex)
{
    const LinkPlan& lp = m_plan.at(planIndex);
    if (lp.send.isEmpty()) {
        emit linkStarted(lp.link);
        emit linkFinished(lp.link);
        return;
    }
    QVector<LinkJob> jobs;
    for (int d : lp.send) {
        const FleetDevice& device = m_manifest.devices.at(d);
        LinkJob job;
        job.device = d;
        job.settings = device.settings;
        job.firmware = m_firmware.of(device);
        job.attempts = 1 + device.retries;
        jobs.push_back(job);
    }
    auto* thread = new QThread;
    thread->setObjectName(m_manifest.links.at(lp.link).name);
    auto* worker = new LinkWorker(m_manifest.links.at(lp.link).description, jobs, m_dumps);
    worker->moveToThread(thread);
    connect(worker, &LinkWorker::attemptStarted, this, &FleetRun::onAttemptStarted);
    connect(worker, &LinkWorker::progress, this, &FleetRun::progress);
    connect(worker, &LinkWorker::logLine, this, &FleetRun::logLine);
    connect(worker, &LinkWorker::attemptFinished, this, &FleetRun::onAttemptFinished);
    connect(worker, &LinkWorker::done, this, [this, planIndex] { linkDone(planIndex); });
    connect(thread, &QThread::started, worker, &LinkWorker::start);
    m_running.push_back({planIndex, thread, worker});
    m_workers.push_back(worker);
    emit linkStarted(lp.link);
    thread->start();
}

void FleetRun::linkDone(int planIndex)
{
    for (qsizetype i = 0; i < m_running.size(); ++i) {
        if (m_running.at(i).plan != planIndex)
            continue;
        const Running r = m_running.takeAt(i);
        // The worker is idle: its thread ends at once, deleting what was
        // left to be deleted there.
        r.thread->quit();
        r.thread->wait();
        m_workers.removeAll(r.worker);
        delete r.worker;
        delete r.thread;
        break;
    }
    emit linkFinished(m_plan.at(planIndex).link);
    startLinks();
}

void FleetRun::interrupt()
{
    if (m_interrupted)
        return;
    m_interrupted = true;
    for (const Running& r : m_running)
        QMetaObject::invokeMethod(r.worker, &LinkWorker::stop, Qt::QueuedConnection);
    startLinks();
}

void FleetRun::onAttemptStarted(int device, int attempt)
{
    DeviceOutcome& o = outcomeOf(device);
    o.attempts = attempt;
    if (!o.started.isValid())
        o.started = QDateTime::currentDateTimeUtc();

    // Marked before the first byte leaves: a run cut off now leaves a state
    // that sends this device again.
    const FleetDevice& d = m_manifest.devices.at(device);
    const auto image = m_firmware.of(d);
    DeviceState s;
    s.result = QStringLiteral("sending");
    s.target = m_manifest.links.at(d.link).target();
    s.protocol = protocolName(d);
    s.address = d.address();
    s.imageSha256 = hexDigest(image->imageSha256);
    s.hexPath = d.firmwarePath;
    s.attempts = attempt;
    s.when = QDateTime::currentDateTimeUtc();
    m_state.setDevice(d.name, s);
    saveState();
    emit attemptStarted(device, attempt);
}

void FleetRun::onAttemptFinished(const AttemptEnd& end)
{
    DeviceOutcome& o = outcomeOf(end.device);
    o.attempts = end.attempt;
    o.elapsedMs += end.elapsedMs;
    o.confirmed = end.confirmed;
    o.finished = QDateTime::currentDateTimeUtc();
    o.transfer = end.transfer;
    if (end.ok)
        o.result = DeviceResult::Updated;
    else if (end.interrupted)
        o.result = DeviceResult::Interrupted;
    else
        o.result = DeviceResult::Failed;
    if (!end.ok)
        o.reason = end.reason;
    else
        o.reason.clear();

    const FleetDevice& d = m_manifest.devices.at(end.device);
    DeviceState s = m_state.device(d.name).value_or(DeviceState{});
    s.result = resultName(o.result);
    s.attempts = end.attempt;
    s.confirmed = end.confirmed;
    s.reason = o.reason;
    s.when = o.finished;
    m_state.setDevice(d.name, s);
    saveState();
    emit attemptFinished(end);
}

void FleetRun::saveState()
{
    QString reason;
    if (!m_state.save(&reason))
        emit stateNotSaved(reason);
}
