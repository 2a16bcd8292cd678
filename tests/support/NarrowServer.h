#pragma once
// A server on 127.0.0.1 whose connections take little at a time: its receive
// buffer is NarrowServer::Buffer bytes, so what it does not read stays with
// the sender's stack. (Linux; on Windows the stack's unacknowledged bytes are
// not counted, so a drain ends once Qt has handed everything over: there it is
// a plain server.)

#include <QHostAddress>
#include <QTcpServer>

#ifndef Q_OS_WIN
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

class NarrowServer {
public:
    static constexpr int Buffer = 4096;

#ifdef Q_OS_WIN
    NarrowServer() { server.listen(QHostAddress::LocalHost); }
#else
    NarrowServer()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &Buffer, sizeof Buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0
            || !server.setSocketDescriptor(fd)) {
            if (fd >= 0)
                ::close(fd);
        }
    }
#endif
    QTcpServer server;   // listening when it could be made
};
