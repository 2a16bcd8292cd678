/*
 * Plans which devices to send to, runs the links in threads of their own and records each step in
 * the state. planFleet splits the selected devices by link, and FleetRun starts up to m_jobs
 * links, each with a LinkWorker that asks before every attempt and waits for proceed. The answer
 * goes out only after commitState has synced the record. Worker signals are handled in the
 * FleetRun object's thread, so outcomes and state are changed there without locks; calls to a
 * worker are queued to its thread. Interrupts and state failures stop new attempts, and allDone
 * follows when no link is left running.
 */
#include "tools/fleet/FleetRun.h"

#include <algorithm>
#include <utility>

namespace {

// Shared by the planned and the final reasons so that both word it alike, for example "incomplete
// image (block 12 of 40)".
QString incompleteText(int block, int count)
{
    return QStringLiteral("incomplete image (block %1 of %2)").arg(block).arg(count);
}

} // namespace

// These words go into the state file and the reports, so changing one affects files already
// written and the programs that read them. NotRun leaves the switch and gets the text at the end,
// as would a value not listed.
QString resultName(DeviceResult result)
{
    switch (result) {
    case DeviceResult::UpToDate: return QStringLiteral("up-to-date");
    case DeviceResult::Updated: return QStringLiteral("updated");
    case DeviceResult::SentNotConfirmed: return QStringLiteral("sent-not-confirmed");
    case DeviceResult::Failed: return QStringLiteral("failed");
    case DeviceResult::IncompleteImage: return QStringLiteral("incomplete-image");
    case DeviceResult::Interrupted: return QStringLiteral("interrupted");
    case DeviceResult::NotRun: break;
    }
    return QStringLiteral("not-run");
}

// A paced send without confirmation counts as done, since no answer can be expected to improve on
// it. settle relies on this to decide when earlier trouble is forgotten.
bool resultDone(DeviceResult result)
{
    return result == DeviceResult::UpToDate || result == DeviceResult::Updated
           || result == DeviceResult::SentNotConfirmed;
}

ResultCounts countResults(const QVector<DeviceOutcome>& outcomes)
{
    ResultCounts c;
    for (const DeviceOutcome& o : outcomes) {
        switch (o.result) {
        case DeviceResult::Updated: ++c.updated; break;
        case DeviceResult::SentNotConfirmed: ++c.sentNotConfirmed; break;
        case DeviceResult::UpToDate: ++c.upToDate; break;
        case DeviceResult::Failed: ++c.failed; break;
        case DeviceResult::IncompleteImage: ++c.incomplete; break;
        case DeviceResult::Interrupted: ++c.interrupted; break;
        case DeviceResult::NotRun: ++c.notRun; break;
        }
    }
    return c;
}

// Groups the selected device indexes by link, links in manifest order and devices in the order of
// selected. An index must not occur twice in selected: outcomes are looked up by device, and a
// second entry would never be found.
QVector<LinkPlan> planFleet(const Manifest& manifest, const FirmwareSet& firmware, const FleetState& state,
                            const QVector<int>& selected, bool resend)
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
            // A device counts as holding its image only if the state has a record that agrees on
            // the image digest and also on the link target, protocol and address. A device moved
            // to another address is therefore sent to again, even with the same firmware.
            const bool holds = image && known
                               && known->holds(hexDigest(image->imageSha256), manifest.links.at(l).target(),
                                               frameFormatWord(device.format()), device.address());
            if (holds && !resend)
                lp.upToDate.push_back(d);
            else
                lp.send.push_back(d);
        }
        // A link with no selected device is left out. One whose devices are all up to date stays
        // in, so that it is still reported as started and finished.
        if (!lp.send.isEmpty() || !lp.upToDate.isEmpty())
            plan.push_back(lp);
    }
    return plan;
}

