#include "tools/cli/CliSend.h"

#include "image/PreparedFirmware.h"
#include "platform/SignalWatcher.h"
#include "tools/cli/CliRun.h"
#include "tools/common/ToolConsole.h"
#include "tools/common/ToolMessages.h"
#include "tools/common/TransferRecord.h"
#include "transfer/LinkHost.h"
#include "transfer/PacedLine.h"

#include <QCoreApplication>

namespace {

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 2) + QStringLiteral(" s");
}

// "7 blocks, 3584 bytes acknowledged in 0.42 s (8533 bytes/s)".
QString amount(int blocks, const TransferRecord& r, const QString& how = {})
{
    const qint64 ms = r.elapsedMs();
    const qint64 bytes = qint64(blocks) * r.blockSize();
    return QStringLiteral("%1 %2, %3 bytes%4 in %5 (%6 bytes/s)")
        .arg(blocks)
        .arg(blocks == 1 ? QStringLiteral("block") : QStringLiteral("blocks"))
        .arg(bytes)
        .arg(how, seconds(ms))
        .arg(ms > 0 ? qRound64(double(bytes) * 1000.0 / double(ms)) : 0);
}

QString doneSoFar(const TransferRecord& r)
{
    if (r.answersAwaited())
        return amount(r.blocksAcknowledged(), r, QStringLiteral(" acknowledged"));
    return amount(r.blocksSent(), r, QStringLiteral(" sent (not confirmed)"));
}

} // namespace

extern "C" int VelumetCliSend(CliRun& run, const PreparedFirmware& firmware)
{
    QCoreApplication app(run.argc(), run.argv());
    const CliOptions& o = run.options();
    LineLog& log = run.log();
    ProgressMeter& meter = run.meter();

    LinkHost host(o.link, o.settings);
    TransferRecord record(firmware.blockCount, o.blockSize, o.settings.waitAnswer);
    record.watch(host.engine());
    run.report().setRecord(&record);
    QString openDetail;
    int exitCode = ExitTransferFailed;

    QObject::connect(&host, &LinkHost::logAdded, [&run](const QString& line) { run.logAdd(line); });
    QObject::connect(&host, &LinkHost::logAppended, [&run](const QString& s) {
        if (!run.quiet())
            run.log().append(s);
    });
    if (run.verbose()) {
        const auto dump = [&](const QString& what, const QByteArray& bytes) {
            log.note(QStringLiteral("%1 %2 %3 %4")
                         .arg(ToolConsole::stamp(run.elapsedMs()), what)
                         .arg(bytes.size())
                         .arg(bytes.size() == 1 ? QStringLiteral("byte") : QStringLiteral("bytes")));
            for (const QString& row : ToolConsole::hexDump(bytes))
                log.note(row);
        };
        QObject::connect(&host, &LinkHost::frameWritten, [dump](const QByteArray& b) { dump(QStringLiteral(">"), b); });
        QObject::connect(&host, &LinkHost::bytesRead, [dump](const QByteArray& b) { dump(QStringLiteral("<"), b); });
    }
    QObject::connect(&host, &LinkHost::progressStarted, [&](int max) { meter.start(max); });
    QObject::connect(&record, &TransferRecord::progressed, [&] {
        meter.update(record.blocksDone(), record.bytesDone(), record.bytesPerSecond());
    });
    QObject::connect(&host, &LinkHost::linkError, [&](const QString& text, const QString& detail) {
        if (host.engine().state() == TransferEngine::State::Opening) {
            // Serial: the reason and what to do, in English; TCP: the system's text.
            openDetail = detail.isEmpty() ? text : detail;
            return;
        }
        // The window shows these in a box and goes on; so does the transfer.
        const QString where = o.link.kind == LinkDescription::Kind::Serial
                                  ? QStringLiteral("serial port %1").arg(ToolMessages::serialPath(o.link.portName))
                                  : o.tcp.toString();
        run.complain(QStringLiteral("link error on %1: %2").arg(where, detail.isEmpty() ? text : detail));
    });
    QObject::connect(&host, &LinkHost::finished, [&](bool ok) {
        record.stop();
        log.finish();
        meter.finish();
        const TransferEngine::State state = host.engine().state();
        if (ok) {
            const QString how = o.settings.waitAnswer ? QStringLiteral("every block acknowledged by the device")
                                                      : QStringLiteral("sent paced, not confirmed by the device");
            const QString summary = amount(record.blockCount(), record) + QStringLiteral(": ") + how;
            CliError(summary);
            exitCode = run.finish(ExitSuccess, TransferReport::Result::Success, summary);
        } else if (state == TransferEngine::State::Aborted) {
            const QString summary = QStringLiteral("transfer aborted %1 (Erro ao transmitir os dados): %2; %3")
                                        .arg(record.stoppedAt(), doneSoFar(record), record.deviceState());
            CliError(summary);
            exitCode = run.finish(ExitTransferFailed, TransferReport::Result::Aborted, summary);
        } else {
            QString reason;
            if (o.link.kind == LinkDescription::Kind::Serial) {
                reason = openDetail;
            } else {
                reason = ToolMessages::connectFailed(o.tcp, host.connectError(), openDetail, host.connectTimeoutMs());
            }
            CliError(reason);
            exitCode = run.finish(ExitTransferFailed, TransferReport::Result::LinkFailed, reason);
        }
        QCoreApplication::exit(exitCode);
    });

    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::caught, [&](int signalNumber) {
        const TransferEngine::State state = host.engine().state();
        // A transfer that has ended is only waiting for its link to close.
        if (state == TransferEngine::State::Finished || state == TransferEngine::State::Aborted)
            return;
        record.stop();
        log.finish();
        meter.finish();
        // What the engine logs while its link closes is no part of this run.
        QObject::disconnect(&host, nullptr, nullptr, nullptr);
        QObject::disconnect(&record, nullptr, nullptr, nullptr);
        const QString name = SignalWatcher::name(signalNumber);
        const QString summary = state == TransferEngine::State::Opening
                                    ? QStringLiteral("interrupted by %1 while opening the link; nothing was sent").arg(name)
                                    : QStringLiteral("interrupted by %1 %2: %3; %4")
                                          .arg(name, record.stoppedAt(), doneSoFar(record), record.deviceState());
        CliError(summary);
        host.closeNow();
        exitCode = run.finish(SignalWatcher::exitStatusFor(signalNumber), TransferReport::Result::Interrupted, summary);
        QCoreApplication::exit(exitCode);
    });

    if (const auto misfit = PacedLine::check(o.link, o.settings, firmware.blocks()))
        CliError(PacedLine::warning(*misfit));
    record.start();
    host.send(firmware.blocks());
    app.exec();
    // The report must not outlive the record it points to.
    run.report().setRecord(nullptr);
    return exitCode;
}
