#include "tools/fleet/FleetConsole.h"

#include "platform/Console.h"
#include "tools/common/ToolConsole.h"
#include "tools/common/ToolMessages.h"
#include "tools/common/TransferReport.h"

#include <QDir>

#include <algorithm>

namespace {

// "0.04 s", "12.30 s".
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 2) + QStringLiteral(" s");
}

QString rate(qint64 bytes, qint64 ms)
{
    // No time has passed yet, so there is no rate to give and nothing to divide by.
    if (ms <= 0)
        return QStringLiteral("-");
    // 6400 bytes in 2000 ms are 3200 bytes a second, shown as 3.1 KiB/s; 500 bytes in 1000 ms stay
    // below 1024 and show as 500 B/s.
    const double perSecond = double(bytes) * 1000.0 / double(ms);
    if (perSecond >= 1024.0)
        return QStringLiteral("%1 KiB/s").arg(perSecond / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(perSecond, 0, 'f', 0);
}

int terminalWidth(std::FILE* stream)
{
    const int columns = Console::columns(stream);
    // A width of 10 or less, 0 included, is taken as 80, so the live lines are not cut down to
    // nothing.
    return columns > 10 ? columns : 80;
}

} // namespace

FleetConsole::FleetConsole(const Manifest& manifest, Verbosity verbosity, bool live, ToolLog& log, QObject* parent)
    : QObject(parent), m_manifest(manifest), m_verbosity(verbosity), m_live(live && verbosity != Verbosity::Quiet), m_log(log)
{
    m_log.setLiveArea(this);
    m_redraw.setInterval(100);
    connect(&m_redraw, &QTimer::timeout, this, [this] {
        if (m_dirty)
            drawLive();
    });
}

FleetConsole::~FleetConsole()
{
    m_log.setLiveArea(nullptr);
}

QString FleetConsole::who(int device) const
{
    const FleetDevice& d = m_manifest.devices.at(device);
    return QStringLiteral("%1 %2").arg(m_manifest.links.at(d.link).name, d.name);
}

void FleetConsole::clearFor(std::FILE*)
{
    clearLive();
}

void FleetConsole::restore()
{
    drawLive();
}

void FleetConsole::event(const QString& line)
{
    if (m_verbosity == Verbosity::Quiet)
        return;
    m_log.print(m_live ? line : ToolConsole::stamped(line), ToolConsole::Breaks::Escape);
}


void FleetConsole::follow(FleetRun& run)
{
    connect(&run, &FleetRun::linkStarted, this, [this](int link) {
        if (!m_linkOrder.contains(link))
            m_linkOrder.push_back(link);
        m_links[link];
        m_dirty = true;
        if (m_live && !m_redraw.isActive())
            m_redraw.start();
    });
    connect(&run, &FleetRun::linkFinished, this, [this](int link) {
        m_links[link].busy = false;
        m_links[link].done = true;
        m_dirty = true;
    });
    connect(&run, &FleetRun::attemptStarted, this, [this](int device, int attempt) {
        const FleetDevice& d = m_manifest.devices.at(device);
        LinkLine& l = m_links[d.link];
        l.device = d.name;
        l.block = 0;
        l.count = 0;
        l.attempt = attempt;
        l.blockSize = d.blockSize;
        l.since.start();
        l.busy = true;
        m_dirty = true;
        if (!m_live)
            event(who(device) + QStringLiteral(": sending, attempt ") + QString::number(attempt) + QStringLiteral(" of ")
                  + QString::number(1 + d.retries));
    });
    connect(&run, &FleetRun::progress, this, [this](int device, int block, int count) {
        LinkLine& l = m_links[m_manifest.devices.at(device).link];
        l.block = block;
        l.count = count;
        m_dirty = true;
    });
    connect(&run, &FleetRun::logLine, this, [this](int device, const QString& line) {
        if (m_verbosity == Verbosity::Verbose)
            m_log.print(ToolConsole::stamped(QStringLiteral("%1 | %2").arg(who(device), line)), ToolConsole::Breaks::Escape);
    });
    connect(&run, &FleetRun::attemptFinished, this, [this](const AttemptEnd& end) {
        const FleetDevice& d = m_manifest.devices.at(end.device);
        m_links[d.link].busy = false;
        m_dirty = true;
        QString line;
        if (end.ok) {
            line = QStringLiteral("%1: updated in %2 (%3)")
                       .arg(who(end.device), seconds(end.elapsedMs),
                            end.confirmed ? QStringLiteral("every block acknowledged by the device")
                                          : QStringLiteral("sent paced, not confirmed by the device"));
        } else if (end.interrupted) {
            line = QStringLiteral("%1: %2").arg(who(end.device), end.reason);
        } else {
            line = who(end.device) + QStringLiteral(": attempt ") + QString::number(end.attempt) + QStringLiteral(" of ")
                   + QString::number(1 + d.retries) + QStringLiteral(" failed: ") + end.reason
                   + (end.retryFollows ? QStringLiteral(" (tried again after the link's other devices)") : QString());
        }
        if (m_verbosity == Verbosity::Quiet) {
            if (!end.ok && !end.retryFollows)
                m_log.error(line);
        } else {
            event(line);
        }
    });
    connect(&run, &FleetRun::stateNotSaved, this, [this](const QString& reason) { m_log.error(reason); });
    connect(&run, &FleetRun::deviceNotRun, this, [this](int device, const QString& reason) {
        const QString line = who(device) + QStringLiteral(": not run: ") + reason;
        if (m_verbosity == Verbosity::Quiet)
            m_log.error(line);
        else
            event(line);
    });
}

