#include "link/TComPort_p.h"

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
QString TComPortSystem::systemLocation(const QString& portName)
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

bool TComPortSystem::lineHungUp(const QSerialPort& port)
{
    pollfd p{int(port.handle()), 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

int TComPortSystem::bytesInDriver(const QSerialPort& port)
{
    int queued = 0;
    return ::ioctl(port.handle(), TIOCOUTQ, &queued) == 0 ? queued : 0;
}

int LineErrorCounts::take(QSerialPort& port)
{
    serial_icounter_struct now{};
    if (::ioctl(port.handle(), TIOCGICOUNT, &now) == -1)
        return 0;   // no counters on this driver
    int errors = 0;
    if (m_known) {
        if (now.frame != m_frame) errors |= TComPort::ceFrame;
        if (now.overrun != m_overrun) errors |= TComPort::ceOverrun;
        if (now.parity != m_parity) errors |= TComPort::ceRxParity;
        if (now.brk != m_break) errors |= TComPort::ceBreak;
        if (now.buf_overrun != m_bufferOverrun) errors |= TComPort::ceRxOver;
    }
    m_known = true;
    m_frame = now.frame;
    m_overrun = now.overrun;
    m_parity = now.parity;
    m_break = now.brk;
    m_bufferOverrun = now.buf_overrun;
    return errors;
}
