#pragma once
// What the command-line programs need to know of the streams they write to:
// whole writes that a reader going away cannot kill, and whether a stream is
// a terminal (a console on Windows), and how wide.

#include <QByteArray>

#include <cstdio>

namespace Console {

// Once at start: a closed reader shows as a failed write, not a death
// (Linux ignores SIGPIPE); on Windows the console shows UTF-8.
void prepare();

// The bytes written to the stream's file descriptor to the end, unbuffered,
// through interruptions; false once the reader is gone.
bool writeAll(std::FILE* stream, const QByteArray& bytes);

bool isTerminal(std::FILE* stream);
// Whether stdout and stderr go to the same terminal.
bool stdoutAndStderrShareTerminal();
// Columns of the terminal behind the stream; 0 when unknown or not a terminal.
int columns(std::FILE* stream);

} // namespace Console
