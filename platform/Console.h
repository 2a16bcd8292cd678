#pragma once
// What the command-line programs need to know of the streams they write to:
// whole writes that a reader going away cannot kill, whether a stream is a
// terminal (a console on Windows), how wide, and whether it understands the
// cursor and erase codes that redraw a line in place.

#include <QByteArray>

#include <cstdio>

namespace Console {

// Once at start: a closed reader shows as a failed write, not a death
// (Linux ignores SIGPIPE). On Windows the console shows UTF-8 and, where it
// has the mode, reads escape codes (virtual-terminal processing); its code
// page and modes are put back as they were when the program ends.
void prepare();

// The bytes written to the stream's file descriptor to the end, unbuffered,
// through interruptions; false once the reader is gone.
bool writeAll(std::FILE* stream, const QByteArray& bytes);

bool isTerminal(std::FILE* stream);
// Whether stdout and stderr go to the same terminal.
bool stdoutAndStderrShareTerminal();
// Columns of the terminal behind the stream; 0 when unknown or not a terminal.
int columns(std::FILE* stream);
// Whether the terminal behind the stream moves the cursor and erases on
// "\r", ESC [ K, ESC [ n A and ESC [ J rather than printing them: a Linux
// terminal unless TERM is "dumb"; a Windows console once prepare()
// has switched on its virtual-terminal processing. False for a file or pipe.
bool understandsEscapes(std::FILE* stream);

} // namespace Console
