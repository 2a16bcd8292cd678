/*
 * Builds the port table as text: the heading, the ports the system reports, then those asked for
 * by name. row() makes five cells for each entry in the heading's order, which must stay so,
 * because text() may cut the last cell from every row.
 */
#include "tools/common/PortListing.h"

#include "link/SerialPorts.h"
#include "tools/common/ToolConsole.h"

#include <QDir>

namespace PortListing {

namespace {

QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QStringList row(const SerialPortEntry& e)
{
    // The manufacturer is added only where the description lacks it. Name "ttyUSB0" with device
    // "/dev/ttyUSB0" adds no " at", since the device ends in "/ttyUSB0"; a link path leading to
    // that device does.
    QString description = e.present ? e.description : QStringLiteral("absent: no such port or file");
    if (!e.manufacturer.isEmpty() && !description.contains(e.manufacturer))
        description += QStringLiteral(" (%1)").arg(e.manufacturer);
    // A path given, or a port the system reports under another name, also shows what opens.
    if (e.present && !e.device.isEmpty() && e.device != e.name && !e.device.endsWith(u'/' + e.name))
        description += QStringLiteral(" at ") + QDir::toNativeSeparators(e.device);
    return {QDir::toNativeSeparators(e.name), orDash(description), orDash(e.usbIds), orDash(e.serialNumber),
            orDash(e.stableNames.join(QStringLiteral(", ")))};
}

} // namespace

QString text(const QStringList& asked)
{
    QVector<QStringList> rows{{QStringLiteral("PORT"), QStringLiteral("DESCRIPTION"), QStringLiteral("USB ID"),
                               QStringLiteral("SERIAL NUMBER"), QStringLiteral("STABLE NAME")}};
    for (const SerialPortEntry& e : SerialPorts::available())
        rows << row(e);
    // Counted before the asked names join, less the heading, so the notice below still appears
    // when only asked ports are listed.
    const qsizetype reported = rows.size() - 1;
    for (const QString& name : asked)
        rows << row(SerialPorts::describe(name));
    if (SerialPorts::defaultStableFolder().isEmpty()) {
        for (QStringList& r : rows)
            r.removeLast();   // no stable names on this system
    }
    QString out;
    if (reported == 0)
        out += QStringLiteral("The system reports no serial port (a pseudo-terminal is not reported; "
                              "name its path after --list-ports to check it).\n");
    // With the heading alone there is no table, just the notice.
    if (rows.size() > 1) {
        for (const QString& line : ToolConsole::table(rows))
            out += line + u'\n';
    }
    return out;
}

} // namespace PortListing
