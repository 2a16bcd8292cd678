#pragma once
// One run of the fleet: the plan (which devices of which links are sent,
// which already hold their image), then the links at work, up to `jobs` at
// a time, each on its own thread; the state file follows every attempt.

#include "tools/fleet/FirmwareSet.h"
#include "tools/fleet/FleetState.h"
#include "tools/fleet/LinkWorker.h"
#include "tools/fleet/Manifest.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QThread>
#include <QVector>

// What a device holds at the end of a run. The worst is kept: a device that
// received part of an image stays IncompleteImage, whatever later attempts
// fail with, until a complete transfer replaces it.
enum class DeviceResult {
    NotRun,              // nothing was sent to it in this run
    UpToDate,            // it holds its image, confirmed by an earlier run
    Updated,             // every block acknowledged by the device
    SentNotConfirmed,    // sent paced: nothing came back, so it is sent again next time
    Failed,              // nothing of the image reached it
    IncompleteImage,     // part of an image reached it
    Interrupted,         // stopped by a signal before a block was sent
};

// "not-run", "up-to-date", "updated", "sent-not-confirmed", "failed",
// "incomplete-image", "interrupted": the report's and the state's words.
QString resultName(DeviceResult result);
// Whether a run with this outcome has done its work (exit status 0).
bool resultDone(DeviceResult result);

struct DeviceOutcome {
    int device = -1;
    DeviceResult result = DeviceResult::NotRun;
    int attempts = 0;
    qint64 elapsedMs = 0;      // all attempts together
    bool confirmed = false;    // every block acknowledged by the device
    QString reason;            // why it is not updated: the last attempt's, after what it holds
    QDateTime started;         // UTC; invalid when not sent
    QDateTime finished;
    QJsonObject transfer;      // the last attempt, as velumet-cli --report tells it; empty when none
    // Part of an image reached the device (in this run or an earlier one)
    // and no complete one since: the last block sent, of how many. 0: none.
    int incompleteBlock = 0;
    int incompleteBlockCount = 0;
};

// How many devices ended each way.
struct ResultCounts {
    int updated = 0, sentNotConfirmed = 0, upToDate = 0, failed = 0, incomplete = 0, interrupted = 0, notRun = 0;
};
ResultCounts countResults(const QVector<DeviceOutcome>& outcomes);

struct LinkPlan {
    int link = -1;
    QVector<int> send;         // devices to send, in order
    QVector<int> upToDate;     // devices that already hold their image
};

// Which selected devices each link sends; links without selected devices
// are left out. A device is skipped only when the state records it updated,
// confirmed by the device, with this image at this link and address;
// `resend` sends to it anyway.
QVector<LinkPlan> planFleet(const Manifest& manifest, const FirmwareSet& firmware, const FleetState& state,
                            const QVector<int>& selected, bool resend);

// Every planned device in manifest order, as it stands before anything is
// sent: up to date, or not run yet (an incomplete image an earlier run left
// shows as such).
QVector<DeviceOutcome> plannedOutcomes(const Manifest& manifest, const FleetState& state, const QVector<LinkPlan>& plan);


class FleetRun : public QObject {
    Q_OBJECT
public:
    // `dumps`: hex dumps of the traffic among the log lines (-v).
    FleetRun(const Manifest& manifest, const FirmwareSet& firmware, FleetState& state,
             QVector<LinkPlan> plan, int jobs, bool dumps = false, QObject* parent = nullptr);
    ~FleetRun() override;

    void start();
    // Stops every link at once (the transfer under way is cut off and so
    // recorded); allDone follows.
    void interrupt();
    bool interrupted() const { return m_interrupted; }
    // Why the state file could not be written during the run; empty when it
    // always could. From the first failure on no attempt starts (those under
    // way end), and the devices not reached end not run.
    const QString& stateFailure() const { return m_stateFailure; }

    // Every planned device, in manifest order.
    const QVector<DeviceOutcome>& outcomes() const { return m_outcomes; }
    const QVector<LinkPlan>& plan() const { return m_plan; }

    // The link's workers, while they run (for a benchmark's timing).
    const QVector<LinkWorker*>& workers() const { return m_workers; }

signals:
    // The attempt is recorded as sending in the state file; its first byte follows.
    void attemptStarted(int device, int attempt);
    void progress(int device, int block, int count);
    void logLine(int device, const QString& line);
    void attemptFinished(const AttemptEnd& end);
    void linkStarted(int link);
    void linkFinished(int link);
    void stateNotSaved(const QString& reason);
    // A device ended without an attempt of its own (its link is down, the
    // state file could not be written).
    void deviceNotRun(int device, const QString& reason);
    void allDone();

private:
    struct Running {
        int plan;
        QThread* thread;
        LinkWorker* worker;
    };

    void startLinks();
    void startLink(int planIndex);
    void linkDone(int planIndex);
    void onAttemptStarting(LinkWorker* worker, int device, int attempt);
    void onAttemptFinished(const AttemptEnd& end);
    void onNotRun(int device, const QString& reason);
    // Sets what the device holds now, keeping the worst.
    void settle(DeviceOutcome& o, DeviceResult result, const QString& reason);
    void recordOutcome(const DeviceOutcome& o);
    DeviceOutcome& outcomeOf(int device);
    void commitSoon();
    void commitState();
    void stateLost(const QString& reason);

    const Manifest& m_manifest;
    const FirmwareSet& m_firmware;
    FleetState& m_state;
    const QVector<LinkPlan> m_plan;
    const int m_jobs;
    const bool m_dumps;
    QVector<DeviceOutcome> m_outcomes;
    QVector<Running> m_running;
    QVector<LinkWorker*> m_workers;
    int m_nextPlan = 0;
    bool m_interrupted = false;
    bool m_allDone = false;
    QString m_stateFailure;
    // Attempts recorded as sending, waiting for the record's sync.
    struct Starting {
        LinkWorker* worker;
        int device;
        int attempt;
    };
    QVector<Starting> m_starting;
    bool m_commitPending = false;
};
