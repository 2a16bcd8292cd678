#include "tools/common/ToolMessages.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

#include <cerrno>
#include <unistd.h>

namespace ToolMessages {

using ToolOptions::TcpAddress;

QString connectFailed(const TcpAddress& address, QAbstractSocket::SocketError error, const QString& detail,
                      int connectTimeoutMs)
{
    const QString where = address.toString();
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("nothing is listening on %1 — is the gateway, or velumet-devsim, running?").arg(where);
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("host '%1' not found — check its name, or give the gateway's IP address")
            .arg(address.host);
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no answer from %1 within %2 s — is the gateway switched on, and is this "
                              "computer on its network?")
            .arg(where)
            .arg((connectTimeoutMs + 999) / 1000);
    case QAbstractSocket::NetworkError:
        return QStringLiteral("cannot reach %1 (%2) — check this computer's network connection and the address")
            .arg(where, detail);
    default:
        return QStringLiteral("cannot connect to %1: %2").arg(where, detail);
    }
}

QString serialPath(const QString& portName)
{
    if (!portName.contains(u'/'))
        return QStringLiteral("/dev/") + portName;
    return portName;
}

QString serialOpenFailed(const QString& portName, const QString& detail)
{
    const QString path = serialPath(portName);
    const QFileInfo info(path);
    if (!info.exists()) {
        QStringList present;
        const auto ports = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo& p : ports)
            present << p.systemLocation();
        present.sort();
        return QStringLiteral("serial port %1 does not exist — is the adapter plugged in? Ports here: %2")
            .arg(path, present.isEmpty() ? QStringLiteral("none") : present.join(QStringLiteral(", ")));
    }
    if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        const QString group = info.group();
        if (group.isEmpty() || group == QLatin1String("root"))
            return QStringLiteral("no permission to open serial port %1 — ask for access to it, or run as a user "
                                  "who may use it")
                .arg(path);
        return QStringLiteral("no permission to open serial port %1 — it belongs to group '%2': add yourself "
                              "with 'sudo usermod -aG %2 $USER', then log in again")
            .arg(path, group);
    }
    return QStringLiteral("cannot open serial port %1 (%2) — is another program using it? "
                          "'fuser -v %1' names it")
        .arg(path, detail);
}

QString listenFailed(const TcpAddress& address, QAbstractSocket::SocketError error, const QString& detail)
{
    const QString where = address.toString();
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("cannot listen on %1: the port is in use — is another velumet-devsim or a "
                              "gateway running there? Give another port, or port 0 for any free one")
            .arg(where);
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("cannot listen on %1: the address is not one of this computer's — give "
                              "127.0.0.1, 0.0.0.0 or an address of this computer")
            .arg(where);
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("cannot listen on %1: ports below 1024 need root — give a port above 1023")
            .arg(where);
    default:
        return QStringLiteral("cannot listen on %1: %2").arg(where, detail);
    }
}

QString missingFolder(const QString& filePath)
{
    const QFileInfo info(filePath);
    const QString folder = info.absolutePath();
    if (QFileInfo(folder).isDir())
        return {};
    return QStringLiteral("cannot write %1: folder %2 does not exist — create it first, or give another path")
        .arg(filePath, QDir::toNativeSeparators(folder));
}

} // namespace ToolMessages
