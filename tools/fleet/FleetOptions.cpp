/*
 * Turns the fleet program's arguments into a checked FleetOptions, or into a message or early stop
 * that the caller acts on. parseFleetOptions declares the options, lets ToolCommandLine handle the
 * shared ones, then reads the values from its parser and falls back on defaultStatePath for the
 * state file. At the end outputsOf and inputsOf list the run's files for OutputFiles::check, so
 * the paths and the dry-run flag must be set before that call. Options are handed back only when
 * no step has refused.
 */
#include "tools/fleet/FleetOptions.h"

#include "tools/common/ToolCommandLine.h"

#include "tools/common/OutputFiles.h"
#include "tools/common/PortListing.h"
#include "tools/common/ToolOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The help text. Scripts rely on the exit statuses it lists, so a change to those in the program
// needs a change here too.
const char* const Description =
    "Updates every device of a site from one manifest (TOML): the links (RS-485\n"
    "buses, TCP gateways) run at the same time, the devices of one link one after\n"
    "another. Every firmware file is prepared and checked once, before any link\n"
    "opens. A state file, written before and after every attempt, lets a second\n"
    "run skip the devices that confirmed their image and finish a run that was\n"
    "cut off; one run at a time holds it.\n"
    "\n"
    "Examples:\n"
    "  velumet-fleet site.toml\n"
    "  velumet-fleet --dry-run site.toml                    the plan; nothing is sent\n"
    "  velumet-fleet --report site.json --junit site.xml site.toml\n"
    "  velumet-fleet --only painel-01,painel-02 --resend site.toml\n"
    "  velumet-fleet --jobs 2 -q site.toml\n"
    "  velumet-fleet --list-ports                           the serial ports, for the manifest\n"
    "\n"
    "Exit status: 0 when every selected device is updated (or sent paced) or\n"
    "already up to date; 1 when some device failed, holds an incomplete image or\n"
    "was not run (its link is down); 2 for bad arguments, a manifest, firmware or\n"
    "output file refused before anything is sent, a state file in use by another\n"
    "run, or a state file that cannot be read or written (also during the run);\n"
    "130 (SIGINT) or 143 (SIGTERM) when interrupted, with the state kept.";

} // namespace

// Drops a final .toml in upper or lower case, then adds .state.json: plants/North.TOML gives
// plants/North.state.json, while plants/north.cfg keeps its ending and gives
// plants/north.cfg.state.json. A relative manifest path gives a relative state path.
QString defaultStatePath(const QString& manifestPath)
{
    const QFileInfo info(manifestPath);
    QString base = info.fileName();
    if (base.endsWith(QLatin1String(".toml"), Qt::CaseInsensitive))
        base.chop(5);
    return QDir(info.path()).filePath(base + QStringLiteral(".state.json"));
}

QList<OutputFiles::Output> outputsOf(const FleetOptions& o)
{
    // A dry run reads the state file and does not write it.
    return {{QStringLiteral("--state"), o.dryRun ? QString() : o.statePath},
            {QStringLiteral("--report"), o.reportPath},
            {QStringLiteral("--junit"), o.junitPath}};
}

QList<OutputFiles::Input> inputsOf(const FleetOptions& o)
{
    QList<OutputFiles::Input> inputs{{QStringLiteral("the manifest"), o.manifestPath}};
    // In a real run outputsOf lists the state file instead, so its path stands in just one of the
    // two lists.
    if (o.dryRun)
        inputs.push_back({QStringLiteral("the state file"), o.statePath});
    return inputs;
}

FleetParse parseFleetOptions(const QStringList& arguments)
{
    ToolCommandLine cl(QStringLiteral("velumet-fleet"), QString::fromUtf8(Description),
                       QStringLiteral("Only failures and the summary line."),
                       QStringLiteral("Also every device's log lines, with a time stamp."));
    cl.addPortListing(PortListing::text);
    const auto jobs = cl.add("jobs", "Links at work at the same time (default: all links).", "N");
    const auto state = cl.add("state", "State file (default: the manifest's name with .state.json).", "FILE");
    const auto report = cl.add("report", "Writes a JSON report, one entry per device, at the end.", "FILE.json");
    const auto junit = cl.add("junit", "Writes JUnit XML, one test case per device, at the end.", "FILE.xml");
    const auto only = cl.add("only", "Only these devices (names, comma-separated).", "NAME,...");
    const auto resend = cl.add("resend", "Sends to every selected device, even one that already holds its image.");
    const auto force = cl.add("force",
                              "Sends firmware with integrity findings anyway; each finding is printed as a warning.");
    const auto dryRun = cl.add("dry-run", "Prints the plan (links, order, images) and sends nothing.");
    cl.parser().addPositionalArgument(QStringLiteral("MANIFEST.toml"), QStringLiteral("The site's manifest."));

    // A result from parse ends the work here; the option values below are read only when it
    // returned none.
    if (const auto stop = cl.parse(arguments))
        return *stop;
    FleetParse r;
    const QCommandLineParser& p = cl.parser();
    // Returns a copy of r with the message added; the options are never set on this path.
    const auto fail = [&r](const QString& reason) {
        r.message = reason;
        return r;
    };
    const QStringList files = p.positionalArguments();
    if (files.isEmpty())
        return fail(QStringLiteral("no manifest given (see --help)"));
    if (files.size() > 1)
        return fail(QStringLiteral("one manifest only: %1").arg(files.join(u' ')));

    FleetOptions o;
    o.manifestPath = files.first();
    // An explicit 0 is below the range and is refused. Leaving the option out keeps jobs at 0,
    // which means all links at once.
    if (p.isSet(jobs)) {
        const auto v = ToolOptions::parseNumber(p.value(jobs), 1, 1024);
        if (!v)
            return fail(QStringLiteral("bad value for --jobs: %1").arg(v.error));
        o.jobs = int(*v);
    }
    o.statePath = p.isSet(state) ? p.value(state) : defaultStatePath(o.manifestPath);
    o.reportPath = p.value(report);
    o.junitPath = p.value(junit);
    // Blank entries and repeats are dropped and the order is kept: "a, b,,a" gives a and b. The
    // names are not compared with the manifest here, since only its path is known so far.
    if (p.isSet(only)) {
        for (const QString& name : p.value(only).split(u',')) {
            if (!name.trimmed().isEmpty() && !o.only.contains(name.trimmed()))
                o.only << name.trimmed();
        }
        // A value such as "," leaves no name. An empty list means all devices further on, so
        // passing it along would select the whole site.
        if (o.only.isEmpty())
            return fail(QStringLiteral("--only needs device names"));
    }
    o.force = p.isSet(force);
    o.resend = p.isSet(resend);
    o.dryRun = p.isSet(dryRun);
    o.verbosity = cl.verbosity();

    // A file that could not be written at the end would lose the run's
    // record. (The firmware files are inputs too, once the manifest is read.)
    const QString refusal = OutputFiles::check(outputsOf(o), inputsOf(o));
    if (!refusal.isEmpty())
        return fail(refusal);
    r.options = o;
    r.exitCode = 0;
    return r;
}
