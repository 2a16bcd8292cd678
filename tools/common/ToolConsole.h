#pragma once
// How our command-line programs' text looks: control characters escaped,
// time stamps, tables and hex dumps. ToolLog says where it goes.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace ToolConsole {

// Text as a terminal shows it harmlessly: control characters escaped
// ("\x1b", "\n", "\t"), so that a name from a manifest, a file name or
// what the far end sent can neither move the cursor nor forge a line.
// `Breaks::Keep` leaves "\n" as it is, for text of several lines of ours.
enum class Breaks { Escape, Keep };
QString printable(QStringView text, Breaks breaks = Breaks::Escape);

// Milliseconds since the program started: the one clock of every time stamp
// a program prints (log lines, hex dumps, events), whatever thread asks.
qint64 sinceStart();
// "[   1.234]": seconds since the start, to the millisecond.
QString stamp(qint64 elapsedMs);
// The line after the stamp of now: "[   1.234] line".
QString stamped(const QString& line);
// Rows as columns, each as wide as its widest cell plus two spaces; the
// first row is the heading. No trailing spaces.
QStringList table(const QVector<QStringList>& rows);
// Rows of 16 bytes: "  0000  01 02 01 00 00 07 02 55  |.......U|".
QStringList hexDump(const QByteArray& bytes);
// Bytes that crossed a link, stamped now: "[   1.234] > 12 bytes", then
// their hex dump. `what` says which way ("<", ">", "received").
QStringList trafficDump(const QString& what, const QByteArray& bytes);

} // namespace ToolConsole
