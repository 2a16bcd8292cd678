// velumet-cli: sends a firmware file to one device from a terminal or a
// script, through the window's own image preparation and transfer engine.
//

#include "image/PreparedFirmware.h"
#include "platform/SafeFile.h"
#include "protocol/Errors.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/CliRun.h"
#include "tools/cli/CliSend.h"
#include "tools/common/ToolConsole.h"
#include "tools/common/ToolMessages.h"

#include <QCoreApplication>

#include <exception>

namespace {

// The bytes the device receives, blocks one after another: the image and the
// 0xFF that fill up its last block.
QByteArray sentImage(const PreparedFirmware& firmware)
{
    return firmware.image + QByteArray(firmware.fillBytes(), char(0xFF));
}

} // namespace

int main(int argc, char* argv[])
{
    // A reader that goes away (| head) must not end a transfer half-way.
    ToolConsole::ignoreBrokenPipe();

    QCoreApplication app(argc, argv);
    const CliParse parsed = parseCliOptions(QCoreApplication::arguments());
    if (!parsed.options) {
        if (parsed.exitCode == ExitSuccess) {
            ToolConsole::out(parsed.message.chopped(parsed.message.endsWith(u'\n') ? 1 : 0));
            return ExitSuccess;
        }
        CliError(parsed.message);
        return parsed.exitCode;
    }
    const CliOptions o = *parsed.options;
    CliRun run(o);
    if (run.verbose())
        ToolConsole::out(QStringLiteral("%1 velumet-cli %2: %3")
                             .arg(ToolConsole::stamp(ToolConsole::sinceStart()), ToolOptions::programVersion(), o.describe()));

    PreparedFirmware firmware;
    const auto refuse = [&](const QString& what) {
        const QString reason = QStringLiteral("%1: %2").arg(o.hexPath, what);
        run.log().finish();
        CliError(reason);
        return run.finish(ExitBadInput, TransferReport::Result::RefusedImage, reason);
    };
    try {
        // The digests are for the report alone.
        firmware = PrepareFirmware(o.hexPath, o.blockSize, [&run](const QString& line) { run.logAdd(line); },
                                   o.reportPath.isEmpty() ? FirmwareDigests::Skip : FirmwareDigests::Take);
    } catch (const VelumetError& e) {
        return refuse(e.text());
    } catch (const std::exception& e) {
        return refuse(QString::fromLocal8Bit(e.what()));
    }
    run.log().finish();
    run.report().setFirmware(firmware);
    for (const QString& w : firmware.warnings)
        CliError(QStringLiteral("warning: %1: %2").arg(o.hexPath, w));

    // A file the device may not start is refused before any link opens.
    if (!firmware.findings.isEmpty()) {
        for (const HexIntegrity::Finding& f : firmware.findings)
            CliError(QStringLiteral("%1%2: %3")
                         .arg(o.force ? QStringLiteral("warning: ") : QString(), o.hexPath, HexIntegrity::describe(f)));
        if (!o.force) {
            const QString remedy = HexIntegrity::remedy(firmware.findings);
            const QString reason = QStringLiteral("%1 refused: a device may not start this firmware; %2")
                                       .arg(o.hexPath, remedy.isEmpty() ? QStringLiteral("give --force to send it anyway") : remedy);
            CliError(reason);
            return run.finish(ExitBadInput, TransferReport::Result::RefusedImage, reason);
        }
    }

    if (!o.writeImagePath.isEmpty()) {
        QString why;
        if (!SafeFile::write(o.writeImagePath, sentImage(firmware), &why)) {
            const QString reason = QStringLiteral("cannot write %1: %2").arg(o.writeImagePath, why);
            CliError(reason);
            return run.finish(ExitBadInput, TransferReport::Result::RefusedImage, reason);
        }
    }
    if (o.dryRun) {
        // What a transfer would send, to compare with another run's or a device's.
        const QByteArray sent = sentImage(firmware);
        const QString summary = QStringLiteral("dry run, nothing sent: %1 bytes in %2 of %3, check word %4, "
                                               "SHA-256 of the image as sent (%5 bytes) %6")
                                    .arg(QString::number(firmware.image.size()),
                                         ToolMessages::counted(firmware.blockCount, "block", "blocks"),
                                         QString::number(firmware.blockSize), firmware.checkWord,
                                         QString::number(sent.size()), QString::fromLatin1(Sha256(sent).toHex()));
        CliError(summary);
        return run.finish(ExitSuccess, TransferReport::Result::Success, summary);
    }

    return sendFirmware(run, firmware);
}
