#pragma once
// A timer with the desktop toolkit's rules, which the transfer relies on:
// - it fires every interval until disabled;
// - enabling a running timer does not restart its period (QTimer::start would);
// - setting the interval it already has changes nothing; another interval
//   restarts a running timer's period;
// - an interval of 0 never fires; a negative interval is a very long one
//   (the toolkit read it as an unsigned count of milliseconds, over 49
//   days), so it never fires in practice either.
// Runs on the thread that owns it. Each period ends at an exact deadline
// (k periods after the start, without drift): Qt counts its timer waits in
// whole milliseconds, so the timer underneath is armed a millisecond or more
// early, the thread sleeps until shortly before the deadline and watches the
// clock for the rest; frames paced by it leave on time to well within a
// millisecond.

#include <QObject>
#include <QTimer>

#include <array>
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
    void armUntilDeadline();
    void innerTimeout();
    void waitForDeadline();
    Clock::duration headStart() const;

    QTimer m_timer;                 // single shot, armed before each deadline
    Clock::time_point m_deadline;   // end of the running period
    // How late the last sleeps of this timer's thread woke, each counted up
    // to a bound; the sleep before a deadline ends early by nearly the most
    // of them, and the clock is watched for the rest.
    static constexpr int LatenessSamples = 32;
    std::array<Clock::duration, LatenessSamples> m_recentLateness;
    int m_nextSample = 0;
    int m_interval;
    bool m_enabled = false;
};
