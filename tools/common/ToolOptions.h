#pragma once
// The words every command-line program of ours understands, in one place:
// numbers, device classes, protocols, TCP addresses and address lists. Each
// parser takes the text alone (an argument, or a value from a manifest) and
// returns the value or an English reason that says what is accepted; the
// caller puts the option's or the key's name in front of the reason.
//
//   const auto panel = ToolOptions::parseNumber(text, 0, 255);
//   if (!panel)
//       fail("bad value for --panel: " + panel.error);

#include "link/GatewayProtocol.h"
#include "protocol/FrameFormat.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

namespace ToolOptions {

// A value, or why there is none.
template <typename T>
struct Parsed {
    std::optional<T> value;
    QString error;

    static Parsed ok(T v) { return Parsed{std::move(v), {}}; }
    static Parsed fail(QString why) { return Parsed{std::nullopt, std::move(why)}; }
    explicit operator bool() const { return value.has_value(); }
    const T& operator*() const { return *value; }
    const T* operator->() const { return &*value; }
};

// Decimal ("12", "-5" when low < 0) or hexadecimal with 0x ("0x1F").
// A leading zero does not mean octal.
Parsed<qint64> parseNumber(const QString& text, qint64 low, qint64 high);

// A device class of the window's class box.
struct DeviceClass {
    int index = 0;            // position in the class box, 0-10
    std::uint8_t code = 0;    // the byte in the frames
    QString name;             // the item's text ("Relógios")
};
// Its item name (letter case and accents ignored: "relogios", "RELÓGIOS"),
// its index in the list ("4") or its code with 0x ("0xCA"). An unknown class
// gets the list of valid ones.
Parsed<DeviceClass> parseDeviceClass(const QString& text);
// Every class, "Mensagens (0, 0xAA), Multilinhas (1, 0xAB), ...".
QString deviceClassList();
// "0xAA".
QString hexByte(std::uint8_t value);

Parsed<FrameFormat> parseProtocol(const QString& text);   // "bcc" or "crc16", any case
// An address of one frame format given for a device of the other, in the
// words of a manifest and of the command line alike:
//   foreignAddress("device \"p1\"", FrameFormat::Crc16, "panel", "protocol = \"bcc\"")
//   -> device "p1" is crc16, so panel does not apply (protocol = "bcc" for it?)
QString foreignAddress(const QString& subject, FrameFormat format, const QString& key, const QString& otherFormat);

// Where a gateway is found, or where a simulator listens.
struct TcpAddress {
    static constexpr quint16 DefaultPort = 2101;
    QString host = QStringLiteral("127.0.0.1");   // a name or an address, without brackets
    quint16 port = DefaultPort;
    GatewayProtocol protocol = GatewayProtocol::Raw;   // what a gateway's port speaks

    bool isIpv6() const { return host.contains(u':'); }
    // "127.0.0.1:2101", "[::1]:2101", "gateway7:4001", "rfc2217://10.0.0.7:4001".
    QString toString() const;
};
enum class PortZero { Refused, Allowed };   // a listener may ask for any free port
// HOST, HOST:PORT, :PORT (on 127.0.0.1), [IPv6]:PORT, [IPv6], a bare IPv6
// address, or a PORT alone (on 127.0.0.1). The port is a number as above.
Parsed<TcpAddress> parseTcpAddress(const QString& text, PortZero portZero = PortZero::Refused);
// A gateway's port: an address as above for raw TCP, or one after
// rfc2217:// or telnet:// (any case).
Parsed<TcpAddress> parseGatewayAddress(const QString& text);

// A list of numbers and ranges, "1,2,5-8" or "0x10-0x13"; no number twice.
Parsed<QList<int>> parseNumberList(const QString& text, int low, int high);

// The program version, the same as the window's ("1.32").
QString programVersion();

} // namespace ToolOptions
