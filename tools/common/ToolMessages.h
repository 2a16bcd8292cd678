#pragma once
// What our command-line programs say when a link or a file cannot be used:
// English, one line, naming the address or path, and what to do next. The
// device's own log lines stay the window's Portuguese texts; these are not
// log lines.

// (The messages about sockets are in LinkMessages.h.)

#include <QString>

namespace ToolMessages {

// (A serial port that cannot be opened is described by link/SerialOpenFailure.)
// The device path a port name stands for: "ttyUSB0" is /dev/ttyUSB0, a path
// stays; on Windows "COM3" stays "COM3".
QString serialPath(const QString& portName);

// A count with its noun: "1 block", "2 blocks", "0 devices".
QString counted(qint64 n, const char* one, const char* many);

// A peer that answered with text, a service's greeting rather than a
// device's answer: "the other end sent text, not a device's answer
// ('SSH-2.0-OpenSSH_9.2'): is this the gateway's port?".
QString textAnswer(const QString& excerpt, bool tcp);

} // namespace ToolMessages
