#include "link/SerialOpenFailure.h"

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
    // Windows opens a COM port for one program at a time: a port held by
    // another program is refused with ERROR_ACCESS_DENIED, which the serial
    // library reports as a permission error. Users are not kept from COM
    // ports by permissions.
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
