/*
 * Queues answers with the time each is due and writes them in order from a single timer. A change
 * of sender empties the queue.
 */
#include "tools/devsim/DeviceLink.h"

DeviceLink::DeviceLink(QObject* parent) : QObject(parent)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DeviceLink::writeDue);
}

void DeviceLink::writeLater(const QByteArray& bytes, int delayMs)
{
    // An answer due sooner than one queued before it still waits its turn. With nothing waiting
    // and no delay, it is written before this call returns.
    m_pending.enqueue({m_clock.elapsed() + qMax(0, delayMs), bytes});
    if (!m_timer.isActive())
        writeDue();
}

void DeviceLink::writeDue()
{
    while (!m_pending.isEmpty() && m_pending.head().due <= m_clock.elapsed()) {
        const QByteArray bytes = m_pending.dequeue().bytes;
        write(bytes);
        emit written(bytes);
    }
    if (!m_pending.isEmpty())
        m_timer.start(int(qMax<qint64>(0, m_pending.head().due - m_clock.elapsed())));
}

void DeviceLink::announceSender(const QString& who)
{
    // Cleared before the signal, so answers queued by its receivers are kept.
    m_pending.clear();
    m_timer.stop();
    emit senderConnected(who);
}

void DeviceLink::announceGone()
{
    m_pending.clear();
    m_timer.stop();
    emit senderGone();
}
