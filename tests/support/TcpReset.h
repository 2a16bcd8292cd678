#pragma once
// Makes closing a connected socket a reset (RST) instead of a clean close
// (FIN): linger on, with no time to linger. The gateway that resets.

#include <QAbstractSocket>
#include <QtGlobal>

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

// Under Wine a reset is taken by the first read, the serial library's, and
// every later look at the socket finds a clean close: there a reset cannot be
// told from a close. scripts/test-windows.sh sets VELUMET_UNDER_WINE.
inline bool ResetsLookLikeClosesHere()
{
    return qEnvironmentVariableIsSet("VELUMET_UNDER_WINE");
}
