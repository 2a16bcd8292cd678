// velumet-devsim: simulated field devices for trying the sender without
// hardware: one device or a whole bus on a TCP gateway or a pseudo-terminal,
// either frame format, scripted answers, and each rebuilt image checked and
// written out.

#include "platform/SafeFile.h"
#include "platform/SignalWatcher.h"
#include "tools/common/ToolConsole.h"
#include "tools/devsim/DevSimOptions.h"
#ifndef VELUMET_DEVSIM_NO_PTY
#include "tools/devsim/PtyLink.h"
#endif
#include "tools/devsim/SimBus.h"
#include "tools/devsim/SimDevice.h"
#include "tools/devsim/TcpGatewayLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <vector>

namespace {

const QString Program = QStringLiteral("velumet-devsim");

void err(const QString& line)
{
    ToolConsole::err(Program, line);
}

QString describe(const DevSimOptions& o, const DeviceAddress& d)
{
    QString text = o.format == FrameFormat::Bcc
                       ? QStringLiteral("device BCC panel %1").arg(d.panel)
                       : QStringLiteral("device CRC16 class %1 group %2 id %3")
                             .arg(ToolOptions::hexByte(d.cls)).arg(d.group).arg(d.id);
    if (o.failing.contains(o.busAddress(d)))
        text += QStringLiteral(" never answers");
    return text;
}

// What goes in front of a device's lines on a bus of several.
QString labelFor(const DevSimOptions& o, const DeviceAddress& d)
{
    if (o.devices.size() < 2)
        return {};
    return o.format == FrameFormat::Bcc ? QStringLiteral("panel %1: ").arg(d.panel)
                                                : QStringLiteral("id %1: ").arg(d.id);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(Program);
    ToolConsole::ignoreBrokenPipe();

    const DevSimParse parsed = parseDevSimOptions(QCoreApplication::arguments());
    if (!parsed.options) {
        if (parsed.exitCode == 0)
            ToolConsole::out(parsed.message.trimmed());
        else
            err(parsed.message);
        return parsed.exitCode;
    }
    const DevSimOptions o = *parsed.options;
    const bool quiet = o.verbosity == Verbosity::Quiet;
    const bool verbose = o.verbosity == Verbosity::Verbose;
    QElapsedTimer clock;
    clock.start();
    // Frame and connection lines; summaries and the address always go out.
    const auto event = [&](const QString& line) {
        if (quiet)
            return;
        ToolConsole::out(verbose ? ToolConsole::stamp(clock.elapsed()) + u' ' + line : line);
    };
    const auto dump = [&](const QString& what, const QByteArray& bytes) {
        event(QStringLiteral("%1 %2 %3").arg(what).arg(bytes.size())
                  .arg(bytes.size() == 1 ? QStringLiteral("byte") : QStringLiteral("bytes")));
        for (const QString& row : ToolConsole::hexDump(bytes))
            ToolConsole::out(row);
    };

    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::caught, &app, [] { QCoreApplication::quit(); });
    std::unique_ptr<DeviceLink> link;
#ifndef VELUMET_DEVSIM_NO_PTY
    if (o.pty)
        link = std::make_unique<PtyLink>(o.linkPath);
    else
#endif
        link = std::make_unique<TcpGatewayLink>(o.host, o.listen.port, o.listen);
    QString reason;
    if (!link->open(&reason)) {
        err(reason);
        return 1;
    }
    ToolConsole::out(o.pty ? QStringLiteral("pty %1").arg(link->address())
                           : QStringLiteral("listening %1").arg(link->address()));

    SimBus bus(o.format);
    std::vector<std::unique_ptr<SimDevice>> devices;
    int exitCode = 0;
    const auto everyImageIn = [&] {
        for (const auto& d : devices) {
            if (!o.failing.contains(o.busAddress(d->address())) && d->imagesReceived() == 0)
                return false;
        }
        return true;
    };
    for (const DeviceAddress& a : o.devices) {
        ToolConsole::out(describe(o, a));
        const bool fails = o.failing.contains(o.busAddress(a));
        auto d = std::make_unique<SimDevice>(o.format, a,
                                             fails ? AnswerPlan(Answer::None) : AnswerPlan(o.answer, o.script),
                                             o.expectedBlocks, labelFor(o, a));
        SimDevice* device = d.get();
        QObject::connect(device, &SimDevice::report, [&](const QString& line) {
            // A device's summary is its result: it goes out however quiet.
            if (line.contains(QLatin1String("summary ")) && quiet)
                ToolConsole::out(line);
            else
                event(line);
        });
        QObject::connect(device, &SimDevice::answer, link.get(),
                         [&](const QByteArray& bytes) { link->writeLater(bytes, o.answerDelayMs); });
        QObject::connect(device, &SimDevice::imageComplete, [&, device](const ImageSummary& s) {
            if (o.outPath.isEmpty())
                return;
            const QString path = o.outPathFor(device->address());
            QString why;
            if (!s.complete())
                event(device->label() + QStringLiteral("image not written: blocks missing"));
            else if (!SafeFile::write(path, s.image, &why)) {
                err(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + why);
                exitCode = 1;
            }
        });
        bus.attach(device);
        devices.push_back(std::move(d));
    }

    QObject::connect(&bus, &SimBus::report, event);
    QObject::connect(link.get(), &DeviceLink::received, &bus, [&](const QByteArray& bytes) {
        if (verbose)
            dump(QStringLiteral("received"), bytes);
        bus.receive(bytes);
    });
    if (verbose)
        QObject::connect(link.get(), &DeviceLink::written, [&](const QByteArray& bytes) {
            dump(QStringLiteral("answered"), bytes);
        });
    QObject::connect(link.get(), &DeviceLink::senderConnected, [&](const QString& who) {
        bus.dropPartialFrame();
        event(QStringLiteral("sender connected %1").arg(who));
    });
    QObject::connect(link.get(), &DeviceLink::senderGone, [&] {
        bus.dropPartialFrame();
        event(QStringLiteral("sender gone"));
        // Leaving before the sender has closed would cut its link mid-transfer.
        if (o.once && everyImageIn())
            QCoreApplication::quit();
    });

    app.exec();
    return exitCode;
}
