#pragma once
// The fleet program's command line.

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

struct FleetParse {
    std::optional<FleetOptions> options;  // empty: exit with exitCode
    int exitCode = 0;
    QString message;                      // help or version (stdout) or reason (stderr)
};

FleetParse parseFleetOptions(const QStringList& arguments);

// "site.toml" -> "site.state.json", in the manifest's folder.
QString defaultStatePath(const QString& manifestPath);
