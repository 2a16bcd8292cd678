/*
 * Sends a program's lines to stdout and stderr through one write(), which has the live area
 * cleared before the bytes go out and restored afterwards. info() passes through result() to
 * print(), and warning() through error(); print() and error() do the escaping. A failed write to
 * stdout silences stdout for the whole process, while stderr goes on.
 */
#include "tools/common/ToolLog.h"

#include "platform/Console.h"

namespace {

// Whether stdout's reader has gone: a fact of the process, whichever logger finds it.
bool stdoutGone = false;

} // namespace

ToolLog::ToolLog(QString program, Verbosity verbosity) : m_program(std::move(program)), m_verbosity(verbosity)
{
}

ToolLog::~ToolLog() = default;

void ToolLog::prepare()
{
    Console::prepare();
}

void ToolLog::write(std::FILE* stream, const QByteArray& bytes)
{
    if (m_live)
        m_live->clearFor(stream);
    if (!Console::writeAll(stream, bytes) && stream == stdout)
        stdoutGone = true;
    if (m_live)
        m_live->restore();
}

bool ToolLog::print(const QString& line, ToolConsole::Breaks breaks)
{
    if (!stdoutGone)
        write(stdout, ToolConsole::printable(line, breaks).toUtf8().append('\n'));
    // Read after the write, so the very line that meets the failure already returns false.
    return !stdoutGone;
}

void ToolLog::info(const QString& line)
{
    if (!quiet())
        result(line);
}

void ToolLog::result(const QString& line)
{
    print(verbose() ? ToolConsole::stamped(line) : line);
}

void ToolLog::error(const QString& line)
{
    write(stderr, (m_program + QStringLiteral(": ") + ToolConsole::printable(line)).toUtf8().append('\n'));
}

void ToolLog::warning(const QString& line)
{
    error(QStringLiteral("warning: ") + line);
}
