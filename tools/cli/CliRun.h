#pragma once
// One run of the sender, shared by preparing the firmware and sending it:
// the options, the log and progress bar on the terminal, and the report that
// every way out writes.

#include "tools/cli/CliOptions.h"
#include "tools/cli/ProgressMeter.h"
#include "tools/common/LineLog.h"
#include "tools/common/ToolLog.h"
#include "tools/common/TransferReport.h"

#include <QString>

class CliRun {
public:
    // `console` is the program's, at the options' verbosity.
    CliRun(const CliOptions& options, ToolLog& console);
    ~CliRun();

    const CliOptions& options() const { return m_options; }
    ToolLog& console() { return m_console; }

    // A line of the window's log on stdout; stamped with the time since the
    // start when verbose, left out when quiet.
    void logAdd(const QString& line);
    // A whole line on stdout, clear of the progress bar.
    void printLine(const QString& line);
    // Writes the report, clears the bar and hands on the held log line; the
    // exit status, 2 instead of 0 when the report cannot be written.
    int finish(int exitCode, TransferReport::Result result, const QString& message);

    ProgressMeter& meter() { return m_meter; }
    LineLog& log() { return m_log; }
    TransferReport& report() { return m_report; }

private:
    const CliOptions& m_options;
    ToolLog& m_console;
    ProgressMeter m_meter;
    LineLog m_log;
    TransferReport m_report;
};
