#pragma once
// --list-ports: the serial ports the system reports, one row each (the name
// to give --serial or a manifest, the system's description, USB ids, serial
// number, stable names), then a row for each port or path named after the
// option, which may be one the system does not report (a pseudo-terminal)
// or nothing at all.

#include <QString>
#include <QStringList>

namespace PortListing {

// The text for stdout, ending with a newline.
QString text(const QStringList& asked);

} // namespace PortListing
