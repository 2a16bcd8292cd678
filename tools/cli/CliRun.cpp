#include "tools/cli/CliRun.h"

#include "platform/Console.h"
#include "tools/common/ToolConsole.h"

CliRun::CliRun(const CliOptions& options, ToolLog& console)
    : m_options(options),
      m_console(console),
      m_meter(stderr, Console::stdoutAndStderrShareTerminal()),   // log lines clear the bar first on a shared terminal
      m_log([this](const QString& line) { printLine(line); }),
      m_report(QStringLiteral("velumet-cli"))
{
    m_console.setLiveArea(&m_meter);
    m_report.setHexFile(options.hexPath);
    m_report.setTarget(options.link, options.settings, options.blockSize);
    m_report.setDryRun(options.dryRun);
}

CliRun::~CliRun()
{
    m_console.setLiveArea(nullptr);
}

void CliRun::logAdd(const QString& line)
{
    if (!m_console.quiet())
        m_log.add(m_console.verbose() ? ToolConsole::stamped(line) : line);
}

void CliRun::printLine(const QString& line)
{
    m_console.print(line);
}

int CliRun::finish(int exitCode, TransferReport::Result result, const QString& message)
{
    m_log.finish();
    m_meter.finish();
    m_report.setResult(result, message);
    QString reason;
    if (!m_options.reportPath.isEmpty() && !m_report.write(m_options.reportPath, &reason)) {
        m_console.error(reason);
        if (exitCode == ExitSuccess)
            exitCode = ExitBadInput;
    }
    return exitCode;
}
