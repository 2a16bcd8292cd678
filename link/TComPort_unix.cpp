#include "link/TComPort.h"

#include <QFileInfo>
#include <QSerialPortInfo>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>

QString TComPort::DefaultPortName()
{
    return QStringLiteral("ttyS0");
}

// "ttyUSB0" is the device /dev/ttyUSB0; anything with a "/" is a path. A
// symlink is resolved so that the port's lock names the real device, and a
// second opening through another name is refused like any other.
QString TComPort::systemLocation(const QString& portName)
{
    if (!portName.contains(QLatin1Char('/')))
        return QStringLiteral("/dev/") + portName;
    const QFileInfo info(portName);
    const QString real = info.canonicalFilePath();
    return real.isEmpty() ? info.absoluteFilePath() : real;
}

QStringList TComPort::PortList()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        names << info.portName();
    names.sort();
    return names + StableNames();
}

bool TComPort::lineHungUp() const
{
    pollfd p{int(m_port.handle()), 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

int TComPort::bytesInDriver() const
{
    int queued = 0;
    return ::ioctl(m_port.handle(), TIOCOUTQ, &queued) == 0 ? queued : 0;
}

int TComPort::newLineErrors()
{
    serial_icounter_struct now{};
    if (::ioctl(m_port.handle(), TIOCGICOUNT, &now) == -1)
        return 0;   // no counters on this driver
    LineCounters& was = m_counters;
    int errors = 0;
    if (was.known) {
        if (now.frame != was.frame) errors |= ceFrame;
        if (now.overrun != was.overrun) errors |= ceOverrun;
        if (now.parity != was.parity) errors |= ceRxParity;
        if (now.brk != was.brk) errors |= ceBreak;
        if (now.buf_overrun != was.bufOverrun) errors |= ceRxOver;
    }
    was = {true, now.frame, now.overrun, now.parity, now.brk, now.buf_overrun};
    return errors;
}
