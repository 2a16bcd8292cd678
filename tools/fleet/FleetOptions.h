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
    bool force = false;
    bool dryRun = false;
    Verbosity verbosity = Verbosity::Normal;
};

using FleetParse = ToolParse<FleetOptions>;

FleetParse parseFleetOptions(const QStringList& arguments);

// The files a run writes, for OutputFiles::check: the state, --report, --junit.
QList<OutputFiles::Output> outputsOf(const FleetOptions& o);

// "site.toml" -> "site.state.json", in the manifest's folder.
QString defaultStatePath(const QString& manifestPath);
