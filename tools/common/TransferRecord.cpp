/*
 * Counts the engine's frame events and derives progress, speed and the closing words from the
 * counts. watch() has to connect the engine before its first frame, or that frame is missed;
 * start() and stop() bound the time. start() sets the times anew but leaves the counters, so each
 * transfer needs a record of its own.
 */
#include "tools/common/TransferRecord.h"

// Frame 0 is the start frame and blocks count from 1, so 7 blocks need 8 entries.
TransferRecord::TransferRecord(int blockCount, int blockSize, bool answersAwaited, QObject* parent)
    : QObject(parent), m_blockCount(blockCount), m_blockSize(blockSize), m_awaited(answersAwaited),
      m_frames(blockCount + 1)
{
}

void TransferRecord::watch(TransferEngine& engine)
{
    connect(&engine, &TransferEngine::frameEvent, this, &TransferRecord::frameEvent);
}

void TransferRecord::start()
{
    m_clock.start();
    // -1 marks a transfer still running; elapsedMs() then reads the clock instead of a fixed end.
    m_endMs = -1;
    m_startedAt = QDateTime::currentDateTimeUtc();
    m_endedAt = QDateTime();
}

void TransferRecord::stop()
{
    // The first stop() counts: a later one, or one before start(), changes nothing.
    if (!m_clock.isValid() || m_endMs >= 0)
        return;
    m_endMs = m_clock.elapsed();
    m_endedAt = QDateTime::currentDateTimeUtc();
}

qint64 TransferRecord::elapsedMs() const
{
    if (!m_clock.isValid())
        return 0;
    return m_endMs >= 0 ? m_endMs : m_clock.elapsed();
}

double TransferRecord::bytesPerSecond() const
{
    const qint64 ms = elapsedMs();
    // For example, 5 blocks of 512 bytes done in 2000 ms give 1280 bytes per second.
    return ms > 0 ? double(bytesDone()) * 1000.0 / double(ms) : 0.0;
}

void TransferRecord::frameEvent(TransferEngine::FrameEvent event, int number)
{
    if (number < 0 || number >= m_frames.size())
        return;
    Frame& f = m_frames[number];
    switch (event) {
    case TransferEngine::FrameEvent::Written:
        ++f.attempts;
        m_current = number;
        // A repeated frame raises its attempts, but writing an earlier one again must not lower
        // the highest block sent.
        m_highestSent = std::max(m_highestSent, number);
        break;
    case TransferEngine::FrameEvent::Accepted:
        // A block accepted twice counts once; otherwise the total could pass the block count and
        // the equality test in confirms() would fail.
        if (!f.acknowledged && number > 0)
            ++m_acknowledged;
        f.acknowledged = true;
        break;
    case TransferEngine::FrameEvent::Refused:
        ++f.refusals;
        break;
    case TransferEngine::FrameEvent::TimedOut:
        ++f.timeouts;
        break;
    }
    emit progressed();
}

QString TransferRecord::stoppedAt() const
{
    // Covers both -1, nothing written yet, and 0, the start frame itself.
    if (m_current <= 0)
        return QStringLiteral("at the start frame");
    return QStringLiteral("at block %1 of %2").arg(m_current).arg(m_blockCount);
}

QString TransferRecord::deviceState() const
{
    // Also true when only the start frame was written, as it is number 0.
    if (m_highestSent == 0)
        return QStringLiteral("no block was sent");
    // Cut off while the line still carried bytes after the last answer.
    if (m_awaited && m_blockCount > 0 && m_acknowledged == m_blockCount)
        return QStringLiteral("the device acknowledged every block");
    // A paced transfer ends here once any block was sent, because without answers nothing shows
    // what arrived.
    return QStringLiteral("the device holds an incomplete image");
}
