#pragma once
// How our command-line programs write: whole lines, flushed at once, so that
// nothing written so far is lost when the program is stopped; a reader that
// has gone away (`| head -2`) neither kills the program nor stops its work.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace ToolConsole {

// A closed stdout shows as a failed write, not a death (SIGPIPE ignored).
void ignoreBrokenPipe();

// Text as a terminal shows it harmlessly: control characters escaped
// ("\x1b", "\n", "\t"), so that a name from a manifest, a file name or
// what the far end sent can neither move the cursor nor forge a line.
// `Breaks::Keep` leaves "\n" as it is, for text of several lines of ours.
enum class Breaks { Escape, Keep };
QString printable(QStringView text, Breaks breaks = Breaks::Escape);

// One line to stdout (several for Breaks::Keep), control characters
// escaped. False, and the line dropped, once the reader has gone; later
// lines are dropped without trying.
bool out(const QString& line);
bool outGone();
// One line to stderr, "program: line", control characters escaped.
void err(const QString& program, const QString& line);
// A line to stderr as it stands (a summary, a progress bar's end).
void errRaw(const QString& line);

// Milliseconds since the program started: the one clock of every time stamp
// a program prints (log lines, hex dumps, events), whatever thread asks.
qint64 sinceStart();
// "[   1.234]": seconds since the start, to the millisecond.
QString stamp(qint64 elapsedMs);
// Rows as columns, each as wide as its widest cell plus two spaces; the
// first row is the heading. No trailing spaces.
QStringList table(const QVector<QStringList>& rows);
// Rows of 16 bytes: "  0000  01 02 01 00 00 07 02 55  |.......U|".
QStringList hexDump(const QByteArray& bytes);

} // namespace ToolConsole
