#pragma once
// Which link a transfer goes over: a serial port and its speed, or a TCP
// gateway.

#include "link/GatewayProtocol.h"

#include <QString>

struct LinkDescription {
    enum class Kind { Serial, Tcp };
    Kind kind = Kind::Tcp;
    QString portName;       // serial: a port box name ("ttyUSB0") or a path
    int baudrate = 19200;
    int rtsMs = 50;         // RTS lead and hold time; below 1 reads as 1
    QString host = QStringLiteral("127.0.0.1");
    int port = 2101;
    // TCP: what the gateway's port speaks, and its serial line's rate in
    // bit/s when stated (0: not known); an RFC 2217 port is set to it.
    GatewayProtocol gateway = GatewayProtocol::Raw;
    int gatewayBaud = 0;
    // TCP: how long connecting, and handing over the last bytes, may take;
    // 0 leaves the client's own bound (20 s).
    int connectTimeoutMs = 0;

    static LinkDescription serial(const QString& portName, int baudrate, int rtsMs)
    {
        LinkDescription d;
        d.kind = Kind::Serial;
        d.portName = portName;
        d.baudrate = baudrate;
        d.rtsMs = rtsMs;
        return d;
    }
    static LinkDescription tcp(const QString& host, int port, GatewayProtocol gateway = GatewayProtocol::Raw,
                               int gatewayBaud = 0)
    {
        LinkDescription d;
        d.kind = Kind::Tcp;
        d.host = host;
        d.port = port;
        d.gateway = gateway;
        d.gatewayBaud = gatewayBaud;
        return d;
    }
};
