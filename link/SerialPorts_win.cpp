#include "link/SerialPorts_p.h"

#include <windows.h>

namespace SerialPorts {

QString defaultStableFolder()
{
    return QString();   // Windows keeps a port's COM number across re-plugging itself
}

namespace detail {

QString deviceOf(const QString& nameOrPath)
{
    // A port the system has mapped names a device ("\Device\Serial0"); the
    // port opens by its own name.
    wchar_t target[1024];
    const std::wstring name = nameOrPath.toStdWString();
    return ::QueryDosDeviceW(name.c_str(), target, DWORD(std::size(target))) != 0 ? nameOrPath.toUpper() : QString();
}

QHash<QString, QStringList> stableNames(const QString&)
{
    return {};
}

QString unreportedKind(const QString&)
{
    return QStringLiteral("not reported by the system as a serial port");
}

} // namespace detail
} // namespace SerialPorts
