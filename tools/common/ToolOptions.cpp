/*
 * Turns words from a command line or a manifest into typed values, or into a reason for refusing
 * them. Number syntax is decided in toNumber(), on which parseNumber(), the device class lookup
 * and the address parser all rest, so 0x works in each. parseGatewayAddress() takes off a scheme
 * and leaves the rest to parseTcpAddress(), and parseNumberList() puts both ends of a range
 * through parseNumber(). No state is kept between calls.
 */
#include "tools/common/ToolOptions.h"

#include "protocol/OrvaneUtils.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace ToolOptions {

namespace {

// An IPv6 address, with or without a zone ("fe80::1%eth0").
bool isIpv6Address(const QString& text)
{
    // QHostAddress only reads literal addresses; a host name leaves its protocol unknown and
    // causes no lookup.
    return QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol;
}

// "Relógios" and "RELOGIOS" alike: decomposed, marks dropped, case folded.
QString folded(const QString& text)
{
    // Form KD splits "ó" into "o" and a combining accent, which lets the loop drop the accent
    // alone.
    const QString decomposed = text.trimmed().normalized(QString::NormalizationForm_KD);
    QString plain;
    plain.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            plain += c;
    }
    return plain.toCaseFolded();
}

// Looks at the very first characters, so callers pass trimmed text.
bool hasHexPrefix(const QString& t)
{
    return t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
}

std::optional<qint64> toNumber(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    qint64 v = 0;
    if (hasHexPrefix(t)) {
        const QString digits = t.mid(2);
        // toLongLong accepts signs and spaces; a hexadecimal number has neither.
        if (digits.isEmpty() || digits.front() == u'+' || digits.front() == u'-')
            return std::nullopt;
        v = digits.toLongLong(&ok, 16);
    } else {
        // "+5" is refused, while "-5" is read and left to the caller's range check.
        if (t.front() == u'+')
            return std::nullopt;
        v = t.toLongLong(&ok, 10);
    }
    // Also false for a number that does not fit in 64 bits.
    if (!ok)
        return std::nullopt;
    return v;
}

} // namespace

Parsed<qint64> parseNumber(const QString& text, qint64 low, qint64 high)
{
    const auto v = toNumber(text);
    if (!v)
        return Parsed<qint64>::fail(
            QStringLiteral("'%1' is not a number (write it in decimal, or in hexadecimal with 0x)").arg(text));
    // Both ends belong to the range: with 0 to 255, "0xFF" passes and "256" does not.
    if (*v < low || *v > high)
        return Parsed<qint64>::fail(QStringLiteral("%1 is out of range %2 to %3").arg(text.trimmed()).arg(low).arg(high));
    return Parsed<qint64>::ok(*v);
}

QString hexByte(std::uint8_t value)
{
    // Only the digits are upper-cased, so the prefix keeps its small x: 10 gives "a", "0a", then
    // "0x0A".
    return QStringLiteral("0x") + QString::number(value, 16).rightJustified(2, u'0').toUpper();
}

QString deviceClassList()
{
    const QStringList& names = OrvaneUtils::ClassNames();
    QStringList items;
    for (int i = 0; i < names.size(); ++i)
        items << QStringLiteral("%1 (%2, %3)").arg(names.at(i)).arg(i).arg(hexByte(OrvaneUtils::ClassCode(i)));
    return items.join(QStringLiteral(", "));
}

Parsed<DeviceClass> parseDeviceClass(const QString& text)
{
    const QStringList& names = OrvaneUtils::ClassNames();
    const auto found = [&names](int i) {
        return Parsed<DeviceClass>::ok(DeviceClass{i, OrvaneUtils::ClassCode(i), names.at(i)});
    };
    // Names are tried before numbers, and both sides are folded so that the comparison is
    // symmetrical.
    const QString key = folded(text);
    for (int i = 0; i < names.size(); ++i) {
        if (folded(names.at(i)) == key)
            return found(i);
    }
    if (const auto v = toNumber(text)) {
        // 0x names the code in the frames; a plain number the box's index.
        if (hasHexPrefix(text.trimmed())) {
            // The code is compared with the whole 64-bit value, so 0x1AA is not cut down to match
            // 0xAA.
            for (int i = 0; i < names.size(); ++i) {
                if (OrvaneUtils::ClassCode(i) == *v)
                    return found(i);
            }
        } else if (*v >= 0 && *v < names.size()) {
            return found(int(*v));
        }
    }
    // Both texts go in with one arg() call, so a "%2" typed by the user is not taken for a place
    // marker.
    return Parsed<DeviceClass>::fail(
        QStringLiteral("unknown device class '%1'; give a name, an index or a code: %2").arg(text, deviceClassList()));
}

Parsed<FrameFormat> parseProtocol(const QString& text)
{
    if (const auto format = frameFormatNamed(text.trimmed().toUpper()))
        return Parsed<FrameFormat>::ok(*format);
    return Parsed<FrameFormat>::fail(QStringLiteral("unknown protocol '%1'; give bcc or crc16").arg(text));
}

QString foreignAddress(const QString& subject, FrameFormat format, const QString& key, const QString& otherFormat)
{
    return subject + QStringLiteral(" is ") + frameFormatWord(format) + QStringLiteral(", so ") + key
           + QStringLiteral(" does not apply (") + otherFormat + QStringLiteral(" for it?)");
}

QString TcpAddress::toString() const
{
    // Without brackets, "::1" and port 2101 would run together as "::1:2101", which reads as a
    // bare IPv6 address.
    return gatewayScheme(protocol) + (isIpv6() ? QStringLiteral("[%1]").arg(host) : host) + u':'
           + QString::number(port);
}

