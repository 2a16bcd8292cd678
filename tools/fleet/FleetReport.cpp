/*
 * Turns the result of a run into two documents, a JSON object and JUnit XML, and writes finished
 * bytes to a file. Both builders walk the same list of outcomes and look up each device, its link
 * and its firmware through the indexes stored there, so the manifest and firmware set must be the
 * ones the outcomes were made from. Totals come from countResults in both, which keeps the two
 * documents in step. Building has no side effect on the run; only writeReportFile touches the
 * disk.
 */
#include "tools/fleet/FleetReport.h"

#include "platform/SafeFile.h"
#include "tools/common/TransferReport.h"
#include "tools/fleet/FleetConsole.h"

#include "tools/common/ToolMessages.h"
#include "tools/common/ToolOptions.h"

#include <QDir>
#include <QJsonArray>
#include <QXmlStreamWriter>

namespace {

// Converts to UTC first, so times from different zones compare directly. An invalid time gives an
// empty string, not a made-up date.
QString iso(const QDateTime& t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// For times that may rightly be absent, such as the start of a device that was never tried: JSON
// null tells a reader so without a special string.
QJsonValue isoOrNull(const QDateTime& t)
{
    return t.isValid() ? QJsonValue(iso(t)) : QJsonValue(QJsonValue::Null);
}

// Divides as floating point to keep the milliseconds: 1234 gives 1.234.
double secondsOf(qint64 ms)
{
    return double(ms) / 1000.0;
}

// Describes one prepared image under three separate digests: the hex file as it lies on disk, the
// image taken from it, and the bytes sent. The sent size counts the fill bytes too, so an image of
// 1000 bytes with 24 bytes of fill gives image_size 1000 and sent_size 1024.
QJsonObject imageJson(const PreparedFirmware& f)
{
    QJsonObject o;
    o[QStringLiteral("hex_path")] = QDir::toNativeSeparators(f.hexPath);
    o[QStringLiteral("hex_sha256")] = hexDigest(f.fileSha256);
    o[QStringLiteral("image_size")] = f.image.size();
    o[QStringLiteral("image_sha256")] = hexDigest(f.imageSha256);
    o[QStringLiteral("sent_size")] = f.image.size() + f.fillBytes();
    o[QStringLiteral("sent_sha256")] = hexDigest(TransferReport::sentSha256(f));
    o[QStringLiteral("check_word")] = f.checkWord;
    o[QStringLiteral("block_size")] = f.blockSize;
    o[QStringLiteral("block_count")] = f.blockCount;
    QJsonArray findings;
    for (const HexIntegrity::Finding& finding : f.findings)
        findings.push_back(QJsonObject{{QStringLiteral("kind"), TransferReport::findingName(finding.kind)},
                                       {QStringLiteral("line"), finding.line},
                                       {QStringLiteral("text"), HexIntegrity::describe(finding)}});
    o[QStringLiteral("findings")] = findings;
    return o;
}

} // namespace

// Builds the whole report in memory. Programs read these keys, so a key may be added but an
// existing one must keep its name and meaning. QJsonObject sorts its keys, so the order of the
// assignments does not show in the output; the arrays do keep their order.
QJsonObject fleetReportJson(const FleetRunInfo& info, const Manifest& manifest, const FirmwareSet& firmware,
                            const QVector<DeviceOutcome>& outcomes)
{
    QJsonObject root;
    root[QStringLiteral("report_format")] = 1;
    root[QStringLiteral("program")] = QStringLiteral("velumet-fleet");
    root[QStringLiteral("version")] = ToolOptions::programVersion();
    root[QStringLiteral("manifest")] = QDir::toNativeSeparators(info.manifestPath);
    root[QStringLiteral("state")] = QDir::toNativeSeparators(info.statePath);
    root[QStringLiteral("start")] = iso(info.start);
    root[QStringLiteral("end")] = iso(info.end);
    // msecsTo gives 0 when either time is invalid, so a run without an end time reports a duration
    // of 0.
    root[QStringLiteral("duration_s")] = secondsOf(info.start.msecsTo(info.end));
    root[QStringLiteral("result")] = info.result;
    root[QStringLiteral("exit_status")] = info.exitStatus;
    root[QStringLiteral("force")] = info.force;
    root[QStringLiteral("resend")] = info.resend;
    root[QStringLiteral("dry_run")] = info.dryRun;
    root[QStringLiteral("jobs")] = info.jobs;
    root[QStringLiteral("only")] = QJsonArray::fromStringList(info.only);
    root[QStringLiteral("errors")] = QJsonArray::fromStringList(info.errors);

    QJsonArray images;
    for (const auto& f : firmware.all())
        images.push_back(imageJson(*f));
    root[QStringLiteral("images")] = images;

    QJsonArray devices;
    for (const DeviceOutcome& o : outcomes) {
        // o.device is an index into manifest.devices and d.link one into manifest.links; at() does
        // not accept an index out of range.
        const FleetDevice& d = manifest.devices.at(o.device);
        const FleetLink& link = manifest.links.at(d.link);
        const auto f = firmware.of(d);
        QJsonObject e;
        e[QStringLiteral("name")] = d.name;
        e[QStringLiteral("link")] = link.name;
        e[QStringLiteral("link_target")] = link.target();
        e[QStringLiteral("protocol")] = frameFormatWord(d.format());
        e[QStringLiteral("address")] = d.address();
        e[QStringLiteral("wait_answer")] = d.settings.waitAnswer;
        e[QStringLiteral("timeout_ms")] = d.settings.timeoutMs;
        e[QStringLiteral("delay_ms")] = d.settings.delayMs;
        e[QStringLiteral("retries")] = d.retries;
        e[QStringLiteral("hex_path")] = QDir::toNativeSeparators(d.firmwarePath);
        // A device without prepared firmware still gets its entry, with an empty digest here and
        // zeros for the image size and block count.
        e[QStringLiteral("image_sha256")] = f ? hexDigest(f->imageSha256) : QString();
        e[QStringLiteral("image_size")] = f ? f->image.size() : 0;
        e[QStringLiteral("block_size")] = d.blockSize;
        e[QStringLiteral("block_count")] = f ? f->blockCount : 0;
        e[QStringLiteral("result")] = resultName(o.result);
        e[QStringLiteral("attempts")] = o.attempts;
        e[QStringLiteral("confirmed")] = o.confirmed;
        e[QStringLiteral("reason")] = o.reason;
        e[QStringLiteral("start")] = isoOrNull(o.started);
        e[QStringLiteral("end")] = isoOrNull(o.finished);
        e[QStringLiteral("duration_s")] = secondsOf(o.elapsedMs);
        // A default QJsonValue is null, which tells a device without transfer data from one whose
        // transfer object has content.
        e[QStringLiteral("transfer")] = o.transfer.isEmpty() ? QJsonValue() : QJsonValue(o.transfer);
        devices.push_back(e);
    }
    root[QStringLiteral("devices")] = devices;

    // Each outcome raises one counter, so the seven counts below add up to the number of devices.
    const ResultCounts c = countResults(outcomes);
    QJsonObject summary;
    summary[QStringLiteral("devices")] = int(outcomes.size());
    summary[QStringLiteral("updated")] = c.updated;
    summary[QStringLiteral("sent_not_confirmed")] = c.sentNotConfirmed;
    summary[QStringLiteral("incomplete_image")] = c.incomplete;
    summary[QStringLiteral("up_to_date")] = c.upToDate;
    summary[QStringLiteral("failed")] = c.failed;
    summary[QStringLiteral("interrupted")] = c.interrupted;
    summary[QStringLiteral("not_run")] = c.notRun;
    root[QStringLiteral("summary")] = summary;
    return root;
}

// Maps the device results onto the few states JUnit knows: failed and incomplete become failures,
// interrupted and not run become errors, up to date becomes skipped, and the rest pass. The totals
// are written as attributes before the test cases, so they are computed first and must follow the
// same mapping as the switch further down.
QByteArray fleetJUnitXml(const FleetRunInfo& info, const Manifest& manifest, const FirmwareSet& firmware,
                         const QVector<DeviceOutcome>& outcomes)
{
    const ResultCounts c = countResults(outcomes);
    const QString tests = QString::number(outcomes.size());
    // A dry run is the plan: every device a skipped test case, none an error.
    const bool plan = info.dryRun && info.errors.isEmpty();
    // With one failed and one incomplete device this is 2; in a plan it is 0 even if a device
    // holds part of an image from an earlier run.
    const QString failures = QString::number(plan ? 0 : c.failed + c.incomplete);
    const QString errors = QString::number(plan ? 0 : c.interrupted + c.notRun + (info.errors.isEmpty() ? 0 : 1));
    const QString skipped = QString::number(plan ? outcomes.size() : c.upToDate);
    const QString time = QString::number(secondsOf(info.start.msecsTo(info.end)), 'f', 3);

    // The writer appends to this array as it goes, so the document is complete only after
    // writeEndDocument.
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("testsuites"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("velumet-fleet"));
    w.writeAttribute(QStringLiteral("tests"), tests);
    w.writeAttribute(QStringLiteral("failures"), failures);
    w.writeAttribute(QStringLiteral("errors"), errors);
    w.writeAttribute(QStringLiteral("skipped"), skipped);
    w.writeAttribute(QStringLiteral("time"), time);

    w.writeStartElement(QStringLiteral("testsuite"));
    w.writeAttribute(QStringLiteral("name"), QDir::toNativeSeparators(info.manifestPath));
    w.writeAttribute(QStringLiteral("tests"), tests);
    w.writeAttribute(QStringLiteral("failures"), failures);
    w.writeAttribute(QStringLiteral("errors"), errors);
    w.writeAttribute(QStringLiteral("skipped"), skipped);
    w.writeAttribute(QStringLiteral("time"), time);
    w.writeAttribute(QStringLiteral("timestamp"), info.start.toUTC().toString(Qt::ISODate));

    if (!info.errors.isEmpty()) {
        // A refused run tried no device; CI still shows why.
        w.writeStartElement(QStringLiteral("testcase"));
        w.writeAttribute(QStringLiteral("classname"), QStringLiteral("velumet-fleet"));
        // This result arises during a run, when the state could no longer be saved; the other
        // errors are filed under the manifest and firmware.
        w.writeAttribute(QStringLiteral("name"), info.result == QLatin1String("state-not-written")
                                                     ? QStringLiteral("state file")
                                                     : QStringLiteral("manifest and firmware"));
        w.writeStartElement(QStringLiteral("error"));
        // The message attribute carries the first error as a headline; the element's text below
        // holds the full list, one per line.
        w.writeAttribute(QStringLiteral("message"), info.errors.first());
        w.writeAttribute(QStringLiteral("type"), info.result);
        w.writeCharacters(info.errors.join(u'\n'));
        w.writeEndElement();
        w.writeEndElement();
    }

    for (const DeviceOutcome& o : outcomes) {
        const FleetDevice& d = manifest.devices.at(o.device);
        const FleetLink& link = manifest.links.at(d.link);
        const auto f = firmware.of(d);
        w.writeStartElement(QStringLiteral("testcase"));
        w.writeAttribute(QStringLiteral("classname"), QStringLiteral("velumet-fleet.") + link.name);
        w.writeAttribute(QStringLiteral("name"), d.name);
        w.writeAttribute(QStringLiteral("time"), QString::number(secondsOf(o.elapsedMs), 'f', 3));
        if (plan) {
            // The attribute written next still belongs to this empty element, because the writer
            // closes the tag only when something else follows.
            w.writeEmptyElement(QStringLiteral("skipped"));
            w.writeAttribute(QStringLiteral("message"),
                             o.result == DeviceResult::UpToDate ? QStringLiteral("up to date")
                             : o.reason.isEmpty()               ? QStringLiteral("would send")
                                                                : QStringLiteral("would send: ") + o.reason);
        }
        // A planned device already has its skipped element. Treating it as Updated leads to the
        // branch that writes nothing, so it gets no second verdict.
        switch (plan ? DeviceResult::Updated : o.result) {
        case DeviceResult::Failed:
        case DeviceResult::IncompleteImage:
            w.writeStartElement(QStringLiteral("failure"));
            w.writeAttribute(QStringLiteral("message"), o.reason);
            w.writeAttribute(QStringLiteral("type"), resultName(o.result));
            // A device that failed on its third try reads as its reason followed by " after 3
            // attempts".
            w.writeCharacters(o.reason + QStringLiteral(" after ")
                              + ToolMessages::counted(o.attempts, "attempt", "attempts"));
            w.writeEndElement();
            break;
        case DeviceResult::Interrupted:
        case DeviceResult::NotRun:
            w.writeStartElement(QStringLiteral("error"));
            // When an interrupt comes before a link starts, its devices keep the outcome they were
            // planned with, which may have no reason. The fixed text fills that gap so that the
            // message still explains the result.
            w.writeAttribute(QStringLiteral("message"),
                             o.result == DeviceResult::NotRun
                                 ? QStringLiteral("not run: ")
                                       + (o.reason.isEmpty() ? QStringLiteral("the run was interrupted first") : o.reason)
                                 : o.reason);
            w.writeAttribute(QStringLiteral("type"), resultName(o.result));
            w.writeEndElement();
            break;
        case DeviceResult::UpToDate:
            w.writeEmptyElement(QStringLiteral("skipped"));
            w.writeAttribute(QStringLiteral("message"), QStringLiteral("already up to date"));
            break;
        case DeviceResult::Updated:
        case DeviceResult::SentNotConfirmed:
            break;
        }
        // Written for passing devices too. The single arg call with all nine values replaces the
        // markers in one pass, so a device path or reason that itself contains something like %1
        // is left as it is.
        w.writeTextElement(QStringLiteral("system-out"),
                           QStringLiteral("result: %1\nlink: %2 (%3)\naddress: %4 %5\nimage: %6 (%7 bytes, SHA-256 %8)\nattempts: %9")
                               .arg(FleetConsole::resultText(o), link.name, link.target(), frameFormatWord(d.format()), d.address(),
                                    QDir::toNativeSeparators(d.firmwarePath), QString::number(f ? f->image.size() : 0),
                                    f ? hexDigest(f->imageSha256) : QString(), QString::number(o.attempts)));
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

// On failure reason is written through without a check, so it must point to a string; on success
// it is left untouched. The message names the path, since a run may write two reports.
bool writeReportFile(const QString& path, const QByteArray& bytes, QString* reason)
{
    QString why;
    if (SafeFile::write(path, bytes, &why))
        return true;
    *reason = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + why;
    return false;
}
