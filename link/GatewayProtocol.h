#pragma once
// What a gateway's TCP port speaks: the serial line's bytes as they are
// ("raw"), telnet (0xFF escaped, options negotiated), or telnet with the
// serial port's settings sent by the client (RFC 2217).

#include <QString>

enum class GatewayProtocol { Raw, Telnet, Rfc2217 };

// The scheme written before HOST:PORT ("rfc2217://"); empty for raw.
inline QString gatewayScheme(GatewayProtocol protocol)
{
    switch (protocol) {
    case GatewayProtocol::Telnet: return QStringLiteral("telnet://");
    case GatewayProtocol::Rfc2217: return QStringLiteral("rfc2217://");
    case GatewayProtocol::Raw: break;
    }
    return {};
}
