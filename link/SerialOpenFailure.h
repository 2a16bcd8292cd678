#pragma once
// Why a serial port could not be opened, and what the technician can do
// about it: the one place that words it, for the window's error box and for
// the programs without a window.

#include "protocol/Errors.h"

#include <QSerialPort>
#include <QString>

#include <utility>

struct SerialOpenFailure {
    enum class Reason {
        NoPortSelected,   // no port name at all
        NotFound,         // no such device (an adapter not plugged in, a wrong name)
        InUse,            // another program holds the port (its lock, or exclusive use)
        NoPermission,     // the user may not read and write the device
        Other,            // anything else: the system's own message says it
    };

    Reason reason = Reason::Other;
    QString portName;     // as chosen ("ttyUSB0", or a path)
    QString device;       // the device file tried ("/dev/ttyUSB0")
    QString group;        // NoPermission: the group owning the device ("dialout"), when known
    QString system;       // the serial library's own message

    // Portuguese, for the window's error box: names the port and the reason;
    // for a permission error, how to get access on Linux.
    QString text() const;
    // English, for the command-line programs: the same reason and hint.
    QString describe() const;
};

// Classifies a failed opening of `device` (the file behind `portName`) from
// the serial library's error and the device file itself (does it exist, may
// this user read and write it, which group owns it).
SerialOpenFailure ClassifySerialOpenFailure(const QString& portName, const QString& device,
                                            QSerialPort::SerialPortError error,
                                            const QString& systemMessage);

// What TComPort::Open throws when the port cannot be opened; text() is the
// Portuguese message of the failure.
class ESerialOpenError : public ELinkError {
public:
    explicit ESerialOpenError(SerialOpenFailure failure)
        : ELinkError(failure.text()), m_failure(std::move(failure)) {}
    const SerialOpenFailure& failure() const { return m_failure; }

private:
    SerialOpenFailure m_failure;
};