// Gives every planned device an outcome before anything runs, so a device that is never reached
// still shows up in the reports.
QVector<DeviceOutcome> plannedOutcomes(const Manifest& manifest, const FleetState& state, const QVector<LinkPlan>& plan)
{
    QVector<DeviceOutcome> outcomes;
    for (const LinkPlan& lp : plan) {
        for (int d : lp.send) {
            DeviceOutcome o;
            o.device = d;
            // Until this run sends it a whole image, it holds what an earlier run left.
            const auto known = state.device(manifest.devices.at(d).name);
            if (known && known->incomplete()) {
                o.incompleteBlock = known->incompleteBlock;
                o.incompleteBlockCount = known->incompleteBlockCount;
                o.result = DeviceResult::IncompleteImage;
                o.reason = incompleteText(o.incompleteBlock, o.incompleteBlockCount)
                           + QStringLiteral(", from an earlier run; nothing sent to it in this run");
            }
            outcomes.push_back(o);
        }
        for (int d : lp.upToDate) {
            DeviceOutcome o;
            o.device = d;
            o.result = DeviceResult::UpToDate;
            // No transfer takes place; the confirmation is the one behind the state record.
            o.confirmed = true;
            outcomes.push_back(o);
        }
    }
    // The plan is grouped by link, the reports follow the manifest. With devices 0 and 2 on one
    // link and 1 on the next, the list is collected as 0, 2, 1 and ends as 0, 1, 2.
    std::sort(outcomes.begin(), outcomes.end(),
              [](const DeviceOutcome& a, const DeviceOutcome& b) { return a.device < b.device; });
    return outcomes;
}

// A jobs value of 0 or less means one slot per planned link. That count is read from m_plan, so
// m_plan must be declared ahead of m_jobs in the class; the parameter has been moved from by then.
FleetRun::FleetRun(const Manifest& manifest, const FirmwareSet& firmware, FleetState& state,
                   QVector<LinkPlan> plan, int jobs, bool dumps, QObject* parent)
    : QObject(parent), m_manifest(manifest), m_firmware(firmware), m_state(state), m_plan(std::move(plan)),
      m_jobs(jobs > 0 ? jobs : int(m_plan.size())), m_dumps(dumps)
{
    // The worker's signal carries an AttemptEnd across threads, and a queued connection has to
    // know the type to copy it.
    qRegisterMetaType<AttemptEnd>();
    m_outcomes = plannedOutcomes(m_manifest, m_state, m_plan);
}

FleetRun::~FleetRun()
{
    // Only after an interrupted event loop can links still run here.
    for (const Running& r : m_running) {
        QMetaObject::invokeMethod(r.worker, &LinkWorker::stop, Qt::QueuedConnection);
        r.thread->quit();
        // Blocks until the thread has ended; deleting the worker or the thread object earlier
        // would pull it away from running code.
        r.thread->wait();
        delete r.worker;
        delete r.thread;
    }
}

// The device must be in the plan: the end of the loop is declared unreachable, so another index is
// undefined behaviour. The reference stays good as long as m_outcomes is not resized.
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

// Fills the free slots and detects the end of the run. It is called at the start, after each
// finished link and on an interrupt. With m_jobs 2 and five links, two start at once and each
// finished one lets the next in; a link with nothing to send takes no slot.
void FleetRun::startLinks()
{
    while (!m_interrupted && m_stateFailure.isEmpty() && int(m_running.size()) < m_jobs
           && m_nextPlan < m_plan.size())
        startLink(m_nextPlan++);
    if (!m_stateFailure.isEmpty()) {
        // Links not started end here: nothing of theirs is sent.
        while (m_nextPlan < m_plan.size()) {
            const LinkPlan& lp = m_plan.at(m_nextPlan++);
            for (int d : lp.send)
                onNotRun(d, QStringLiteral("not started: ") + m_stateFailure);
        }
    }
    if (m_running.isEmpty() && !m_allDone) {
        // The flag keeps the signal to one per run. It is queued, so even a run with nothing to
        // send reports its end after start() has returned.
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
        // Retries come on top of the first attempt: 2 retries allow 3 attempts.
        job.attempts = 1 + device.retries;
        jobs.push_back(job);
    }
    auto* thread = new QThread;
    thread->setObjectName(m_manifest.links.at(lp.link).name);
    auto* worker = new LinkWorker(m_manifest.links.at(lp.link).description, jobs, m_dumps);
    worker->moveToThread(thread);
    // The lambda carries the worker along, because the reply must go to the very link that is
    // waiting. With this as context it runs in FleetRun's thread.
    connect(worker, &LinkWorker::attemptStarting, this,
            [this, worker](int device, int attempt) { onAttemptStarting(worker, device, attempt); });
    connect(worker, &LinkWorker::progress, this, &FleetRun::progress);
    connect(worker, &LinkWorker::logLine, this, &FleetRun::logLine);
    connect(worker, &LinkWorker::attemptFinished, this, &FleetRun::onAttemptFinished);
    connect(worker, &LinkWorker::notRun, this, &FleetRun::onNotRun);
    connect(worker, &LinkWorker::done, this, [this, planIndex] { linkDone(planIndex); });
    connect(thread, &QThread::started, worker, &LinkWorker::start);
    // Entered before the thread starts, so that linkDone and interrupt find the link however soon
    // it reports.
    m_running.push_back({planIndex, thread, worker});
    m_workers.push_back(worker);
    emit linkStarted(lp.link);
    thread->start();
}

