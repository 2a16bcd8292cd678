#include "platform/ToolkitTimer.h"

#include <algorithm>
#include <thread>

ToolkitTimer::ToolkitTimer(int intervalMs, QObject* parent)
    : QObject(parent), m_timer(this), m_interval(intervalMs) {
    m_recentLateness.fill(std::chrono::microseconds(50));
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

// The timer underneath counts whole milliseconds and fires a little late
// itself, so it is armed to fire at least a millisecond before the final
// sleep is due to begin.
void ToolkitTimer::armUntilDeadline() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - headStart() - Clock::now());
    m_timer.start(int(std::max<qint64>(0, left.count() - 1)));
}

// A sleep wakes some time after the moment asked for: the kernel's timer
// slack (50 us by default) and the scheduler's wake-up, which on a virtual or
// busy machine is as much again most of the time and several times that now
// and then. Slept to the deadline, every period would end that late, and a
// block that follows an answer after a short delay would carry it whole. So
// the sleep ends early by nearly the most that the last 32 sleeps woke late,
// and the rest is waited for on the clock. The single worst of them is left
// out, and each counts up to half a millisecond, so one moment the thread was
// not scheduled at all cannot make the next waits long, and a crowded machine
// costs a transfer paced at 5 ms at most a tenth of a core.
ToolkitTimer::Clock::duration ToolkitTimer::headStart() const {
    Clock::duration most{}, nextMost{};
    for (const Clock::duration late : m_recentLateness) {
        if (late > most) {
            nextMost = most;
            most = late;
        } else if (late > nextMost) {
            nextMost = late;
        }
    }
    return nextMost + std::chrono::microseconds(20);
}

void ToolkitTimer::waitForDeadline() {
    constexpr Clock::duration mostCounted = std::chrono::microseconds(500);
    const auto wakeAt = m_deadline - headStart();
    if (Clock::now() < wakeAt) {
        std::this_thread::sleep_until(wakeAt);
        const auto late = std::clamp<Clock::duration>(Clock::now() - wakeAt, Clock::duration::zero(), mostCounted);
        m_recentLateness[m_nextSample] = late;
        m_nextSample = (m_nextSample + 1) % LatenessSamples;
    }
    while (Clock::now() < m_deadline) {
    }
}

void ToolkitTimer::innerTimeout() {
    waitForDeadline(); // a millisecond or two
    // The next period ends one interval after this one; a period missed
    // altogether (the thread was busy) is not made up for, as with the toolkit.
    const auto period = std::chrono::milliseconds(m_interval);
    m_deadline += period;
    if (m_deadline <= Clock::now())
        m_deadline = Clock::now() + period;
    armUntilDeadline();
    emit OnTimer();
}
