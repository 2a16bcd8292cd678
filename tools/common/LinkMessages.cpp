/*
 * Maps socket error codes to a sentence for the operator, one function for outgoing connections
 * and one for listening sockets. Each builds the address text, then picks the wording by error
 * code; codes without a case reach the default, which shows the caller's detail text instead of
 * advice. Neither keeps state, so the result depends on the arguments alone.
 */
#include "tools/common/LinkMessages.h"

namespace ToolMessages {

using ToolOptions::TcpAddress;

QString connectFailed(const TcpAddress& address, QAbstractSocket::SocketError error, const QString& detail,
                      int connectTimeoutMs)
{
    const QString where = address.toString();
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("nothing is listening on %1 — is the gateway, or velumet-devsim, running?").arg(where);
    // The lookup failed on the name, so the port is left out of the message.
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("host '%1' not found — check its name, or give the gateway's IP address")
            .arg(address.host);
    // The timeout is rounded up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and 200 ms reads
    // as 1 s, not 0.
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no answer from %1 within %2 s — is the gateway switched on, and is this "
                              "computer on its network?")
            .arg(where)
            .arg((connectTimeoutMs + 999) / 1000);
    case QAbstractSocket::NetworkError:
        // Both values go into one arg() call, so a percent sign followed by a digit inside the
        // address is not taken for a placeholder.
        return QStringLiteral("cannot reach %1 (%2) — check this computer's network connection and the address")
            .arg(where, detail);
    default:
        return QStringLiteral("cannot connect to %1: %2").arg(where, detail);
    }
}

QString listenFailed(const TcpAddress& address, QAbstractSocket::SocketError error, const QString& detail)
{
    const QString where = address.toString();
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("cannot listen on %1: the port is in use — is another velumet-devsim or a "
                              "gateway running there? Give another port, or port 0 for any free one")
            .arg(where);
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("cannot listen on %1: the address is not one of this computer's — give "
                              "127.0.0.1, 0.0.0.0 or an address of this computer")
            .arg(where);
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("cannot listen on %1: ports below 1024 need root — give a port above 1023")
            .arg(where);
    // Here the detail text is the only clue to the cause, so it must reach the message.
    default:
        return QStringLiteral("cannot listen on %1: %2").arg(where, detail);
    }
}

} // namespace ToolMessages