void FleetConsole::upToDate(const QVector<DeviceOutcome>& outcomes)
{
    for (const DeviceOutcome& o : outcomes) {
        // The other results are passed over here; they show in the final table.
        if (o.result == DeviceResult::UpToDate)
            event(QStringLiteral("%1: already up to date").arg(who(o.device)));
    }
}

QString FleetConsole::liveText(int link) const
{
    const LinkLine& l = m_links.value(link);
    const QString name = m_manifest.links.at(link).name;
    // Tested before busy, so a finished link reads "done" whatever its last attempt left behind.
    if (l.done)
        return QStringLiteral("%1  done").arg(name);
    // A link that has had no device yet is still opening; one with a device name is between two
    // attempts.
    if (!l.busy)
        return QStringLiteral("%1  %2").arg(name, l.device.isEmpty() ? QStringLiteral("opening") : QStringLiteral("next device"));
    const qint64 ms = l.since.elapsed();
    QString text = QStringLiteral("%1  %2  ").arg(name, l.device);
    if (l.block == 0)
        text += QStringLiteral("start frame");
    else
        text += QStringLiteral("%1 of %2 blocks  %3").arg(l.block).arg(l.count).arg(rate(qint64(l.block) * l.blockSize, ms));
    if (l.attempt > 1)
        text += QStringLiteral("  attempt %1").arg(l.attempt);
    return text;
}

void FleetConsole::clearLive()
{
    if (!m_live || m_drawnLines == 0)
        return;
    // Up to the first live line, then clear to the end of the screen.
    Console::writeAll(stdout, QByteArray("\x1b[") + QByteArray::number(m_drawnLines) + "A\r\x1b[J");
    m_drawnLines = 0;
}

void FleetConsole::drawLive()
{
    if (!m_live)
        return;
    clearLive();
    const int width = terminalWidth(stdout) - 1;
    QByteArray block;
    for (int link : m_linkOrder) {
        // A line as wide as the terminal would wrap and throw the count of drawn lines off.
        block += ToolConsole::printable(liveText(link)).left(width).toUtf8() + '\n';
        ++m_drawnLines;
    }
    Console::writeAll(stdout, block);
    m_dirty = false;
}

QString FleetConsole::resultText(const DeviceOutcome& o)
{
    // There is no default case, so a compiler that checks switches over enums can point out a
    // result added later. NotRun leaves the switch for the common return below.
    switch (o.result) {
    case DeviceResult::Updated: return QStringLiteral("updated");
    case DeviceResult::SentNotConfirmed: return QStringLiteral("sent, not confirmed");
    case DeviceResult::UpToDate: return QStringLiteral("already up to date");
    case DeviceResult::Failed: return QStringLiteral("failed");
    case DeviceResult::IncompleteImage: return QStringLiteral("incomplete image");
    case DeviceResult::Interrupted: return QStringLiteral("interrupted");
    case DeviceResult::NotRun: break;
    }
    return QStringLiteral("not run");
}

QStringList FleetConsole::table(const Manifest& manifest, const QVector<DeviceOutcome>& outcomes)
{
    QVector<QStringList> rows;
    rows.push_back({QStringLiteral("DEVICE"), QStringLiteral("LINK"), QStringLiteral("RESULT"),
                    QStringLiteral("ATTEMPTS"), QStringLiteral("TIME"), QStringLiteral("REASON")});
    for (const DeviceOutcome& o : outcomes) {
        const FleetDevice& d = manifest.devices.at(o.device);
        // Escaped before the columns are measured: a name's control characters take room as shown.
        rows.push_back({ToolConsole::printable(d.name), ToolConsole::printable(manifest.links.at(d.link).name),
                        resultText(o), QString::number(o.attempts),
                        o.attempts > 0 ? seconds(o.elapsedMs) : QStringLiteral("-"), ToolConsole::printable(o.reason)});
    }
    return ToolConsole::table(rows);
}