// Frees the link's slot and passes it on. The entry is searched by plan index, as positions in
// m_running shift when other links finish.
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
    // The slot is already free here, so this starts the next link or, after the last one, ends the
    // run.
    startLinks();
}

void FleetRun::interrupt()
{
    if (m_interrupted)
        return;
    m_interrupted = true;
    for (const Running& r : m_running)
        QMetaObject::invokeMethod(r.worker, &LinkWorker::stop, Qt::QueuedConnection);
    // Starts nothing more, since m_interrupted is set; it is needed to send allDone when no link
    // is running.
    startLinks();
}

// The first failure decides the reason and is reported once; later calls return at once. From then
// on recordOutcome writes nothing and startLinks opens no further link.
void FleetRun::stateLost(const QString& reason)
{
    if (!m_stateFailure.isEmpty())
        return;
    m_stateFailure = reason;
    emit stateNotSaved(reason);
    // No attempt starts from now on; those under way end as they would.
    for (const Running& r : m_running)
        QMetaObject::invokeMethod(r.worker, [w = r.worker, reason] { w->finishCurrent(QStringLiteral("not started: ") + reason); },
                                  Qt::QueuedConnection);
}

// The worker stands still until proceed is called, so each path must lead to an answer: through
// m_starting and commitState when the record was taken, or directly with a refusal at the end.
void FleetRun::onAttemptStarting(LinkWorker* worker, int device, int attempt)
{
    const FleetDevice& d = m_manifest.devices.at(device);
    const auto image = m_firmware.of(d);

    // Recorded before the first byte leaves: a run cut off from now on
    // leaves a state that sends this device again. The link waits until the
    // record is on the disk (commitState).
    if (m_stateFailure.isEmpty() && !m_interrupted) {
        // Starts from the existing record, so fields not set below survive. The block counts of an
        // incomplete image stay known if the run is cut off before this attempt ends.
        DeviceState s = m_state.device(d.name).value_or(DeviceState{});
        s.result = QStringLiteral("sending");
        s.target = m_manifest.links.at(d.link).target();
        s.protocol = frameFormatWord(d.format());
        s.address = d.address();
        s.imageSha256 = hexDigest(image->imageSha256);
        s.hexPath = d.firmwarePath;
        s.attempts = attempt;
        s.confirmed = false;
        s.reason.clear();
        s.when = QDateTime::currentDateTimeUtc();
        QString reason;
        if (m_state.record(d.name, s, &reason)) {
            // The record is accepted but not yet synced, so the worker is parked here until
            // commitState answers it.
            m_starting.push_back({worker, device, attempt});
            commitSoon();
            return;
        }
        stateLost(reason);
    }
    const QString refusal = m_interrupted ? QStringLiteral("interrupted before anything was sent")
                                          : QStringLiteral("not started: ") + m_stateFailure;
    QMetaObject::invokeMethod(worker, [worker, refusal] { worker->proceed(refusal); }, Qt::QueuedConnection);
}

// Group commit: the records of every event already waiting in the loop are
// appended first, then one sync brings them all to the disk, and the links
// waiting for theirs go on. A site of many links costs a sync per round of
// events, not one per event, and never a rewrite of the whole file.
void FleetRun::commitSoon()
{
    if (m_commitPending)
        return;
    m_commitPending = true;
    QMetaObject::invokeMethod(this, &FleetRun::commitState, Qt::QueuedConnection);
}

void FleetRun::commitState()
{
    // Cleared first, so that a record made while this function runs can schedule a further commit.
    m_commitPending = false;
    QString reason;
    // After an earlier failure no sync is tried and reason stays empty; stateLost ignores that
    // call because the first reason stands.
    const bool synced = m_stateFailure.isEmpty() && m_state.sync(&reason);
    if (!synced)
        stateLost(reason);
    // Taken out before the loop, so an attempt that is added meanwhile waits for its own sync.
    const QVector<Starting> starting = std::exchange(m_starting, {});
    for (const Starting& s : starting) {
        // An empty refusal means go ahead.
        const QString refusal = synced ? QString() : QStringLiteral("not started: ") + m_stateFailure;
        LinkWorker* worker = s.worker;
        QMetaObject::invokeMethod(worker, [worker, refusal] { worker->proceed(refusal); }, Qt::QueuedConnection);
        if (!synced)
            continue;
        DeviceOutcome& o = outcomeOf(s.device);
        o.attempts = s.attempt;
        // Set by the first attempt only: started marks when work on the device began, and retries
        // do not move it.
        if (!o.started.isValid())
            o.started = QDateTime::currentDateTimeUtc();
        emit attemptStarted(s.device, s.attempt);
    }
}

