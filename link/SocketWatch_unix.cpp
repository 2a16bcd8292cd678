#include "link/SocketWatch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SocketWatch {

int unacknowledgedBytes(qintptr descriptor)
{
    int queued = 0;
    if (descriptor < 0 || ::ioctl(int(descriptor), SIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

qintptr watch(qintptr descriptor)
{
    const int copy = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? None : copy;
}

void release(qintptr watch)
{
    if (watch >= 0)
        ::close(int(watch));
}

// Reset by the peer, or given up by the stack after a failed send: the
// socket is closed without the peer's FIN. A clean close by the peer leaves
// it waiting for our own close (CLOSE_WAIT); a reset that only answers frames
// we sent after the peer's FIN leaves EPIPE pending rather than a reset, and
// is part of that clean close.
bool endedByReset(qintptr watch)
{
    if (watch < 0)
        return false;
    const int fd = int(watch);
    tcp_info info {};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state != TCP_CLOSE)
        return false;
    int pending = 0;
    size = sizeof pending;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size);
    return pending != EPIPE;
}

QString resetText()
{
    return QString::fromLocal8Bit(std::strerror(ECONNRESET));
}

} // namespace SocketWatch