QString FleetConsole::summary(const QVector<DeviceOutcome>& outcomes)
{
    const ResultCounts c = countResults(outcomes);
    QString text = ToolMessages::counted(outcomes.size(), "device", "devices")
                   + QStringLiteral(": %1 updated, %2 already up to date, %3 failed").arg(c.updated).arg(c.upToDate).arg(c.failed);
    // The rarer outcomes only when there are any.
    const auto add = [&text](int count, const char* what) {
        // A count of 0 adds nothing, so a plain run keeps to the three usual numbers.
        if (count > 0)
            text += QStringLiteral(", %1 ").arg(count) + QLatin1String(what);
    };
    add(c.incomplete, "with an incomplete image");
    add(c.sentNotConfirmed, "sent paced, not confirmed by the device");
    add(c.interrupted, "interrupted");
    add(c.notRun, "not run");
    return text;
}

void FleetConsole::finish(const FleetRun& run)
{
    m_redraw.stop();
    clearLive();
    m_live = false;
    if (m_verbosity != Verbosity::Quiet) {
        m_log.print(QString());
        for (const QString& line : table(m_manifest, run.outcomes()))
            m_log.print(line);
    }
    m_log.print(summary(run.outcomes()));
}

QStringList FleetConsole::planText(const Manifest& manifest, const FirmwareSet& firmware,
                                   const QVector<LinkPlan>& plan, int jobs)
{
    int devices = 0, sent = 0;
    for (const LinkPlan& lp : plan) {
        devices += int(lp.send.size() + lp.upToDate.size());
        sent += int(lp.send.size());
    }
    const int atOnce = jobs > 0 ? std::min(jobs, int(plan.size())) : int(plan.size());
    QStringList lines;
    lines << QStringLiteral("Plan: ") + ToolMessages::counted(devices, "device", "devices") + QStringLiteral(" on ")
                 + ToolMessages::counted(plan.size(), "link", "links") + QStringLiteral(", ") + QString::number(sent)
                 + QStringLiteral(" to send, ") + ToolMessages::counted(atOnce, "link", "links")
                 + QStringLiteral(" at a time");
    for (const LinkPlan& lp : plan) {
        const FleetLink& link = manifest.links.at(lp.link);
        lines << QStringLiteral("link %1 (%2)").arg(link.name, link.target());
        // In manifest order: the devices to send numbered in the order they go.
        QVector<int> devices = lp.send + lp.upToDate;
        std::sort(devices.begin(), devices.end());
        int n = 0;
        for (int index : devices) {
            const FleetDevice& d = manifest.devices.at(index);
            const bool send = lp.send.contains(index);
            const QString timing = d.settings.waitAnswer
                                       ? QStringLiteral("answers awaited, timeout %1 ms").arg(d.settings.timeoutMs)
                                       : QStringLiteral("paced every %1 ms").arg(d.settings.timeoutMs);
            lines << QStringLiteral("  %1 %2: %3 %4, %5, delay %6 ms, %7, %8 -> %9")
                         .arg(send ? QString::number(++n) + u'.' : QStringLiteral("-"), d.name, frameFormatWord(d.format()),
                              d.address(), timing, QString::number(d.settings.delayMs),
                              ToolMessages::counted(d.retries, "retry", "retries"),
                              QDir::toNativeSeparators(d.firmwarePath),
                              send ? QStringLiteral("send") : QStringLiteral("already up to date"));
        }
    }
    lines << QStringLiteral("Images:");
    for (const auto& f : firmware.all()) {
        lines << QStringLiteral("  %1: %2 bytes, %3 of %4, check word %5, image SHA-256 %6, "
                                "as sent (%7 bytes) SHA-256 %8, file SHA-256 %9")
                     .arg(QDir::toNativeSeparators(f->hexPath), QString::number(f->image.size()),
                          ToolMessages::counted(f->blockCount, "block", "blocks"), QString::number(f->blockSize),
                          f->checkWord, hexDigest(f->imageSha256), QString::number(f->image.size() + f->fillBytes()),
                          hexDigest(TransferReport::sentSha256(*f)), hexDigest(f->fileSha256));
    }
    return lines;
}
