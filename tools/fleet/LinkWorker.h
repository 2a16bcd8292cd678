#pragma once
// The devices of one link (one bus, one gateway), updated one after another
// by link sessions (tools/common/LinkSession) on a thread of the link's own:
// the engine's precise waits for one link never hold up another link's
// events. A device that fails is tried again after the link's other
// devices, up to its retries. A link that cannot be opened is down for the
// rest of the run: its other devices end at once, not run, with the reason.
//
// Before each attempt the worker asks for it to be recorded
// (attemptStarting) and sends nothing until proceed() answers.
//
// Lives on its link's thread: start(), stop(), proceed() and finishCurrent()
// are called there (queued); its signals reach the fleet's thread queued.

#include "image/PreparedFirmware.h"
#include "tools/common/LinkSession.h"
#include "transfer/LinkDescription.h"
#include "transfer/TransferHost.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QVector>
#include <memory>

// One device of the link, with everything its transfer needs.
struct LinkJob {
    int device = -1;                 // the fleet's index of the device
    TransferSettings settings;
    std::shared_ptr<const PreparedFirmware> firmware;   // shared, never written
    int attempts = 1;                // 1 + retries
};

struct AttemptEnd {
    int device = -1;
    int attempt = 0;
    bool ok = false;
    bool interrupted = false;        // stopped by stop(), not by the device or the link
    bool linkFailed = false;         // the link could not be opened
    bool retryFollows = false;       // another attempt is queued
    bool confirmed = false;          // every block acknowledged (answers awaited and ok)
    QString reason;                  // why it failed, in English
    qint64 elapsedMs = 0;
    // The attempt as velumet-cli --report tells a transfer: frame by frame,
    // times, result.
    QJsonObject transfer;
};
Q_DECLARE_METATYPE(AttemptEnd)

class LinkWorker : public QObject {
    Q_OBJECT
public:
    // With `dumps`, the log lines carry a hex dump of every frame written and
    // every chunk read, stamped with the moment, as velumet-cli -v shows them.
    LinkWorker(LinkDescription link, QVector<LinkJob> jobs, bool dumps = false, QObject* parent = nullptr);
    ~LinkWorker() override;

    // On the link's thread.
    void start();
    // Ends the transfer under way at once (the link is closed) and starts no
    // other; attemptFinished(interrupted) and done follow.
    void stop();
    // The answer to attemptStarting: empty, the attempt is recorded and
    // starts; otherwise why not, and the link's devices not yet done end
    // not run with it.
    void proceed(const QString& refusal);
    // Starts no other attempt: the one under way ends as it would, the
    // devices still waiting end not run with `reason`; done follows.
    void finishCurrent(const QString& reason);

signals:
    // Asks for the attempt to be recorded; nothing is sent before proceed().
    void attemptStarting(int device, int attempt);
    // Block `block` of `count` is being sent (0: the start frame).
    void progress(int device, int block, int count);
    // A complete line of the device's log, as the window would show it.
    void logLine(int device, const QString& line);
    // A frame has been handed to the link; emitted on the link's thread, for
    // a benchmark timing departures (connect directly).
    void frameLeaving(int device);
    void attemptFinished(const AttemptEnd& end);
    // A device the link gives up without an attempt of its own.
    void notRun(int device, const QString& reason);
    void done();

private:
    struct Pending {
        int job;
        int attempt;
    };

    void next();
    void startAttempt();
    void giveUpWaiting(const QString& reason);
    void sessionFinished(const LinkSession::Verdict& verdict);
    void endAttempt(const LinkSession::Verdict& verdict);

    const LinkDescription m_link;
    const QVector<LinkJob> m_jobs;
    const bool m_dumps;
    QQueue<Pending> m_queue;
    Pending m_current{-1, 0};
    std::unique_ptr<LinkSession> m_session;   // the attempt under way
    QElapsedTimer m_clock;
    bool m_stopping = false;
    bool m_finishing = false;      // finishCurrent(): no attempt starts any more
    QString m_finishReason;
    bool m_awaitingRecord = false; // attemptStarting sent, proceed() not yet come
    bool m_done = false;
};
