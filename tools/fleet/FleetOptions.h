#pragma once
// The fleet program's command line.

#include "tools/common/OutputFiles.h"
#include "tools/common/ToolCommandLine.h"
#include "tools/fleet/FleetConsole.h"

#include <QString>
#include <QStringList>
#include <optional>

struct FleetOptions {
    QString manifestPath;
    int jobs = 0;                 // links at a time; 0: all
    QString statePath;            // the manifest's name with .state.json unless --state
    QString reportPath;
    QString junitPath;
    QStringList only;             // device names; empty: all
    bool force = false;           // send firmware with integrity findings
    bool resend = false;          // send to devices already up to date
    bool dryRun = false;
    Verbosity verbosity = Verbosity::Normal;
};

using FleetParse = ToolParse<FleetOptions>;

FleetParse parseFleetOptions(const QStringList& arguments);

// The files a run writes, for OutputFiles::check: the state (not in a dry
// run), --report, --junit.
QList<OutputFiles::Output> outputsOf(const FleetOptions& o);
// The files it reads that the command line names: the manifest, and in a
// dry run the state file.
QList<OutputFiles::Input> inputsOf(const FleetOptions& o);

// "site.toml" -> "site.state.json", in the manifest's folder.
QString defaultStatePath(const QString& manifestPath);
