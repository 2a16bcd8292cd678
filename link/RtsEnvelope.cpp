#include "link/RtsEnvelope.h"

#include "link/TComPort.h"

#include <QThread>

#include <algorithm>

RtsEnvelope::RtsEnvelope(TComPort& port, std::function<int()> rtsMs, QObject* parent)
    : QObject(parent), m_port(port), m_rtsMs(std::move(rtsMs)) {}

void RtsEnvelope::write(const QByteArray& frame)
{
    m_port.setRTS(true);
    sleepRtsTime();
    m_port.Write(frame);
}

void RtsEnvelope::txEmpty()
{
    sleepRtsTime();
    m_port.setRTS(false);
}

void RtsEnvelope::sleepRtsTime() const
{
    QThread::msleep(static_cast<unsigned long>(std::max(1, m_rtsMs())));
}
