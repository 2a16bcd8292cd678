#pragma once
// A timer with the desktop toolkit's rules, which the transfer relies on:
// - it fires every interval until disabled;
// - enabling a running timer does not restart its period (QTimer::start would);
// - setting the interval it already has changes nothing; another interval
//   restarts a running timer's period;
// - an interval of 0 never fires; a negative interval is a very long one
//   (the toolkit read it as an unsigned count of milliseconds, over 49
//   days), so it never fires in practice either.
// Runs on the thread that owns it. Each period ends at a deadline k periods
// after the start, without drift, and never before it: the precise Qt timer
// underneath is armed for the rest of the period rounded up to a whole
// millisecond (Qt counts its waits in milliseconds), so a period ends at its
// deadline or within about a millisecond after it. Should it fire early all
// the same, it is armed again for what is left. Between deadlines the thread
// waits in its event loop.

#include <QObject>
#include <QTimer>

#include <chrono>

class ToolkitTimer : public QObject {
    Q_OBJECT
public:
    explicit ToolkitTimer(int intervalMs, QObject* parent = nullptr);

    int interval() const { return m_interval; }
    void setInterval(int ms);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);

    // The running QTimer underneath, for tests that compare its remaining time.
    const QTimer& innerTimer() const { return m_timer; }

signals:
    void OnTimer();

private:
    using Clock = std::chrono::steady_clock;

    void apply();
    void armForDeadline();
    void innerTimeout();

    QTimer m_timer;                 // single shot, armed for the deadline
    Clock::time_point m_deadline;   // end of the running period
    int m_interval;
    bool m_enabled = false;
};
