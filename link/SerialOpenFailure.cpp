/*
 * Turns a failed attempt to open a serial port into a reason and a message.
 * ClassifySerialOpenFailure fills the record, trying the blank name first, then the device-file
 * check, then the library's error code. text() and describe() later switch on the stored reason,
 * the first in Portuguese, the second in English without line breaks.
 */
#include "link/SerialOpenFailure_p.h"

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
    // Goes before the error code, which cannot tell a busy port from a forbidden one: QSerialPort
    // reports both as PermissionError. A true result returns f as the check left it.
    if (ClassifyByDeviceFile(f))
        return f;
    switch (error) {
    // Reached only when the device-file check settled nothing. This switch never gives
    // NoPermission, so the error is read as a port held by another program.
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

// The wording, the same on every system.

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
        // The two-argument arg() fills both markers in one pass, so a "%2" inside the device path
        // would stay as it is.
        return head + QStringLiteral(": sem permissão de acesso a %1.\n\nNo Linux, o acesso é dos "
                                     "membros do grupo %2, dono do dispositivo: "
                                     "\"sudo usermod -aG %2 $USER\", e depois entre de novo na "
                                     "sessão.").arg(device, group);
    case Reason::Other:
        break;
    }
    // Only Other gets here, with the system's message as the explanation. arg() binds to the
    // literal alone, before the +, so a "%1" within the port name in head is not replaced.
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
