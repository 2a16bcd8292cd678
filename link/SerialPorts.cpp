#include "link/SerialPorts.h"

#include "link/SerialPorts_p.h"
#include "link/TComPort.h"

#include <QSerialPortInfo>

namespace SerialPorts {

namespace {

QString hex4(quint16 id)
{
    return QString::number(id, 16).rightJustified(4, u'0');
}

SerialPortEntry entryOf(const QSerialPortInfo& info, const QHash<QString, QStringList>& stable)
{
    SerialPortEntry e;
    e.name = info.portName();
    e.device = detail::deviceOf(e.name);
    if (e.device.isEmpty())
        e.device = info.systemLocation();
    e.description = info.description();
    e.manufacturer = info.manufacturer();
    if (info.hasVendorIdentifier() && info.hasProductIdentifier())
        e.usbIds = hex4(info.vendorIdentifier()) + u':' + hex4(info.productIdentifier());
    e.serialNumber = info.serialNumber();
    e.stableNames = stable.value(e.device);
    return e;
}

} // namespace

QList<SerialPortEntry> available(const QString& stableFolder)
{
    const QHash<QString, QStringList> stable = detail::stableNames(stableFolder);
    QHash<QString, QSerialPortInfo> byName;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        byName.insert(info.portName(), info);
    QList<SerialPortEntry> entries;
    // The port box's order; its stable names are listed with their devices.
    for (const QString& name : TComPort::PortList()) {
        if (byName.contains(name))
            entries << entryOf(byName.value(name), stable);
    }
    return entries;
}

SerialPortEntry describe(const QString& nameOrPath, const QString& stableFolder)
{
    const QString device = detail::deviceOf(nameOrPath);
    const QList<SerialPortEntry> ports = available(stableFolder);
    for (const SerialPortEntry& port : ports) {
        if (port.name.compare(nameOrPath, Qt::CaseInsensitive) == 0
            || (!device.isEmpty() && port.device == device) || port.stableNames.contains(nameOrPath)) {
            SerialPortEntry e = port;
            e.name = nameOrPath;
            return e;
        }
    }
    SerialPortEntry e;
    e.name = nameOrPath;
    e.device = device;
    e.present = !device.isEmpty();
    if (e.present) {
        e.description = detail::unreportedKind(device);
        e.stableNames = detail::stableNames(stableFolder).value(device);
    }
    return e;
}

QString descriptionOf(const QString& name)
{
    const SerialPortEntry entry = describe(name);
    return entry.present ? entry.description.trimmed() : QString();
}

} // namespace SerialPorts
