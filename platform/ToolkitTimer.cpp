#include "platform/ToolkitTimer.h"

#include <algorithm>
#include <thread>

ToolkitTimer::ToolkitTimer(int intervalMs, QObject* parent)
    : QObject(parent), m_timer(this), m_interval(intervalMs) {
    // A child of this object, so that it follows it to another thread.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ToolkitTimer::innerTimeout);
}

void ToolkitTimer::setInterval(int ms) {
    if (ms == m_interval)
        return;
    m_interval = ms;
    apply();
}

void ToolkitTimer::setEnabled(bool on) {
    if (on == m_enabled)
        return;
    m_enabled = on;
    apply();
}

// Every real change starts a fresh period, or stops the timer when it must
// not fire: disabled, or an interval of zero or below.
void ToolkitTimer::apply() {
    m_timer.stop();
    if (m_enabled && m_interval > 0) {
        m_deadline = Clock::now() + std::chrono::milliseconds(m_interval);
        armUntilDeadline();
    }
}

void ToolkitTimer::armUntilDeadline() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
    m_timer.start(int(std::max<qint64>(0, left.count() - 1)));
}

// A sleep wakes some time after the moment asked for: the kernel's timer
// slack (50 us by default) and the scheduler's wake-up, which on a virtual or
// busy machine is as much again. Slept to the deadline, every period would
// end that late, and a block that follows an answer after a short delay would
// carry it whole. So the sleep ends early by as much as recent sleeps woke
// late, plus a little, and the rest (tens of microseconds) is waited for on
// the clock. A wake-up held off far longer (the thread was not scheduled) is
// learnt only up to 150 us, so one such moment cannot make the next waits
// long, nor can a crowded machine make every waiting thread watch the clock
// for long.
void ToolkitTimer::waitForDeadline() {
    using std::chrono::microseconds;
    constexpr auto extra = microseconds(20);
    constexpr auto mostLearnt = microseconds(150);
    const auto wakeAt = m_deadline - m_wakeLateness - extra;
    if (Clock::now() < wakeAt) {
        std::this_thread::sleep_until(wakeAt);
        const auto late = std::clamp<Clock::duration>(Clock::now() - wakeAt, Clock::duration::zero(), mostLearnt);
        m_wakeLateness += (late - m_wakeLateness) / 8;
    }
    while (Clock::now() < m_deadline) {
    }
}

void ToolkitTimer::innerTimeout() {
    waitForDeadline(); // under a millisecond
    // The next period ends one interval after this one; a period missed
    // altogether (the thread was busy) is not made up for, as with the toolkit.
    const auto period = std::chrono::milliseconds(m_interval);
    m_deadline += period;
    if (m_deadline <= Clock::now())
        m_deadline = Clock::now() + period;
    armUntilDeadline();
    emit OnTimer();
}
