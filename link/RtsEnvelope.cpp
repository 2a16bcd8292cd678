#include "link/RtsEnvelope.h"

#include "link/TComPort.h"
#include "protocol/Errors.h"
#include "protocol/WireTime.h"

#include <algorithm>
#include <climits>

namespace {

// On top of the line's own time: the port's clock may be a little slow, and
// the event loop a little late.
qint64 drainMargin(qint64 lineMs)
{
    return 1000 + lineMs / 10;
}

} // namespace

RtsEnvelope::RtsEnvelope(TComPort& port, std::function<int()> rtsMs, QObject* parent)
    : QObject(parent), m_port(port), m_rtsMs(std::move(rtsMs)),
      m_drain([this] { return idle(); }, [this](int limitMs) {
          return QStringLiteral("A porta serial %1 não terminou de transmitir em %2 ms")
              .arg(m_port.PortName(), QString::number(limitMs));
      })
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RtsEnvelope::timerEnded);
    connect(&m_drain, &DrainWait::drained, this, &RtsEnvelope::drained);
    // Frames still waiting belong to the closed port.
    connect(&m_port, &TComPort::OnDeactivate, this, &RtsEnvelope::reset);
}

int RtsEnvelope::rtsTime() const
{
    return std::max(1, m_rtsMs());
}

void RtsEnvelope::write(const QByteArray& frame)
{
    if (!m_port.Active())
        throw ELinkError(QStringLiteral("Port %1 is not open").arg(m_port.PortName()));
    m_queue.push_back(frame);
    if (m_phase == Phase::Idle)
        startNext();
}

void RtsEnvelope::startNext()
{
    if (m_queue.empty()) {
        m_drain.check();
        return;
    }
    m_port.setRTS(true);
    m_phase = Phase::Lead;
    m_timer.start(rtsTime());
}

void RtsEnvelope::timerEnded()
{
    if (m_phase == Phase::Lead) {
        const QByteArray frame = m_queue.front();
        m_queue.pop_front();
        m_phase = Phase::Sending;
        try {
            m_port.Write(frame);
        } catch (const ELinkError&) {
            // Only a port that has closed refuses bytes; its OnDeactivate has
            // told the transfer already.
            reset();
            return;
        }
        if (m_drain.waiting())
            m_drain.setLimit(drainLimit());
        return;
    }
    if (m_phase == Phase::Hold) {
        m_port.setRTS(false);
        m_phase = Phase::Idle;
        startNext();
    }
}

void RtsEnvelope::txEmpty()
{
    if (m_phase != Phase::Sending)
        return;
    m_phase = Phase::Hold;
    m_timer.start(rtsTime());
}

void RtsEnvelope::drain()
{
    if (!m_port.Active()) {
        m_drain.fail(QStringLiteral("A porta serial %1 não está aberta").arg(m_port.PortName()));
        return;
    }
    m_drain.begin(drainLimit());
}

// The port must carry what it holds in its wire time at the port's rate and
// the margin, counted afresh whenever the next frame goes to the port: the
// frames still waiting for their envelope are not the port's yet, and the
// time between envelopes is the program's, not the line's.
int RtsEnvelope::drainLimit() const
{
    qint64 lineMs = m_port.LineTimeLeftMs() + 2 * rtsTime();
    if (m_phase == Phase::Lead && !m_queue.empty())
        lineMs += WireTime::ms(m_queue.front().size(), m_port.Baudrate());
    return int(std::min<qint64>(lineMs + drainMargin(lineMs), INT_MAX));
}

void RtsEnvelope::reset()
{
    m_timer.stop();
    m_queue.clear();
    m_phase = Phase::Idle;
    m_drain.cancel();
}
