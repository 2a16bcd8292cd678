#include "link/SerialOpenFailure.h"

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

SerialOpenFailure ClassifySerialOpenFailure(const QString& portName, const QString& device,
                                            QSerialPort::SerialPortError error,
                                            const QString& systemMessage)
{
    SerialOpenFailure f;
    f.portName = portName;
    f.device = device;
    f.system = systemMessage;
    if (portName.trimmed().isEmpty()) {
        f.reason = SerialOpenFailure::Reason::NoPortSelected;
        return f;
    }

    // The serial library reports a lock held by another program, a port in
    // exclusive use and a device the user may not open all as one
    // "permission" error: the device file tells them apart.
    const QByteArray path = device.toLocal8Bit();
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        f.reason = errno == EACCES ? SerialOpenFailure::Reason::NoPermission
                                   : SerialOpenFailure::Reason::NotFound;
        return f;
    }
    if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        f.reason = SerialOpenFailure::Reason::NoPermission;
        if (const group* g = ::getgrgid(st.st_gid); g && st.st_gid != 0)
            f.group = QString::fromLocal8Bit(g->gr_name);
        return f;
    }
    switch (error) {
    case QSerialPort::PermissionError:
        f.reason = SerialOpenFailure::Reason::InUse;
        break;
    case QSerialPort::DeviceNotFoundError:
        f.reason = SerialOpenFailure::Reason::NotFound;
        break;
    default:
        f.reason = SerialOpenFailure::Reason::Other;
        break;
    }
    return f;
}

QString SerialOpenFailure::text() const
{
    const QString head = QStringLiteral("Não foi possível abrir a porta serial %1").arg(portName);
    switch (reason) {
    case Reason::NoPortSelected:
        return QStringLiteral("Nenhuma porta serial selecionada: escolha a porta em \"Porta Serial\".");
    case Reason::NotFound:
        return head + QStringLiteral(": a porta não existe (%1). Verifique se o adaptador está "
                                     "conectado e escolha a porta de novo.").arg(device);
    case Reason::InUse:
        return head + QStringLiteral(": a porta está em uso por outro programa. Feche o outro "
                                     "programa e tente de novo.");
    case Reason::NoPermission:
        if (group.isEmpty())
            return head + QStringLiteral(": sem permissão de acesso a %1.\n\nNo Linux, peça acesso "
                                         "ao dispositivo ao administrador (veja o dono com "
                                         "\"ls -l %1\").").arg(device);
        return head + QStringLiteral(": sem permissão de acesso a %1.\n\nNo Linux, o acesso é dos "
                                     "membros do grupo %2, dono do dispositivo: "
                                     "\"sudo usermod -aG %2 $USER\", e depois entre de novo na "
                                     "sessão.").arg(device, group);
    case Reason::Other:
        break;
    }
    return head + QStringLiteral(": %1").arg(system);
}

QString SerialOpenFailure::describe() const
{
    const QString head = QStringLiteral("cannot open serial port %1").arg(portName);
    switch (reason) {
    case Reason::NoPortSelected:
        return QStringLiteral("no serial port selected");
    case Reason::NotFound:
        return head + QStringLiteral(": no such device (%1); is the adapter plugged in?").arg(device);
    case Reason::InUse:
        return head + QStringLiteral(": it is in use by another program");
    case Reason::NoPermission:
        if (group.isEmpty())
            return head + QStringLiteral(": permission denied on %1; on Linux, ask the administrator "
                                         "for access to the device (see its owner with \"ls -l %1\")")
                              .arg(device);
        return head + QStringLiteral(": permission denied on %1; on Linux, access belongs to the "
                                     "members of the group %2, which owns the device: "
                                     "\"sudo usermod -aG %2 $USER\", then log in again")
                          .arg(device, group);
    case Reason::Other:
        break;
    }
    return head + QStringLiteral(": %1").arg(system);
}
