/*
 * Formats text for the terminal as strings and leaves the writing to the caller. The time helpers
 * share one clock that starts during static initialization: stamped() takes a reading from
 * sinceStart() and has stamp() format it, and trafficDump() puts such a stamped heading over the
 * rows of hexDump(). Of these functions only printable() escapes control characters.
 */
#include "tools/common/ToolConsole.h"

#include "tools/common/ToolMessages.h"

#include <QElapsedTimer>

#include <algorithm>

namespace ToolConsole {

namespace {

// Started before main(), when the program's static objects are made.
const QElapsedTimer programClock = [] {
    QElapsedTimer t;
    t.start();
    return t;
}();

} // namespace

QString printable(QStringView text, Breaks breaks)
{
    // The second range is DEL and the C1 controls; some terminals take 0x9b there as the start of
    // an escape sequence.
    const auto control = [](char16_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); };
    if (std::none_of(text.begin(), text.end(), [&](QChar c) { return control(c.unicode()); }))
        return text.toString();
    QString shown;
    shown.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Whatever has no short form ends as two hex digits, which are enough because no control
        // code exceeds 0x9f: ESC becomes "\x1b".
        if (!control(u) || (u == u'\n' && breaks == Breaks::Keep))
            shown += c;
        else if (u == u'\n')
            shown += QLatin1String("\\n");
        else if (u == u'\r')
            shown += QLatin1String("\\r");
        else if (u == u'\t')
            shown += QLatin1String("\\t");
        else
            shown += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
    }
    return shown;
}

qint64 sinceStart()
{
    return programClock.elapsed();
}

QString stamp(qint64 elapsedMs)
{
    // 1234 ms gives 1 padded to four places and 234; 5 ms gives "005" after the point. From 10000
    // s on the field widens, nothing is cut.
    return QStringLiteral("[%1.%2]")
        .arg(elapsedMs / 1000, 4)
        .arg(elapsedMs % 1000, 3, 10, QLatin1Char('0'));
}

QString stamped(const QString& line)
{
    return stamp(sinceStart()) + u' ' + line;
}

QStringList table(const QVector<QStringList>& rows)
{
    QVector<int> widths;
    for (const QStringList& row : rows) {
        // Rows may differ in length; columns that a longer row adds start at width 0.
        widths.resize(std::max(widths.size(), row.size()));
        for (int c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], int(row.at(c).size()));
    }
    QStringList lines;
    for (const QStringList& row : rows) {
        QString line;
        // The last cell of a row gets no padding, so a long final column costs the shorter rows
        // nothing.
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row.at(c).leftJustified(widths[c] + 2) : row.at(c);
        lines << line.trimmed();
    }
    return lines;
}

QStringList hexDump(const QByteArray& bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QStringList rows;
    for (qsizetype at = 0; at < bytes.size(); at += 16) {
        QString hex, text;
        // Runs over 16 places even when fewer bytes are left; the missing ones become blanks,
        // which keeps the text column aligned in a short last row.
        for (qsizetype i = at; i < at + 16; ++i) {
            if (i < bytes.size()) {
                // Where char is signed, a byte such as 0xAA would be negative and index outside
                // the digits without this cast.
                const auto b = std::uint8_t(bytes[i]);
                hex += QLatin1Char(digits[b >> 4]);
                hex += QLatin1Char(digits[b & 0x0F]);
                hex += u' ';
                text += b >= 0x20 && b < 0x7F ? QChar(b) : QChar(u'.');
            } else {
                hex += QStringLiteral("   ");
            }
            if (i == at + 7)
                hex += u' ';
        }
        rows << QStringLiteral("  %1  %2 |%3|").arg(at, 4, 16, QLatin1Char('0')).arg(hex, text);
    }
    return rows;
}

QStringList trafficDump(const QString& what, const QByteArray& bytes)
{
    return QStringList{stamped(what + u' ' + ToolMessages::counted(bytes.size(), "byte", "bytes"))} + hexDump(bytes);
}

} // namespace ToolConsole
