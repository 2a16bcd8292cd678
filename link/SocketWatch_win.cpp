#include "link/SocketWatch.h"

#include <winsock2.h>
#include <windows.h>

namespace SocketWatch {

// Windows does not tell how much of what was sent the peer has yet to
// acknowledge; a graceful close still delivers what the stack holds.
int unacknowledgedBytes(qintptr)
{
    return 0;
}

qintptr watch(qintptr descriptor)
{
    // A descriptor of its own on the same socket: it stays usable after the
    // serial library has closed its own.
    WSAPROTOCOL_INFOW info {};
    if (::WSADuplicateSocketW(SOCKET(descriptor), ::GetCurrentProcessId(), &info) != 0)
        return None;
    const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                     WSA_FLAG_OVERLAPPED);
    return copy == INVALID_SOCKET ? None : qintptr(copy);
}

void release(qintptr watch)
{
    if (watch != None)
        ::closesocket(SOCKET(watch));
}

// WinSock keeps a reset as its own error: a look at what is waiting on the
// socket gives end-of-stream (0) after the peer's clean close, and
// WSAECONNRESET or WSAECONNABORTED after a reset or a connection the stack
// gave up on.
bool endedByReset(qintptr watch)
{
    if (watch == None)
        return false;
    u_long nonBlocking = 1;
    ::ioctlsocket(SOCKET(watch), FIONBIO, &nonBlocking);
    char byte = 0;
    if (::recv(SOCKET(watch), &byte, 1, MSG_PEEK) != SOCKET_ERROR)
        return false;
    const int error = ::WSAGetLastError();
    return error == WSAECONNRESET || error == WSAECONNABORTED;
}

QString resetText()
{
    return QStringLiteral("Connection reset by peer");
}

} // namespace SocketWatch
