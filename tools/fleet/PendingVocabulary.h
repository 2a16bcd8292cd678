/*
 * Parses option text into numbers, class indexes and TCP addresses, ignoring surrounding blanks. A
 * refused text gives nullopt with no reason attached, and both other parsers rely on number() for
 * their digits and range checks.
 */
#pragma once
// Stand-in for the shared option vocabulary until it lands; replaced by it.

#include "protocol/OrvaneUtils.h"

#include <QString>
#include <optional>
#include <utility>

namespace pending {

// Hexadecimal needs the 0x prefix, so "0x1F" gives 31 while "1F" is refused. Both bounds are
// inclusive.
inline std::optional<qint64> number(const QString& text, qint64 low, qint64 high)
{
    const QString t = text.trimmed();
    bool ok = false;
    const qint64 v = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2).toLongLong(&ok, 16)
                                                                           : t.toLongLong(&ok, 10);
    if (!ok || v < low || v > high)
        return std::nullopt;
    return v;
}

// Tries a class name first, then a 0x code, then a decimal index. A hexadecimal text is never
// taken for an index, even if no class has that code.
inline std::optional<int> classIndex(const QString& text)
{
    const QStringList& names = OrvaneUtils::ClassNames();
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i).compare(text.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    if (text.trimmed().startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const auto code = number(text, 0, 255);
        for (int i = 0; code && i < names.size(); ++i) {
            if (OrvaneUtils::ClassCode(i) == *code)
                return i;
        }
        return std::nullopt;
    }
    const auto v = number(text, 0, names.size() - 1);
    return v ? std::optional<int>(int(*v)) : std::nullopt;
}

inline std::optional<std::pair<QString, int>> tcpAddress(const QString& text)
{
    QString v = text.trimmed();
    QString host = v;
    int port = 2101;
    const qsizetype colon = v.lastIndexOf(u':');
    // A lone colon or one right after "]" starts a port. So "[::1]:4001" splits, while "::1" stays
    // whole and keeps port 2101.
    const bool hasPort = colon >= 0 && (v.count(u':') == 1 || (colon > 0 && v.at(colon - 1) == u']'));
    if (hasPort) {
        const auto p = number(v.mid(colon + 1), 1, 65535);
        if (!p)
            return std::nullopt;
        port = int(*p);
        host = v.left(colon);
    }
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    return std::make_pair(host, port);
}

} // namespace pending
