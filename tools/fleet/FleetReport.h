#pragma once
// The run's outcome for machines: a JSON report (one entry per device and a
// summary; fields are added over time, never renamed) and JUnit XML (one
// test case per device) that CI servers display.

#include "tools/fleet/FirmwareSet.h"
#include "tools/fleet/FleetRun.h"
#include "tools/fleet/Manifest.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

struct FleetRunInfo {
    QString manifestPath;
    QString statePath;
    QDateTime start;             // UTC
    QDateTime end;
    // "success", "failed", "interrupted", "state-not-written" (during the
    // run), "refused-manifest", "refused-image", "refused-state",
    // "refused-output", "dry-run"
    QString result;
    int exitStatus = 0;
    bool force = false;          // firmware with integrity findings sent anyway
    bool resend = false;         // devices already up to date sent to again
    bool dryRun = false;
    int jobs = 0;
    QStringList only;
    QStringList errors;          // why the run was refused or stopped, one line each
};

QJsonObject fleetReportJson(const FleetRunInfo& info, const Manifest& manifest, const FirmwareSet& firmware,
                            const QVector<DeviceOutcome>& outcomes);
QByteArray fleetJUnitXml(const FleetRunInfo& info, const Manifest& manifest, const FirmwareSet& firmware,
                         const QVector<DeviceOutcome>& outcomes);

// Writes atomically; false with the reason when it cannot.
bool writeReportFile(const QString& path, const QByteArray& bytes, QString* reason);
