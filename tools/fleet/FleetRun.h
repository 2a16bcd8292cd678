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

enum class DeviceResult { NotRun, UpToDate, Updated, Failed, Interrupted };

// "updated", "up-to-date", "failed", "interrupted", "not-run"
QString resultName(DeviceResult result);

struct DeviceOutcome {
    int device = -1;
    DeviceResult result = DeviceResult::NotRun;
    int attempts = 0;
    qint64 elapsedMs = 0;      // all attempts together
    bool confirmed = false;    // every block acknowledged by the device
    QString reason;            // of the last failed attempt
    QDateTime started;         // UTC; invalid when not sent
    QDateTime finished;
    QJsonObject transfer;      // the last attempt, as velumet-cli --report tells it; empty when none
};

struct LinkPlan {
    int link = -1;
    QVector<int> send;         // devices to send, in order
    QVector<int> upToDate;     // devices that already hold their image
};

// Which selected devices each link sends; links without selected devices are left out.
QVector<LinkPlan> planFleet(const Manifest& manifest, const FirmwareSet& firmware, const FleetState& state,
                            const QVector<int>& selected, bool force);

// The state entry's identity of a device on its link.
QString protocolName(const FleetDevice& device);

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

    // Every planned device, in manifest order.
    const QVector<DeviceOutcome>& outcomes() const { return m_outcomes; }
    const QVector<LinkPlan>& plan() const { return m_plan; }

    // The link's workers, while they run (for a benchmark's timing).
    const QVector<LinkWorker*>& workers() const { return m_workers; }

signals:
    void attemptStarted(int device, int attempt);
    void progress(int device, int block, int count);
    void logLine(int device, const QString& line);
    void attemptFinished(const AttemptEnd& end);
    void linkStarted(int link);
    void linkFinished(int link);
    void stateNotSaved(const QString& reason);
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
    void onAttemptStarted(int device, int attempt);
    void onAttemptFinished(const AttemptEnd& end);
    DeviceOutcome& outcomeOf(int device);
    void saveState();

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
};
