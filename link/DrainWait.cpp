#include "link/DrainWait.h"

DrainWait::DrainWait(std::function<bool()> everythingLeft, std::function<QString(int)> tooLong, int pollMs,
                     QObject* parent)
    : QObject(parent), m_everythingLeft(std::move(everythingLeft)), m_tooLong(std::move(tooLong))
{
    m_limit.setSingleShot(true);
    m_limit.setTimerType(Qt::PreciseTimer);   // a bound is never cut short
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (waiting())
            end(false, m_tooLong(m_limit.interval()));
    });
    m_poll.setInterval(pollMs);
    connect(&m_poll, &QTimer::timeout, this, &DrainWait::check);
}

void DrainWait::begin(int limitMs)
{
    m_state = State::Waiting;
    m_limit.start(limitMs);
    if (m_poll.interval() > 0)
        m_poll.start();
    QMetaObject::invokeMethod(this, &DrainWait::check, Qt::QueuedConnection);
}

void DrainWait::setLimit(int limitMs)
{
    if (waiting())
        m_limit.start(limitMs);
}

void DrainWait::fail(const QString& reason)
{
    m_state = State::Failing;
    m_limit.stop();
    m_poll.stop();
    QMetaObject::invokeMethod(this, [this, reason] {
        if (m_state == State::Failing)
            end(false, reason);
    }, Qt::QueuedConnection);
}

void DrainWait::check()
{
    // The test may have ended the wait itself, through a nested check().
    if (waiting() && m_everythingLeft() && waiting())
        end(true, QString());
}

void DrainWait::cancel()
{
    m_state = State::Idle;
    m_limit.stop();
    m_poll.stop();
}

void DrainWait::end(bool ok, const QString& reason)
{
    cancel();
    emit drained(ok, reason);
}
