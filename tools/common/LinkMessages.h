#pragma once
// What our command-line programs say when a TCP connection or a listening
// socket cannot be opened: English, one line, naming the address, and what
// to do next.

#include "tools/common/ToolOptions.h"

#include <QAbstractSocket>
#include <QString>

namespace ToolMessages {

// A connect that failed, by the socket's error:
//   "nothing is listening on 127.0.0.1:2101 — is the gateway, or velumet-devsim, running?"
// `detail` is the system's text, used for errors without advice of their own.
QString connectFailed(const ToolOptions::TcpAddress& address, QAbstractSocket::SocketError error,
                      const QString& detail, int connectTimeoutMs);

// A listening socket that could not be opened.
QString listenFailed(const ToolOptions::TcpAddress& address, QAbstractSocket::SocketError error,
                     const QString& detail);

} // namespace ToolMessages