// The form is told from brackets first, then the number of colons, then whether the text is a
// number. Whichever part the text leaves out keeps the default from TcpAddress.
Parsed<TcpAddress> parseTcpAddress(const QString& text, PortZero portZero)
{
    const QString t = text.trimmed();
    const auto bad = [&text] {
        return Parsed<TcpAddress>::fail(
            QStringLiteral("'%1' is not a TCP address; write HOST, HOST:PORT, :PORT or [IPv6]:PORT").arg(text));
    };
    TcpAddress a;
    QString portText;
    if (t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u']');
        if (close < 0)
            return bad();
        // In "[::1]:4001" the bracket closes at 4, so the host is the three characters "::1" and
        // the rest is ":4001".
        a.host = t.mid(1, close - 1);
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return bad();
            portText = rest.mid(1);
            if (portText.isEmpty())
                return bad();
        }
        // Brackets are for IPv6 alone; "[gateway7]:4001" is refused.
        if (!isIpv6Address(a.host))
            return bad();
    } else if (t.count(u':') > 1) {
        // A bare IPv6 address: its colons are its own.
        if (!isIpv6Address(t))
            return bad();
        // No port can be told apart here, so the default one stays; giving another takes brackets.
        a.host = t;
    } else if (const qsizetype colon = t.indexOf(u':'); colon >= 0) {
        // With the colon in front, as in ":4001", the host stays 127.0.0.1.
        if (colon > 0)
            a.host = t.left(colon);
        portText = t.mid(colon + 1);
        // "gateway7:" is refused rather than given the default port.
        if (portText.isEmpty())
            return bad();
    } else if (toNumber(t)) {
        // "70000" and "-5" count as numbers too, so they fail the port's range check below instead
        // of passing for host names.
        portText = t;   // a port alone, on this computer
    } else {
        a.host = t;
    }
    // Empty text arrives here as an empty host. The pattern turns away spaces, slashes and stray
    // brackets, as in "gateway7/x".
    if (a.host.isEmpty() || a.host.contains(QRegularExpression(QStringLiteral("[\\s/\\[\\]]"))))
        return bad();
    if (!portText.isEmpty()) {
        const auto port = parseNumber(portText, portZero == PortZero::Allowed ? 0 : 1, 65535);
        if (!port)
            return Parsed<TcpAddress>::fail(QStringLiteral("bad port in '%1': %2").arg(text, port.error));
        // The range check above keeps the value within 16 bits, so the cast loses nothing.
        a.port = quint16(*port);
    }
    return Parsed<TcpAddress>::ok(a);
}

Parsed<TcpAddress> parseGatewayAddress(const QString& text)
{
    const QString t = text.trimmed();
    const qsizetype schemeEnd = t.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return parseTcpAddress(t);
    const QString scheme = t.left(schemeEnd + 3).toLower();
    GatewayProtocol protocol = GatewayProtocol::Raw;
    if (scheme == gatewayScheme(GatewayProtocol::Rfc2217))
        protocol = GatewayProtocol::Rfc2217;
    else if (scheme == gatewayScheme(GatewayProtocol::Telnet))
        protocol = GatewayProtocol::Telnet;
    else
        return Parsed<TcpAddress>::fail(
            QStringLiteral("'%1': unknown kind of gateway port '%2'; write HOST:PORT for raw TCP, "
                           "rfc2217://HOST:PORT or telnet://HOST:PORT")
                .arg(text, t.left(schemeEnd + 3)));
    auto address = parseTcpAddress(t.mid(schemeEnd + 3));
    // After a failure there is no value to mark, and the reason from parseTcpAddress() goes back
    // unchanged.
    if (address.value)
        address.value->protocol = protocol;
    return address;
}

Parsed<QList<int>> parseNumberList(const QString& text, int low, int high)
{
    QList<int> numbers;
    QSet<int> seen;
    // split() keeps empty parts, so "1,,2", a trailing comma or empty text yields an item that
    // parseNumber() refuses. A list that succeeds therefore has at least one number.
    const QStringList items = text.split(u',');
    for (const QString& item : items) {
        const QString t = item.trimmed();
        // A dash after the first character separates a range (no negative numbers here).
        const qsizetype dash = t.indexOf(u'-', 1);
        // In "5-8" the dash is at 1, which gives "5" here and "8" below; without a dash the whole
        // item is the number.
        const QString first = dash > 0 ? t.left(dash) : t;
        const auto from = parseNumber(first, low, high);
        if (!from)
            return Parsed<QList<int>>::fail(from.error);
        // A single number is treated as a range that ends where it starts.
        qint64 to = *from;
        if (dash > 0) {
            const auto end = parseNumber(t.mid(dash + 1), low, high);
            if (!end)
                return Parsed<QList<int>>::fail(end.error);
            if (*end < *from)
                return Parsed<QList<int>>::fail(QStringLiteral("the range '%1' runs backwards").arg(t));
            to = *end;
        }
        // Both ends have passed the range check, so the casts to int fit, and the 64-bit counter
        // can step past the largest int without overflow.
        for (qint64 n = *from; n <= to; ++n) {
            // Catches overlaps as well as plain repeats: "1-5,3" fails at 3.
            if (seen.contains(int(n)))
                return Parsed<QList<int>>::fail(QStringLiteral("%1 is listed twice in '%2'").arg(n).arg(text));
            seen.insert(int(n));
            numbers << int(n);
        }
    }
    return Parsed<QList<int>>::ok(numbers);
}

QString programVersion()
{
    // VELUMET_VERSION must be a string literal at compile time, since QStringLiteral cannot take a
    // variable.
    return QStringLiteral(VELUMET_VERSION);
}

} // namespace ToolOptions
