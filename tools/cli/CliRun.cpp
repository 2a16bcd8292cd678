#include "tools/cli/CliRun.h"

#include "platform/Console.h"
#include "tools/common/ToolConsole.h"

#include <QByteArray>

namespace {

const QString Program = QStringLiteral("velumet-cli");

} // namespace

void CliError(const QString& line)
{
    ToolConsole::err(Program, line);
}

CliRun::CliRun(const CliOptions& options)
    : m_options(options),
      m_meter(stderr, Console::stdoutAndStderrShareTerminal()),   // log lines clear the bar first on a shared terminal
      m_log([this](const QString& line) { printLine(line); }),
      m_report(Program)
{
    m_report.setHexFile(options.hexPath);
    m_report.setTarget(options.link, options.settings, options.blockSize);
    m_report.setDryRun(options.dryRun);
}

void CliRun::logAdd(const QString& line)
{
    if (!quiet())
        m_log.add(verbose() ? ToolConsole::stamp(ToolConsole::sinceStart()) + u' ' + line : line);
}

void CliRun::printLine(const QString& line)
{
    m_meter.aboutToPrint();
    ToolConsole::out(line);
}

void CliRun::complain(const QString& line)
{
    m_meter.aboutToPrint();
    CliError(line);
}

int CliRun::finish(int exitCode, TransferReport::Result result, const QString& message)
{
    m_log.finish();
    m_meter.finish();
    m_report.setResult(result, message);
    QString reason;
    if (!m_options.reportPath.isEmpty() && !m_report.write(m_options.reportPath, &reason)) {
        CliError(reason);
        if (exitCode == ExitSuccess)
            exitCode = ExitBadInput;
    }
    return exitCode;
}
