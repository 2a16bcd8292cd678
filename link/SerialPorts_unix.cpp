#include "link/SerialPorts_p.h"

#include <QDir>
#include <QFileInfo>

namespace SerialPorts {

QString defaultStableFolder()
{
    return QStringLiteral("/dev/serial/by-id");
}

namespace detail {

QString deviceOf(const QString& nameOrPath)
{
    // As the port opens it: a bare name is a device under /dev.
    const QString path = nameOrPath.contains(u'/') ? nameOrPath : QStringLiteral("/dev/") + nameOrPath;
    return QFileInfo(path).canonicalFilePath();   // empty when nothing is there
}

QHash<QString, QStringList> stableNames(const QString& folder)
{
    QHash<QString, QStringList> names;
    if (folder.isEmpty())
        return names;
    const QFileInfoList links = QDir(folder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        const QString device = link.canonicalFilePath();   // a link left by a pulled adapter leads nowhere
        if (!device.isEmpty())
            names[device] << link.absoluteFilePath();
    }
    return names;
}

QString unreportedKind(const QString& device)
{
    if (device.startsWith(QLatin1String("/dev/pts/")) || device == QLatin1String("/dev/ptmx"))
        return QStringLiteral("pseudo-terminal");
    return QFileInfo(device).isFile() ? QStringLiteral("a file, not a serial port")
                                      : QStringLiteral("not reported by the system as a serial port");
}

} // namespace detail
} // namespace SerialPorts
