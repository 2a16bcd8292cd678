// velumet-cli: sends a firmware file to one device from a terminal or a
// script, through the window's own image preparation and transfer engine.

#include "image/PreparedFirmware.h"
#include "protocol/Errors.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/LineLog.h"
#include "tools/cli/ProgressMeter.h"
#include "transfer/LinkHost.h"

#include <QCoreApplication>
#include <QSaveFile>

#include <cstdio>
#include <exception>

namespace {

enum Exit { Success = 0, TransferFailed = 1, BadInput = 2 };

int failWith(int code, const QString& reason)
{
    std::fputs(QByteArray("velumet-cli: ").append(reason.toUtf8()).append('\n').constData(), stderr);
    return code;
}

QString describe(const LinkDescription& link)
{
    if (link.kind == LinkDescription::Kind::Serial)
        return QStringLiteral("serial port %1").arg(link.portName);
    return QStringLiteral("%1:%2").arg(link.host).arg(link.port);
}

bool writeBlocks(const QString& path, const QVector<QByteArray>& blocks)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (qsizetype i = 1; i < blocks.size(); ++i) {
        if (f.write(blocks.at(i)) != blocks.at(i).size())
            return false;
    }
    return f.commit();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velumet-cli"));

    const CliParse parsed = parseCliOptions(QCoreApplication::arguments());
    if (!parsed.options) {
        if (parsed.exitCode == Success) {
            std::fputs(parsed.message.toUtf8().constData(), stdout);
            return Success;
        }
        return failWith(parsed.exitCode, parsed.message);
    }
    const CliOptions o = *parsed.options;

    ProgressMeter meter(stderr, o.blockSize);
    LineLog log([&meter](const QString& line) {
        meter.clear();
        std::fputs(line.toUtf8().append('\n').constData(), stdout);
        std::fflush(stdout);
        meter.redraw();
    });

    QVector<QByteArray> blocks;
    try {
        blocks = PrepareFirmware(o.hexPath, o.blockSize, [&log](const QString& l) { log.add(l); }).blocks;
    } catch (const VelumetError& e) {
        log.finish();
        return failWith(BadInput, QStringLiteral("%1: %2").arg(o.hexPath, e.text()));
    } catch (const std::exception& e) {
        log.finish();
        return failWith(BadInput, QStringLiteral("%1: %2").arg(o.hexPath, QString::fromLocal8Bit(e.what())));
    }
    log.finish();

    if (!o.writeImagePath.isEmpty() && !writeBlocks(o.writeImagePath, blocks))
        return failWith(BadInput, QStringLiteral("cannot write %1").arg(o.writeImagePath));
    if (o.dryRun)
        return Success;

    LinkHost host(o.link, o.settings);
    QString openError;
    int exitCode = TransferFailed;

    QObject::connect(&host, &LinkHost::logAdded, [&log](const QString& l) { log.add(l); });
    QObject::connect(&host, &LinkHost::logAppended, [&log](const QString& s) { log.append(s); });
    QObject::connect(&host, &LinkHost::progressStarted, [&meter](int max) { meter.start(max); });
    QObject::connect(&host, &LinkHost::progressMoved, [&meter](int pos) { meter.moved(pos); });
    QObject::connect(&host, &LinkHost::progressHidden, [&meter] { meter.finish(); });
    QObject::connect(&host, &LinkHost::linkError, [&](const QString& text, const QString& detail) {
        const QString message = detail.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, detail);
        if (host.engine().state() == TransferEngine::State::Opening) {
            openError = message;
        } else {
            // The window shows these in a box and goes on; so does the transfer.
            meter.clear();
            failWith(0, message);
            meter.redraw();
        }
    });
    QObject::connect(&host, &LinkHost::finished, [&](bool ok) {
        log.finish();
        meter.finish();
        if (ok) {
            exitCode = Success;
        } else if (host.engine().state() == TransferEngine::State::Aborted) {
            exitCode = failWith(TransferFailed, QStringLiteral("transfer aborted: Erro ao transmitir os dados"));
        } else {
            exitCode = failWith(TransferFailed, QStringLiteral("cannot open %1: %2")
                                                    .arg(describe(o.link),
                                                         openError.isEmpty() ? QStringLiteral("failed") : openError));
        }
        QCoreApplication::exit(exitCode);
    });

    host.send(blocks);
    app.exec();
    return exitCode;
}
