// velumet-cli: sends a firmware file to one device from a terminal or a
// script, through the window's own image preparation and transfer engine.

#include "image/PreparedFirmware.h"
#include "protocol/Errors.h"
#include "tools/cli/CliOptions.h"
#include "tools/common/LineLog.h"
#include "tools/cli/ProgressMeter.h"
#include "platform/SignalWatcher.h"
#include "tools/common/ToolConsole.h"
#include "tools/common/ToolMessages.h"
#include "tools/common/TransferRecord.h"
#include "tools/common/TransferReport.h"
#include "transfer/LinkHost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSaveFile>

#include <cstdio>
#include <exception>
#include <memory>
#include <unistd.h>

namespace {

const QString Program = QStringLiteral("velumet-cli");

void err(const QString& line)
{
    ToolConsole::err(Program, line);
}

bool writeBlocks(const QString& path, const QVector<QByteArray>& blocks, QString* reason)
{
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        for (qsizetype i = 1; i < blocks.size(); ++i) {
            if (f.write(blocks.at(i)) != blocks.at(i).size())
                break;
        }
        if (f.commit())
            return true;
    }
    *reason = f.errorString();
    return false;
}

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

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(Program);
    QCoreApplication::setApplicationVersion(ToolOptions::programVersion());
    // A reader that goes away (| head) must not end a transfer half-way.
    ToolConsole::ignoreBrokenPipe();

    const CliParse parsed = parseCliOptions(QCoreApplication::arguments());
    if (!parsed.options) {
        if (parsed.exitCode == ExitSuccess) {
            ToolConsole::out(parsed.message.chopped(parsed.message.endsWith(u'\n') ? 1 : 0));
            return ExitSuccess;
        }
        err(parsed.message);
        return parsed.exitCode;
    }
    const CliOptions o = *parsed.options;
    const bool quiet = o.verbosity == Verbosity::Quiet;
    const bool verbose = o.verbosity == Verbosity::Verbose;

    QElapsedTimer clock;
    clock.start();
    const bool stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    ProgressMeter meter(stderr, stdoutIsTerminal && ::isatty(STDERR_FILENO) == 1
                                    && ::ttyname(STDOUT_FILENO) && ::ttyname(STDERR_FILENO)
                                    && QByteArray(::ttyname(STDOUT_FILENO)) == QByteArray(::ttyname(STDERR_FILENO)));
    LineLog log([&meter](const QString& line) {
        meter.aboutToPrint();
        ToolConsole::out(line);
    });
    // A line of the window's log; stamped with the time since the start when verbose.
    const auto logAdd = [&](const QString& line) {
        if (!quiet)
            log.add(verbose ? ToolConsole::stamp(clock.elapsed()) + u' ' + line : line);
    };
    // Everything on stderr goes below the bar's line, never through it.
    const auto complain = [&meter](const QString& line) {
        meter.aboutToPrint();
        err(line);
    };

    if (verbose)
        ToolConsole::out(QStringLiteral("%1 %2 %3: %4")
                             .arg(ToolConsole::stamp(0), Program, ToolOptions::programVersion(), o.describe()));

    TransferReport report(Program);
    report.setHexFile(o.hexPath);
    report.setTarget(o.link, o.settings, o.blockSize);
    report.setDryRun(o.dryRun);
    // Every way out writes the report first.
    const auto finish = [&](int exitCode, TransferReport::Result result, const QString& message) {
        log.finish();
        meter.finish();
        report.setResult(result, message);
        QString reason;
        if (!o.reportPath.isEmpty() && !report.write(o.reportPath, &reason)) {
            err(reason);
            if (exitCode == ExitSuccess)
                exitCode = ExitBadInput;
        }
        return exitCode;
    };

    PreparedFirmware firmware;
    try {
        firmware = PrepareFirmware(o.hexPath, o.blockSize, logAdd);
    } catch (const VelumetError& e) {
        const QString reason = QStringLiteral("%1: %2").arg(o.hexPath, e.text());
        log.finish();
        err(reason);
        return finish(ExitBadInput, TransferReport::Result::RefusedImage, reason);
    } catch (const std::exception& e) {
        const QString reason = QStringLiteral("%1: %2").arg(o.hexPath, QString::fromLocal8Bit(e.what()));
        log.finish();
        err(reason);
        return finish(ExitBadInput, TransferReport::Result::RefusedImage, reason);
    }
    log.finish();
    report.setFirmware(firmware);

    // A file the device may not start is refused before any link opens.
    if (!firmware.findings.isEmpty()) {
        for (const HexIntegrity::Finding& f : firmware.findings)
            err(QStringLiteral("%1%2: %3")
                    .arg(o.force ? QStringLiteral("warning: ") : QString(), o.hexPath, HexIntegrity::describe(f)));
        if (!o.force) {
            const QString reason = QStringLiteral("%1 refused: a device may not start this firmware; "
                                                  "give --force to send it anyway")
                                       .arg(o.hexPath);
            err(reason);
            return finish(ExitBadInput, TransferReport::Result::RefusedImage, reason);
        }
    }

    if (!o.writeImagePath.isEmpty()) {
        QString why;
        if (!writeBlocks(o.writeImagePath, firmware.blocks, &why)) {
            const QString reason = QStringLiteral("cannot write %1: %2").arg(o.writeImagePath, why);
            err(reason);
            return finish(ExitBadInput, TransferReport::Result::RefusedImage, reason);
        }
    }
    if (o.dryRun)
        return finish(ExitSuccess, TransferReport::Result::Success, QStringLiteral("dry run: nothing sent"));

    LinkHost host(o.link, o.settings);
    TransferRecord record(firmware.blockCount(), o.blockSize, o.settings.waitAnswer);
    record.watch(host.engine());
    report.setRecord(&record);
    QString openDetail;
    int exitCode = ExitTransferFailed;

    QObject::connect(&host, &LinkHost::logAdded, logAdd);
    QObject::connect(&host, &LinkHost::logAppended, [&log, quiet](const QString& s) {
        if (!quiet)
            log.append(s);
    });
    if (verbose) {
        const auto dump = [&](const QString& what, const QByteArray& bytes) {
            log.note(QStringLiteral("%1 %2 %3 %4")
                         .arg(ToolConsole::stamp(clock.elapsed()), what)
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
        complain(QStringLiteral("link error on %1: %2").arg(where, detail.isEmpty() ? text : detail));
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
            err(summary);
            exitCode = finish(ExitSuccess, TransferReport::Result::Success, summary);
        } else if (state == TransferEngine::State::Aborted) {
            const QString summary = QStringLiteral("transfer aborted %1 (Erro ao transmitir os dados): %2; %3")
                                        .arg(record.stoppedAt(), doneSoFar(record), record.deviceState());
            err(summary);
            exitCode = finish(ExitTransferFailed, TransferReport::Result::Aborted, summary);
        } else {
            QString reason;
            if (o.link.kind == LinkDescription::Kind::Serial) {
                reason = openDetail;
            } else {
                reason = ToolMessages::connectFailed(o.tcp, host.connectError(), openDetail, host.connectTimeoutMs());
            }
            err(reason);
            exitCode = finish(ExitTransferFailed, TransferReport::Result::LinkFailed, reason);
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
        err(summary);
        host.closeNow();
        exitCode = finish(SignalWatcher::exitStatusFor(signalNumber), TransferReport::Result::Interrupted, summary);
        QCoreApplication::exit(exitCode);
    });

    record.start();
    host.send(firmware.blocks);
    app.exec();
    return exitCode;
}
