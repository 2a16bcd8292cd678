// velumet-devsim: simulated field devices for trying the sender without
// hardware: one device or a whole bus on a TCP gateway or a pseudo-terminal,
// either frame format, scripted answers, and each rebuilt image checked and
// written out.

#include "platform/SafeFile.h"
#include "platform/SignalWatcher.h"
#include "tools/common/ToolConsole.h"
#include "tools/common/ToolLog.h"
#include "tools/devsim/DevSimOptions.h"
#ifndef VELUMET_DEVSIM_NO_PTY
#include "tools/devsim/PtyLink.h"
#endif
#include "tools/devsim/SimBus.h"
#include "tools/devsim/SimDevice.h"
#include "tools/devsim/TcpGatewayLink.h"

#include <QCoreApplication>

#include <memory>
#include <vector>

namespace {

const QString Program = QStringLiteral("velumet-devsim");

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
    ToolLog::prepare();
    ToolLog console(Program);

    const DevSimParse parsed = parseDevSimOptions(QCoreApplication::arguments());
    if (!parsed.options) {
        if (parsed.exitCode == 0)
            console.print(parsed.message.trimmed());
        else
            console.error(parsed.message);
        return parsed.exitCode;
    }
    const DevSimOptions o = *parsed.options;
    // Frame and connection lines are information; a device's summary is its
    // result, and the address always goes out.
    console.setVerbosity(o.verbosity);
    const auto event = [&console](const QString& line) { console.info(line); };
    // Only when verbose.
    const auto dump = [&console](const QString& what, const QByteArray& bytes) {
        for (const QString& line : ToolConsole::trafficDump(what, bytes))
            console.print(line);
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
        console.error(reason);
        return 1;
    }
    console.print(o.pty ? QStringLiteral("pty %1").arg(link->address())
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
        console.print(describe(o, a));
        const bool fails = o.failing.contains(o.busAddress(a));
        auto d = std::make_unique<SimDevice>(o.format, a,
                                             fails ? AnswerPlan(Answer::None) : AnswerPlan(o.answer, o.script),
                                             o.expectedBlocks, labelFor(o, a));
        SimDevice* device = d.get();
        QObject::connect(device, &SimDevice::report, event);
        QObject::connect(device, &SimDevice::result, [&console](const QString& line) { console.result(line); });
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
                console.error(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + why);
                exitCode = 1;
            }
        });
        bus.attach(device);
        devices.push_back(std::move(d));
    }

    QObject::connect(&bus, &SimBus::report, event);
    QObject::connect(link.get(), &DeviceLink::received, &bus, [&](const QByteArray& bytes) {
        if (console.verbose())
            dump(QStringLiteral("received"), bytes);
        bus.receive(bytes);
    });
    if (console.verbose())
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
