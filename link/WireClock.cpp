#include "link/WireClock.h"

#include "protocol/WireTime.h"

#include <algorithm>

void WireClock::start(int baud)
{
    stop();
    m_baud = baud;
    m_lineFreeAt = {};
    m_bytesWritten = 0;
    m_bytesHanded = 0;
}

void WireClock::stop()
{
    ++m_session;
    m_ends.clear();
    m_writesToDrain = 0;
    m_writesDraining = 0;
    m_writesDriverDrained = 0;
}

void WireClock::carry(qint64 count, Clock::time_point now)
{
    const Clock::time_point start = std::max(now, m_lineFreeAt);
    for (WriteEnd& end : m_ends) {
        if (end.offset > m_bytesHanded + count)
            break;
        if (end.onLine == Clock::time_point::max())
            end.onLine = start + WireTime::of(end.offset - m_bytesHanded, m_baud);
    }
    m_bytesHanded += count;
    m_lineFreeAt = start + WireTime::of(count, m_baud);
}

qint64 WireClock::msUntilFree(Clock::time_point now) const
{
    return m_lineFreeAt > now ? std::chrono::ceil<std::chrono::milliseconds>(m_lineFreeAt - now).count() : 0;
}

void WireClock::written(qint64 bytes, Clock::time_point now)
{
    ++m_writesToDrain;
    m_bytesWritten += bytes;
    // A write of nothing ends where the bytes before it end.
    m_ends.push_back({m_bytesWritten, allHanded() ? std::max(now, m_lineFreeAt) : Clock::time_point::max()});
}

int WireClock::startDrains()
{
    const int count = m_writesToDrain;
    m_writesDraining += count;
    m_writesToDrain = 0;
    return count;
}

bool WireClock::drainReported(std::uint64_t session)
{
    if (session != m_session || m_writesDriverDrained >= m_writesDraining)
        return false;
    ++m_writesDriverDrained;
    return true;
}

WireClock::Release WireClock::release(Clock::time_point now)
{
    if (m_writesDriverDrained == 0)
        return {};
    if (!m_ends.empty() && m_ends.front().onLine > now && m_ends.front().onLine != Clock::time_point::max())
        return {Release::Wait, std::chrono::ceil<std::chrono::milliseconds>(m_ends.front().onLine - now)};
    if (!m_ends.empty())
        m_ends.pop_front();
    --m_writesDriverDrained;
    --m_writesDraining;
    return {Release::Over, std::chrono::milliseconds(0), m_writesDraining == 0 && m_writesToDrain == 0};
}
