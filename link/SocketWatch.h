#pragma once
// A second handle on a connected TCP socket, kept by TClientSocket so that
// once the socket has ended it can still ask how: reset by the peer (or
// given up by the stack), or closed cleanly. The serial library's socket
// reports both as "remote host closed".

#include <QString>
#include <QtGlobal>

namespace SocketWatch {

inline constexpr qintptr None = -1;

// A duplicate of the socket `descriptor`; None when it cannot be made.
qintptr watch(qintptr descriptor);
void release(qintptr watch);

// Whether the connection behind `watch` ended without the peer's clean
// close. A reset that only answers bytes sent after the peer's clean close
// is part of that close.
bool endedByReset(qintptr watch);

// Bytes the stack still holds for the peer of the connected socket
// `descriptor`: not yet sent, or sent and not yet acknowledged. 0 where the
// system does not tell.
int unacknowledgedBytes(qintptr descriptor);

// The system's words for a connection reset by the peer.
QString resetText();

} // namespace SocketWatch
