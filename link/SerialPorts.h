#pragma once
// The serial ports as a technician tells them apart: the name to give the
// programs ("ttyUSB0", "COM3"), the system's description of the device
// ("FT232R USB UART", "USB Serial Port"), its USB ids and serial number, and
// on Linux the names under /dev/serial/by-id that survive re-plugging.
//
// available() is what the system reports; a pseudo-terminal or a link to one
// is not among them (it is no device), yet opens as a port when its path is
// given: describe() says what a name or path given by the user is.
// What differs between the systems is in SerialPorts_unix.cpp and
// SerialPorts_win.cpp.

#include <QList>
#include <QString>
#include <QStringList>

struct SerialPortEntry {
    QString name;            // as given to --serial: "ttyUSB0", "COM3", or the path asked about
    QString device;          // what opens: "/dev/ttyUSB0", "/dev/pts/4"; on Windows the port itself
    QString description;     // the system's words; "pseudo-terminal" for one
    QString manufacturer;
    QString usbIds;          // "0403:6001"; empty when not a USB device
    QString serialNumber;
    QStringList stableNames; // the links in the by-id folder that lead to the device
    bool present = true;     // false: nothing by that name or path
};

namespace SerialPorts {

QString defaultStableFolder();   // "/dev/serial/by-id" on Linux, nothing on Windows

// The ports the system reports, in the order of the port box.
QList<SerialPortEntry> available(const QString& stableFolder = defaultStableFolder());
// A port named by the user: the system's entry when it reports one by that
// name, device or stable name, else what is found at that path (a
// pseudo-terminal, some other file) or that it is absent.
SerialPortEntry describe(const QString& nameOrPath, const QString& stableFolder = defaultStableFolder());
// The system's words for a port, as the window's port box shows them beside
// its name; empty for a port the system does not report.
QString descriptionOf(const QString& name);

} // namespace SerialPorts
