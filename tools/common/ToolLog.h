#pragma once
// Where a command-line program's words go, and which of them it says: one
// logger per program for its lines on stdout, its warnings and errors on
// stderr, how much it says (-q, -v) and a live area on the terminal (a
// progress bar, one live line per link) that no line may run through.
//
// Lines go out whole and at once, so that nothing written so far is lost when
// the program is stopped; a reader that has gone away (`| head -2`) neither
// kills the program nor stops its work. Control characters are escaped
// (ToolConsole::printable), so that a name from a manifest or what the far
// end sent can neither move the cursor nor forge a line.
//
//   ToolLog::prepare();
//   ToolLog log(QStringLiteral("velumet-cli"));
//   log.setVerbosity(options.verbosity);
//   log.info(QStringLiteral("sender connected"));   // "[   0.012] sender connected" with -v
//   log.warning(QStringLiteral("demo.hex: no data"));   // "velumet-cli: warning: demo.hex: no data"

#include "tools/common/ToolCommandLine.h"
#include "tools/common/ToolConsole.h"

#include <QString>
#include <cstdio>

class ToolLog {
public:
    // What a program keeps drawn on a terminal between lines.
    class LiveArea {
    public:
        virtual ~LiveArea() = default;
        // A line is about to go to `stream`: off the screen wherever the line would run through it.
        virtual void clearFor(std::FILE* stream) = 0;
        // The line is out: back at once or at the next redraw.
        virtual void restore() = 0;
    };

    explicit ToolLog(QString program, Verbosity verbosity = Verbosity::Normal);
    ~ToolLog();
    ToolLog(const ToolLog&) = delete;
    ToolLog& operator=(const ToolLog&) = delete;

    // Once at the start, before the first line: a closed stdout shows as a
    // failed write, not a death; on Windows the console shows UTF-8 (and its
    // code page comes back at exit) and reads escape codes where it can.
    static void prepare();

    void setVerbosity(Verbosity verbosity) { m_verbosity = verbosity; }
    bool quiet() const { return m_verbosity == Verbosity::Quiet; }
    bool verbose() const { return m_verbosity == Verbosity::Verbose; }
    // The area every line clears first; nullptr for none. The area outlives
    // its time here (unset it before it goes).
    void setLiveArea(LiveArea* area) { m_live = area; }

    // A line on stdout however quiet, unstamped (several for Breaks::Keep).
    // False, and the line dropped, once the reader has gone; later lines are
    // dropped without trying.
    bool print(const QString& line, ToolConsole::Breaks breaks = ToolConsole::Breaks::Keep);
    // What the program is doing: left out when quiet, stamped with the time
    // since the start when verbose.
    void info(const QString& line);
    // A result: said however quiet, stamped when verbose.
    void result(const QString& line);
    // "program: line" on stderr.
    void error(const QString& line);
    // "program: warning: line" on stderr.
    void warning(const QString& line);

private:
    void write(std::FILE* stream, const QByteArray& bytes);

    const QString m_program;
    Verbosity m_verbosity;
    LiveArea* m_live = nullptr;
};