// Folds a new result into what is already known of the device. Success clears earlier trouble;
// otherwise a partial image outweighs the new result, because the device still holds it. If block
// 12 of 40 was the last one sent and the next attempt sends nothing, the reason reads "incomplete
// image (block 12 of 40); then: " and the new reason.
void FleetRun::settle(DeviceOutcome& o, DeviceResult result, const QString& reason)
{
    if (resultDone(result)) {
        o.result = result;
        o.reason.clear();
        o.incompleteBlock = 0;
        o.incompleteBlockCount = 0;
        return;
    }
    if (o.result == DeviceResult::Failed && result == DeviceResult::NotRun) {
        // Nothing was sent after it failed: it stays failed.
        o.reason += QStringLiteral("; then: ") + reason;
        return;
    }
    if (o.incompleteBlock > 0) {
        o.result = DeviceResult::IncompleteImage;
        o.reason = incompleteText(o.incompleteBlock, o.incompleteBlockCount) + QStringLiteral("; then: ") + reason;
        return;
    }
    o.result = result;
    o.reason = reason;
}

void FleetRun::onAttemptFinished(const AttemptEnd& end)
{
    DeviceOutcome& o = outcomeOf(end.device);
    o.attempts = end.attempt;
    // Sums the attempts: 4000 ms and then 3500 ms give 7500.
    o.elapsedMs += end.elapsedMs;
    o.confirmed = end.confirmed;
    o.finished = QDateTime::currentDateTimeUtc();
    o.transfer = end.transfer;

    DeviceResult result = DeviceResult::Failed;
    if (end.ok)
        result = end.confirmed ? DeviceResult::Updated : DeviceResult::SentNotConfirmed;
    else if (end.interrupted)
        result = DeviceResult::Interrupted;
    else if (end.linkFailed)
        result = DeviceResult::NotRun;   // the link did not open: nothing was sent
    // A missing key reads as 0, so an attempt without transfer data counts as having sent nothing.
    const int blocksSent = end.transfer.value(QStringLiteral("blocks_sent")).toInt();
    // This comes before the plain result: an attempt interrupted after 12 of 40 blocks is reported
    // as incomplete, not as interrupted.
    if (!end.ok && blocksSent > 0) {
        // This attempt left part of an image: its own reason says so.
        o.result = DeviceResult::IncompleteImage;
        o.reason = end.reason;
        o.incompleteBlock = blocksSent;
        o.incompleteBlockCount = end.transfer.value(QStringLiteral("block_count")).toInt();
    } else {
        settle(o, result, end.reason);
    }
    recordOutcome(o);
    emit attemptFinished(end);
}

// Covers devices a link gave up on and those of links never started. With no attempt made, the
// state keeps what an earlier run recorded.
void FleetRun::onNotRun(int device, const QString& reason)
{
    DeviceOutcome& o = outcomeOf(device);
    settle(o, DeviceResult::NotRun, reason);
    // A device recorded as sending by this run must not stay so.
    if (o.attempts > 0)
        recordOutcome(o);
    emit deviceNotRun(device, reason);
}

void FleetRun::recordOutcome(const DeviceOutcome& o)
{
    if (!m_stateFailure.isEmpty())
        return;
    const FleetDevice& d = m_manifest.devices.at(o.device);
    // Keeps the target, protocol, address and digest that onAttemptStarting stored, so the result
    // stays tied to the image it belongs to.
    DeviceState s = m_state.device(d.name).value_or(DeviceState{});
    s.result = resultName(o.result);
    s.attempts = o.attempts;
    s.confirmed = o.confirmed && o.result == DeviceResult::Updated;
    s.reason = o.reason;
    s.when = o.finished.isValid() ? o.finished : QDateTime::currentDateTimeUtc();
    // Zero after a completed send, which removes the mark of an earlier incomplete image from the
    // state.
    s.incompleteBlock = o.incompleteBlock;
    s.incompleteBlockCount = o.incompleteBlockCount;
    QString reason;
    // No worker waits for this record, so it just joins the next sync. If the run dies before
    // that, the synced "sending" record still stands.
    if (m_state.record(d.name, s, &reason))
        commitSoon();
    else
        stateLost(reason);
}
