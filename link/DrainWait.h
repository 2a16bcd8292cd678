#pragma once
// A bounded wait until everything a link was given has left it: the end of
// a serial frame's RS-485 envelope, or a TCP peer's acknowledgement of every
// byte sent. The owner says what "everything has left" means, how a wait
// that took too long is worded, and calls check() whenever something that
// may end the wait has changed; a poll interval covers what raises no event
// (a peer's acknowledgements).
//
// drained() comes once per wait, always from the event loop and never inside
// begin() or fail(): drained(true) once everything has left; drained(false,
// tooLong(limit)) when the bound passes first; drained(false, reason) after
// fail(). cancel() (the link has closed: its own signal tells) ends a wait,
// or a failure on its way, without drained().

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class DrainWait : public QObject {
    Q_OBJECT
public:
    // everythingLeft() may itself call check() (a flush reporting written
    // bytes); pollMs 0: no polling.
    DrainWait(std::function<bool()> everythingLeft, std::function<QString(int limitMs)> tooLong, int pollMs = 0,
              QObject* parent = nullptr);

    // Starts the wait, bounded by limitMs from now (a wait already running
    // is bounded afresh); the first check comes from the event loop.
    void begin(int limitMs);
    // A running wait bounded afresh by limitMs from now.
    void setLimit(int limitMs);
    // There is nothing to wait on (the link is not open): drained(false,
    // reason) from the event loop.
    void fail(const QString& reason);
    void check();
    void cancel();
    bool waiting() const { return m_state == State::Waiting; }

signals:
    void drained(bool ok, const QString& reason);

private:
    enum class State { Idle, Waiting, Failing };

    void end(bool ok, const QString& reason);

    std::function<bool()> m_everythingLeft;
    std::function<QString(int)> m_tooLong;
    State m_state = State::Idle;
    QTimer m_limit;
    QTimer m_poll;
};
