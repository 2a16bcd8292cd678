#pragma once
// The RS-485 envelope around every serial frame: the bus driver (RTS) goes on
// a lead time before the first byte and stays on a hold time after the last
// bit has left the line, so the device hears the whole frame and the bus is
// free for its answer afterwards.
//
// Both times are the one RTS time, read at the moment of use (below 1 ms
// reads as 1 ms). They are waited with timers on the owning thread, which
// goes on handling events meanwhile. Envelopes never overlap: a frame
// written while another one's envelope runs waits its turn, in order.

#include "link/DrainWait.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>

class TComPort;

class RtsEnvelope : public QObject {
    Q_OBJECT
public:
    RtsEnvelope(TComPort& port, std::function<int()> rtsMs, QObject* parent = nullptr);

    // Queues the frame for its envelope: RTS on, lead time, the frame
    // (TComPort::Write), last bit out, hold time, RTS off. Throws ELinkError
    // when the port is not open.
    void write(const QByteArray& frame);

    // Waits until every frame written has left the line and its envelope has
    // ended (RTS off); drained(true) follows from the event loop.
    // drained(false, why) for a port that has stopped sending: one that does
    // not carry what it holds within its wire time at the port's rate, the
    // RTS times and a margin (1 s and a tenth), counted afresh as each frame
    // goes to the port; or one that is not open. A port that closes
    // meanwhile ends the wait without drained (its OnDeactivate tells).
    void drain();
    // True while no frame waits and no envelope runs.
    bool idle() const { return m_phase == Phase::Idle && m_queue.empty(); }

public slots:
    // Connected to TComPort::OnTxEmpty, or called from its handler: the
    // frame's last bit is out; the hold time starts.
    void txEmpty();

signals:
    void drained(bool ok, const QString& reason);

private:
    enum class Phase { Idle, Lead, Sending, Hold };

    int rtsTime() const;
    void startNext();
    void timerEnded();
    int drainLimit() const;
    void reset();

    TComPort& m_port;
    std::function<int()> m_rtsMs;
    Phase m_phase = Phase::Idle;
    std::deque<QByteArray> m_queue;   // frames waiting for their envelope
    QTimer m_timer;                   // lead or hold time
    DrainWait m_drain;
};
