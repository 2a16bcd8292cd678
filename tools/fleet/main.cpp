// velumet-fleet: updates every device of a site from one manifest, the
// links at the same time, through the same image preparation, engine and
// links as the window and velumet-cli.

#include "platform/Console.h"
#include "platform/SignalWatcher.h"
#include "tools/common/OutputFiles.h"
#include "tools/common/ToolLog.h"
#include "tools/common/ToolOptions.h"
#include "tools/fleet/FirmwareSet.h"
#include "tools/fleet/FleetConsole.h"
#include "tools/fleet/FleetOptions.h"
#include "tools/fleet/FleetReport.h"
#include "tools/fleet/FleetRun.h"
#include "tools/fleet/FleetState.h"
#include "tools/fleet/Manifest.h"
#include "transfer/Link.h"
#include "transfer/PacedLine.h"

#include <QCoreApplication>
#include <QJsonDocument>

namespace {

enum Exit { Success = 0, SomeFailed = 1, Refused = 2 };

// Writes the report files asked for; a file that cannot be written is said
// on stderr and turns a success into a refusal (the record is lost).
int writeReports(ToolLog& console, const FleetOptions& o, FleetRunInfo info, const Manifest& manifest, const FirmwareSet& firmware,
                 const QVector<DeviceOutcome>& outcomes)
{
    info.end = QDateTime::currentDateTimeUtc();
    int exitStatus = info.exitStatus;
    QString reason;
    if (!o.reportPath.isEmpty()) {
        const QByteArray json = QJsonDocument(fleetReportJson(info, manifest, firmware, outcomes)).toJson();
        if (!writeReportFile(o.reportPath, json, &reason)) {
            console.error(reason);
            exitStatus = exitStatus == Success ? Refused : exitStatus;
        }
    }
    if (!o.junitPath.isEmpty()) {
        if (!writeReportFile(o.junitPath, fleetJUnitXml(info, manifest, firmware, outcomes), &reason)) {
            console.error(reason);
            exitStatus = exitStatus == Success ? Refused : exitStatus;
        }
    }
    return exitStatus;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velumet-fleet"));
    QCoreApplication::setApplicationVersion(ToolOptions::programVersion());
    // A closed stdout (| head) must not end a run in the middle of a transfer.
    ToolLog::prepare();
    ToolLog console(QStringLiteral("velumet-fleet"));

    const FleetParse parsed = parseFleetOptions(QCoreApplication::arguments());
    if (!parsed.options) {
        if (parsed.exitCode == Success) {
            console.print(parsed.message.chopped(parsed.message.endsWith(u'\n') ? 1 : 0));
            return Success;
        }
        console.error(parsed.message);
        return parsed.exitCode;
    }
    const FleetOptions o = *parsed.options;
    console.setVerbosity(o.verbosity);
    SignalWatcher signalWatch;

    FleetRunInfo info;
    info.manifestPath = o.manifestPath;
    info.statePath = o.statePath;
    info.start = QDateTime::currentDateTimeUtc();
    info.force = o.force;
    info.resend = o.resend;
    info.dryRun = o.dryRun;
    info.jobs = o.jobs;
    info.only = o.only;

    FirmwareSet firmware;
    const auto refuse = [&](const QString& result, const Manifest& manifest, const QStringList& errors) {
        for (const QString& e : errors)
            console.error(e);
        info.result = result;
        info.exitStatus = Refused;
        info.errors = errors;
        return writeReports(console, o, info, manifest, firmware, {});
    };

    // The manifest, whole, before anything else.
    const ManifestParse mp = parseManifest(o.manifestPath);
    if (!mp.errors.isEmpty()) {
        QStringList errors;
        for (const ManifestError& e : mp.errors)
            errors << e.text();
        return refuse(QStringLiteral("refused-manifest"), Manifest{o.manifestPath, {}, {}}, errors);
    }
    const Manifest& manifest = mp.manifest;
    info.jobs = o.jobs > 0 ? o.jobs : int(manifest.links.size());
    // The outputs were checked with the options; the firmware files are
    // known now. No report is written on a refusal: it may be the file at fault.
    QList<OutputFiles::Input> inputs = inputsOf(o);
    for (const FleetDevice& d : manifest.devices)
        inputs.push_back({QStringLiteral("the firmware file"), d.firmwarePath});
    if (const QString refusal = OutputFiles::check(outputsOf(o), inputs); !refusal.isEmpty()) {
        console.error(refusal);
        return Refused;
    }

    QVector<int> selected;
    if (o.only.isEmpty()) {
        for (int i = 0; i < manifest.devices.size(); ++i)
            selected << i;
    } else {
        QStringList unknown, names;
        for (const FleetDevice& d : manifest.devices)
            names << d.name;
        for (const QString& name : o.only) {
            const int i = int(names.indexOf(name));
            if (i < 0)
                unknown << name;
            else
                selected << i;
        }
        if (!unknown.isEmpty()) {
            return refuse(QStringLiteral("refused-manifest"), Manifest{o.manifestPath, {}, {}},
                          {QStringLiteral("--only names no device of %1: %2 (devices: %3)")
                               .arg(o.manifestPath, unknown.join(QStringLiteral(", ")), names.join(QStringLiteral(", ")))});
        }
        std::sort(selected.begin(), selected.end());
    }

    // One run per state file, for the whole run: a second run would write its
    // old view over this one's. A dry run only reads it.
    FleetState state(o.statePath);
    QString reason;
    if (!o.dryRun && !state.lock(&reason))
        return refuse(QStringLiteral("refused-state"), Manifest{o.manifestPath, {}, {}}, {reason});
    if (!state.load(&reason))
        return refuse(QStringLiteral("refused-state"), Manifest{o.manifestPath, {}, {}}, {reason});

    // Every firmware once, before any link opens.
    const QVector<FirmwareSet::Problem> problems = firmware.prepare(manifest, selected);
    QStringList refusals, warnings;
    for (const FirmwareSet::Problem& p : problems) {
        const QString line = p.text();
        if (p.finding && o.force)
            warnings << line;
        else
            refusals << line;
    }
    for (const QString& w : warnings)
        console.warning(QStringLiteral("%1 (sent anyway: --force)").arg(w));
    for (const auto& f : firmware.all())
        for (const QString& w : f->warnings)
            console.warning(QStringLiteral("%1: %2").arg(f->hexPath, w));
    if (!refusals.isEmpty()) {
        bool findings = false;
        for (const FirmwareSet::Problem& p : problems)
            findings = findings || p.finding;
        QString remedy;
        for (const auto& f : firmware.all())
            remedy = remedy.isEmpty() ? HexIntegrity::remedy(f->findings) : remedy;
        if (findings)
            refusals << (remedy.isEmpty()
                             ? QStringLiteral("a device may not start such firmware; nothing was sent (--force sends it anyway)")
                             : QStringLiteral("a device may not start such firmware; nothing was sent: %1").arg(remedy));
        return refuse(QStringLiteral("refused-image"), manifest, refusals);
    }

    const QVector<LinkPlan> plan = planFleet(manifest, firmware, state, selected, o.resend);
    if (o.dryRun) {
        for (const QString& line : FleetConsole::planText(manifest, firmware, plan, o.jobs))
            console.print(line, ToolConsole::Breaks::Escape);
        console.print(QStringLiteral("Nothing sent (--dry-run)."));
        info.result = QStringLiteral("dry-run");
        // The report holds the plan: each device to send (not run yet) or already up to date.
        return writeReports(console, o, info, manifest, firmware, plannedOutcomes(manifest, state, plan));
    }

    // The state file must take the run's record before the first byte leaves.
    if (!state.begin(&reason))
        return refuse(QStringLiteral("refused-state"), manifest, {reason});

    FleetConsole progress(manifest, o.verbosity, Console::understandsEscapes(stdout), console);
    FleetRun run(manifest, firmware, state, plan, info.jobs, o.verbosity == Verbosity::Verbose);
    progress.follow(run);
    progress.upToDate(run.outcomes());
    for (const LinkPlan& lp : plan)
        for (const int d : lp.send)
            if (const auto misfit = Link::lineMisfit(manifest.links.at(lp.link).description, manifest.devices.at(d).settings, firmware.of(manifest.devices.at(d))->blocks()))
                console.warning(manifest.devices.at(d).name + QStringLiteral(": ") + PacedLine::warning(*misfit));

    int caughtSignal = 0;
    QObject::connect(&signalWatch, &SignalWatcher::caught, &run, [&](int number) {
        if (caughtSignal == 0) {
            caughtSignal = number;
            console.error(QStringLiteral("stopping on %1: the transfers under way are cut off; the state is kept")
                              .arg(SignalWatcher::name(number)));
        }
        run.interrupt();
    });
    QObject::connect(&run, &FleetRun::allDone, &app, &QCoreApplication::quit);
    run.start();
    app.exec();

    // The journal folded into the state file: the next run reads one file.
    // One that cannot be (its folder made read-only) keeps every record in
    // the journal, which the next run reads.
    QString stateFailure = run.stateFailure();
    bool stoppedByState = !stateFailure.isEmpty();
    if (!stoppedByState && !state.save(&reason))
        stateFailure = reason + QStringLiteral(" (its journal keeps every record of this run; the next run reads it)");
    progress.finish(run);
    bool failed = false;
    for (const DeviceOutcome& oc : run.outcomes())
        failed = failed || !resultDone(oc.result);
    if (caughtSignal != 0) {
        info.result = QStringLiteral("interrupted");
        info.exitStatus = SignalWatcher::exitStatusFor(caughtSignal);
    } else if (!stateFailure.isEmpty()) {
        // What the devices hold is no longer recorded: the next run cannot be trusted to skip the right ones.
        info.result = QStringLiteral("state-not-written");
        info.exitStatus = Refused;
        info.errors << stateFailure;
        console.error((stoppedByState ? QStringLiteral("the state file could not be written, so the run stopped: %1")
                                 : QStringLiteral("the state file could not be written at the end of the run: %1"))
                     .arg(stateFailure));
    } else {
        info.result = failed ? QStringLiteral("failed") : QStringLiteral("success");
        info.exitStatus = failed ? SomeFailed : Success;
    }
    return writeReports(console, o, info, manifest, firmware, run.outcomes());
}
