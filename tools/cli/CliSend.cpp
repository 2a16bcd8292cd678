#include "tools/cli/CliSend.h"

#include "image/PreparedFirmware.h"
#include "platform/SignalWatcher.h"
#include "tools/cli/CliRun.h"
#include "tools/common/LinkSession.h"
#include "transfer/Link.h"
#include "transfer/PacedLine.h"

#include <QCoreApplication>

int sendFirmware(CliRun& run, const PreparedFirmware& firmware)
{
    const CliOptions& o = run.options();
    ProgressMeter& meter = run.meter();

    LinkSession::Log log;
    ToolLog& console = run.console();
    if (!console.quiet())
        log.writeLine = [&run](const QString& line) { run.printLine(line); };
    log.stampLines = console.verbose();
    log.dumps = console.verbose();
    LinkSession session(o.link, o.settings, firmware.blockCount, o.blockSize, log);
    run.report().setRecord(&session.record());
    int exitCode = ExitTransferFailed;

    QObject::connect(&session, &LinkSession::progressStarted, [&](int max) { meter.start(max); });
    QObject::connect(&session, &LinkSession::progressed, [&] {
        const TransferRecord& record = session.record();
        meter.update(record.blocksDone(), record.bytesDone(), record.bytesPerSecond());
    });
    QObject::connect(&session, &LinkSession::remark, [&console](const QString& line) { console.error(line); });
    QObject::connect(&session, &LinkSession::finished, [&](const LinkSession::Verdict& v) {
        meter.finish();
        console.error(v.summary);
        exitCode = run.finish(v.ok() ? ExitSuccess : ExitTransferFailed, v.result, v.summary);
        QCoreApplication::exit(exitCode);
    });

    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::caught, [&](int signalNumber) {
        // A transfer that has ended is only waiting for its link to close.
        if (session.ended())
            return;
        const LinkSession::Verdict v = session.stop(SignalWatcher::name(signalNumber));
        meter.finish();
        console.error(v.summary);
        exitCode = run.finish(SignalWatcher::exitStatusFor(signalNumber), v.result, v.summary);
        QCoreApplication::exit(exitCode);
    });

    if (const auto misfit = Link::lineMisfit(o.link, o.settings, firmware.blocks()))
        console.warning(PacedLine::warning(*misfit));
    session.send(firmware.blocks());
    QCoreApplication::exec();
    // The report must not outlive the record it points to.
    run.report().setRecord(nullptr);
    return exitCode;
}
