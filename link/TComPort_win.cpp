#include "link/TComPort_p.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <climits>
#include <windows.h>

QString TComPort::DefaultPortName()
{
    return QStringLiteral("COM1");
}

// The serial library opens "COM3" as \\.\COM3 itself.
QString TComPortSystem::systemLocation(const QString& portName)
{
    return portName;
}

QStringList TComPort::PortList()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        names << info.portName();
    // COM2 before COM10; names without a number after the others.
    const auto number = [](const QString& name) {
        bool ok = false;
        const int n = name.mid(3).toInt(&ok);
        return name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) && ok ? n : INT_MAX;
    };
    std::stable_sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        const int na = number(a), nb = number(b);
        return na != nb ? na < nb : a < b;
    });
    return names;
}

// A port whose device has gone (a USB adapter pulled out) no longer answers
// for its settings.
bool TComPortSystem::lineHungUp(const QSerialPort& port)
{
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    return !::GetCommState(port.handle(), &dcb);
}

// Asking the driver (ClearCommError) would take its error flags with the
// answer; the drain on the worker thread waits for its queue instead.
int TComPortSystem::bytesInDriver(const QSerialPort&)
{
    return 0;
}

// The driver's error flags since they were last taken; their values are the
// LineError bits.
int LineErrorCounts::take(QSerialPort& port)
{
    DWORD errors = 0;
    if (!::ClearCommError(port.handle(), &errors, nullptr))
        return 0;
    return int(errors) & (TComPort::ceRxOver | TComPort::ceOverrun | TComPort::ceRxParity | TComPort::ceFrame
                          | TComPort::ceBreak);
}
