#pragma once
// A timer with the desktop toolkit's rules, which the transfer relies on:
// - it fires every interval until disabled;
// - enabling a running timer does not restart its period (QTimer::start would);
// - setting the interval it already has changes nothing; another interval
//   restarts a running timer's period;
// - an interval of 0 never fires; a negative interval is a very long one
//   (the toolkit read it as an unsigned count of milliseconds, over 49
//   days), so it never fires in practice either.
// Runs on the thread that owns it, with precise timing.

#include <QObject>
#include <QTimer>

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
    void apply();

    QTimer m_timer;
    int m_interval;
    bool m_enabled = false;
};
