#include "platform/ToolkitTimer.h"

#include <algorithm>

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
        armForDeadline();
    }
}

// A precise Qt timer fires no earlier than the whole milliseconds it was
// armed for, counted from a moment after this reading of the clock.
void ToolkitTimer::armForDeadline() {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
    m_timer.start(int(std::max<qint64>(0, left.count())));
}

void ToolkitTimer::innerTimeout() {
    if (Clock::now() < m_deadline) {
        armForDeadline();
        return;
    }
    // The next period ends one interval after this one; a period missed
    // altogether (the thread was busy) is not made up for, as with the toolkit.
    const auto period = std::chrono::milliseconds(m_interval);
    m_deadline += period;
    if (m_deadline <= Clock::now())
        m_deadline = Clock::now() + period;
    armForDeadline();
    emit OnTimer();
}
