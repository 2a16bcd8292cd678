#pragma once
// What our command-line programs say when a link or a file cannot be used:
// English, one line, naming the address or path, and what to do next. The
// device's own log lines stay the window's Portuguese texts; these are not
// log lines.

#include "tools/common/ToolOptions.h"

#include <QAbstractSocket>
#include <QString>

namespace ToolMessages {

// A connect that failed, by the socket's error:
//   "nothing is listening on 127.0.0.1:2101 — is the gateway, or velumet-devsim, running?"
// `detail` is the system's text, used for errors without advice of their own.
QString connectFailed(const ToolOptions::TcpAddress& address, QAbstractSocket::SocketError error,
                      const QString& detail, int connectTimeoutMs);

// (A serial port that cannot be opened is described by link/SerialOpenFailure.)
// The device path a port name stands for: "ttyUSB0" is /dev/ttyUSB0, a path stays.
QString serialPath(const QString& portName);

// A listening socket that could not be opened.
QString listenFailed(const ToolOptions::TcpAddress& address, QAbstractSocket::SocketError error,
                     const QString& detail);

// Empty when the folder of `filePath` exists, else why the file cannot be
// written there: "folder /x does not exist — create it first, or give another path".
QString missingFolder(const QString& filePath);

} // namespace ToolMessages
