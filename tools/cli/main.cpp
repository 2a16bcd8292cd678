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
#include "tools/common/ToolLog.h"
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
    ToolLog::prepare();
    ToolLog console(QStringLiteral("velumet-cli"));

    QCoreApplication app(argc, argv);
    const CliParse parsed = parseCliOptions(QCoreApplication::arguments());
    if (!parsed.options) {
        if (parsed.exitCode == ExitSuccess) {
            console.print(parsed.message.chopped(parsed.message.endsWith(u'\n') ? 1 : 0));
            return ExitSuccess;
        }
        console.error(parsed.message);
        return parsed.exitCode;
    }
    const CliOptions o = *parsed.options;
    console.setVerbosity(o.verbosity);
    CliRun run(o, console);
    if (console.verbose())
        console.print(ToolConsole::stamped(QStringLiteral("velumet-cli %1: %2").arg(ToolOptions::programVersion(), o.describe())));

    PreparedFirmware firmware;
    const auto refuse = [&](const QString& what) {
        const QString reason = QStringLiteral("%1: %2").arg(o.hexPath, what);
        run.log().finish();
        console.error(reason);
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
        console.warning(QStringLiteral("%1: %2").arg(o.hexPath, w));

    // A file the device may not start is refused before any link opens.
    if (!firmware.findings.isEmpty()) {
        for (const HexIntegrity::Finding& f : firmware.findings) {
            const QString finding = QStringLiteral("%1: %2").arg(o.hexPath, HexIntegrity::describe(f));
            if (o.force)
                console.warning(finding);
            else
                console.error(finding);
        }
        if (!o.force) {
            const QString remedy = HexIntegrity::remedy(firmware.findings);
            const QString reason = QStringLiteral("%1 refused: a device may not start this firmware; %2")
                                       .arg(o.hexPath, remedy.isEmpty() ? QStringLiteral("give --force to send it anyway") : remedy);
            console.error(reason);
            return run.finish(ExitBadInput, TransferReport::Result::RefusedImage, reason);
        }
    }

    if (!o.writeImagePath.isEmpty()) {
        QString why;
        if (!SafeFile::write(o.writeImagePath, sentImage(firmware), &why)) {
            const QString reason = QStringLiteral("cannot write %1: %2").arg(o.writeImagePath, why);
            console.error(reason);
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
        console.error(summary);
        return run.finish(ExitSuccess, TransferReport::Result::Success, summary);
    }

    return sendFirmware(run, firmware);
}
