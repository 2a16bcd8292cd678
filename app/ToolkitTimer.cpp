#include "app/ToolkitTimer.h"

ToolkitTimer::ToolkitTimer(int intervalMs, QObject* parent)
    : QObject(parent), m_timer(this), m_interval(intervalMs) {
    // A child of this object, so that it follows it to another thread.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ToolkitTimer::OnTimer);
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
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
}
