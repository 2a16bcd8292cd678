#pragma once
// Makes closing a connected socket a reset (RST) instead of a clean close
// (FIN): linger on, with no time to linger. The gateway that resets.

#include <QAbstractSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

inline bool ResetOnClose(const QAbstractSocket& socket)
{
    const linger abortive{1, 0};
#ifdef Q_OS_WIN
    return ::setsockopt(SOCKET(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER,
                        reinterpret_cast<const char*>(&abortive), sizeof abortive) == 0;
#else
    return ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive) == 0;
#endif
}

