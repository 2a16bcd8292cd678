// velumet-devsim: a simulated field device for trying the sender without
// hardware: a TCP gateway or a pseudo-terminal, either frame format,
// scripted answers, and the rebuilt image checked and written out.

#include "tools/devsim/DevSimOptions.h"
#include "tools/devsim/PtyLink.h"
#include "tools/devsim/QuitOnSignal.h"
#include "tools/devsim/SimDevice.h"
#include "tools/devsim/TcpGatewayLink.h"

#include <QCoreApplication>
#include <QSaveFile>

#include <cstdio>
#include <memory>

namespace {

void out(const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

void err(const QString& line)
{
    std::fputs(QByteArray("velumet-devsim: ").append(line.toUtf8()).append('\n').constData(), stderr);
}

QString describe(const DevSimOptions& o)
{
    if (o.format == FrameReader::Format::Bcc)
        return QStringLiteral("device BCC panel %1").arg(o.address.panel);
    return QStringLiteral("device CRC16 class 0x%1 group %2 id %3")
        .arg(QString::number(o.address.cls, 16).toUpper())
        .arg(o.address.group)
        .arg(o.address.id);
}

bool writeImage(const QString& path, const QByteArray& image)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(image) == image.size() && f.commit();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velumet-devsim"));

    const DevSimParse parsed = parseDevSimOptions(QCoreApplication::arguments());
    if (!parsed.options) {
        if (parsed.exitCode == 0)
            out(parsed.message.trimmed());
        else
            err(parsed.message);
        return parsed.exitCode;
    }
    const DevSimOptions o = *parsed.options;

    QuitOnSignal quitOnSignal;
    std::unique_ptr<DeviceLink> link;
    if (o.pty)
        link = std::make_unique<PtyLink>(o.linkPath);
    else
        link = std::make_unique<TcpGatewayLink>(o.host, o.port);
    QString reason;
    if (!link->open(&reason)) {
        err(reason);
        return 1;
    }
    out(o.pty ? QStringLiteral("pty %1").arg(link->address())
              : QStringLiteral("listening %1").arg(link->address()));
    out(describe(o));

    SimDevice device(o.format, o.address, AnswerPlan(o.answer, o.script), o.expectedBlocks);
    int exitCode = 0;
    bool imageDone = false;

    QObject::connect(&device, &SimDevice::report, &out);
    QObject::connect(&device, &SimDevice::answer, link.get(),
                     [&](const QByteArray& bytes) { link->writeLater(bytes, o.answerDelayMs); });
    QObject::connect(&device, &SimDevice::imageComplete, [&](const ImageSummary& s) {
        if (!o.outPath.isEmpty()) {
            if (!s.complete())
                out(QStringLiteral("image not written: blocks missing"));
            else if (!writeImage(o.outPath, s.image)) {
                err(QStringLiteral("cannot write %1").arg(o.outPath));
                exitCode = 1;
            }
        }
        imageDone = true;
    });
    QObject::connect(link.get(), &DeviceLink::received, &device, &SimDevice::receive);
    QObject::connect(link.get(), &DeviceLink::senderConnected, [&](const QString& who) {
        device.dropPartialFrame();
        out(QStringLiteral("sender connected %1").arg(who));
    });
    QObject::connect(link.get(), &DeviceLink::senderGone, [&] {
        device.dropPartialFrame();
        out(QStringLiteral("sender gone"));
        // Leaving before the sender has closed would cut its link mid-transfer.
        if (o.once && imageDone)
            QCoreApplication::quit();
    });

    app.exec();
    return exitCode;
}
