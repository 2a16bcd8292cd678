#pragma once
// Between SerialPorts.cpp and its Linux/Windows halves.

#include "link/SerialPorts.h"

#include <QHash>

namespace SerialPorts::detail {

// The device a port name or path opens ("ttyUSB0" -> "/dev/ttyUSB0", a link
// to where it leads); empty when there is nothing there.
QString deviceOf(const QString& nameOrPath);
// Device -> the links in `folder` that lead to it.
QHash<QString, QStringList> stableNames(const QString& folder);
// What an existing device the system does not report is ("pseudo-terminal").
QString unreportedKind(const QString& device);

} // namespace SerialPorts::detail
