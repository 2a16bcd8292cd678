// Whether a large site costs more per device than a small one: G gateways
// of P panels each against 1 gateway of P panels, through the fleet's own
// run (a thread per link, the state file kept as a run keeps it: a record
// before the first byte and after the last of every transfer, on the disk).
// With every link at work at once, the site should take the time of one
// gateway; what the main thread does per device (the state above all) is
// what could stretch it.
//
// Paced transfers (answers not awaited), so that each panel takes a known
// time: blocks × T + D. Gateways are loopback TCP servers on a thread of
// their own that read and discard.
//
// Figures: the wall time of each run, their ratio (goal: at most 1.1), and
// the processor time of the whole program per device. The state file starts
// with `old` devices of earlier runs (default 0), as a site's does after
// years.
//
// Usage: bench_fleet_site [gateways=256] [panels=10] [blocks=12] [T=100] [D=10] [blockSize=64] [old=0]

#include "SinkGateways.h"
#include "tests/support/HexRecords.h"
#include "tools/fleet/FirmwareSet.h"
#include "tools/fleet/FleetRun.h"
#include "tools/fleet/FleetState.h"
#include "tools/fleet/Manifest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

using Clock = std::chrono::steady_clock;

namespace {

double processorSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double wallS = 0;
    double processorS = 0;
    int devices = 0;
    int done = 0;
};

Figures runSite(const QVector<quint16>& ports, int panels, const QString& hexPath, const QString& statePath,
                const QByteArray& oldState, int blocks, int blockSize, int timeoutMs, int delayMs)
{
    Manifest m;
    m.path = QStringLiteral("site.toml");
    for (int g = 0; g < ports.size(); ++g) {
        FleetLink link;
        link.name = QStringLiteral("gw-%1").arg(g + 1);
        link.description = LinkDescription::tcp(QStringLiteral("127.0.0.1"), ports.at(g));
        m.links.push_back(link);
        for (int p = 1; p <= panels; ++p) {
            FleetDevice d;
            d.name = QStringLiteral("gw-%1-panel-%2").arg(g + 1).arg(p);
            d.link = g;
            d.settings.protocol = FrameFormat::Bcc;
            d.settings.panel = p;
            d.settings.waitAnswer = false;
            d.settings.timeoutMs = timeoutMs;
            d.settings.delayMs = delayMs;
            d.firmwarePath = hexPath;
            d.blockSize = blockSize;
            d.retries = 0;
            m.devices.push_back(d);
        }
    }
    QVector<int> all;
    for (int i = 0; i < m.devices.size(); ++i)
        all << i;
    FirmwareSet firmware;
    if (!firmware.prepare(m, all).isEmpty() || firmware.all().first()->blockCount != blocks)
        return {};

    QFile::remove(statePath + QStringLiteral(".journal"));
    {
        QFile f(statePath);
        if (!f.open(QIODevice::WriteOnly) || f.write(oldState) != oldState.size())
            return {};
    }
    const Clock::time_point start = Clock::now();
    const double cpuStart = processorSeconds();
    // As velumet-fleet does: the state read and made ready, the run, the state written whole.
    FleetState state(statePath);
    QString reason;
    if (!state.lock(&reason) || !state.load(&reason) || !state.begin(&reason)) {
        std::fprintf(stderr, "bench_fleet_site: %s\n", qPrintable(reason));
        return {};
    }
    FleetRun run(m, firmware, state, planFleet(m, firmware, state, all, true), 0);
    Figures f;
    f.devices = int(m.devices.size());
    QObject::connect(&run, &FleetRun::attemptFinished, [&](const AttemptEnd& end) { f.done += end.ok ? 1 : 0; });
    QEventLoop loop;
    QObject::connect(&run, &FleetRun::allDone, &loop, &QEventLoop::quit);
    run.start();
    loop.exec();
    if (!run.stateFailure().isEmpty() || !state.save(&reason)) {
        std::fprintf(stderr, "bench_fleet_site: %s\n", qPrintable(run.stateFailure() + reason));
        return {};
    }
    f.wallS = std::chrono::duration<double>(Clock::now() - start).count();
    f.processorS = processorSeconds() - cpuStart;
    return f;
}

void print(const char* what, const Figures& f)
{
    std::printf("%-18s %5d devices, %5d sent: wall %7.2f s, processor %7.2f s, %6.2f ms per device%s\n", what,
                f.devices, f.done, f.wallS, f.processorS, f.devices ? 1000.0 * f.processorS / f.devices : 0.0,
                f.done == f.devices && f.devices > 0 ? "" : "  [FAILED]");
}

// A state file of `count` devices of earlier runs, each updated.
QByteArray oldStateOf(int count)
{
    QByteArray devices;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            devices += ",\n";
        devices += QStringLiteral("\"old-%1\": {\"result\": \"updated\", \"target\": \"tcp 10.9.%2.%3:4001\", "
                                  "\"protocol\": \"bcc\", \"address\": \"panel 1\", \"image_sha256\": \"%4\", "
                                  "\"hex_path\": \"/srv/fw/old.hex\", \"attempts\": 1, \"confirmed\": true, "
                                  "\"time\": \"2025-01-01T00:00:00.000Z\"}")
                       .arg(i)
                       .arg(i / 250 % 250)
                       .arg(i % 250)
                       .arg(QString(64, u'a'))
                       .toUtf8();
    }
    return "{\"program\": \"velumet-fleet\", \"format\": 1, \"devices\": {" + devices + "}}\n";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int gateways = args.value(1, QStringLiteral("256")).toInt();
    const int panels = args.value(2, QStringLiteral("10")).toInt();
    const int blocks = args.value(3, QStringLiteral("12")).toInt();
    const int timeoutMs = args.value(4, QStringLiteral("100")).toInt();
    const int delayMs = args.value(5, QStringLiteral("10")).toInt();
    const int blockSize = args.value(6, QStringLiteral("64")).toInt();
    const int old = args.value(7, QStringLiteral("0")).toInt();
    if (gateways < 1 || panels < 1 || panels > 255 || blocks < 1 || timeoutMs < 1 || delayMs < 1 || blockSize < 1
        || old < 0) {
        std::fprintf(stderr, "usage: bench_fleet_site [gateways=256] [panels=10] [blocks=12] [T=100] [D=10] "
                             "[blockSize=64] [old=0]\n");
        return 2;
    }
    std::printf("bench_fleet_site: %d gateways x %d panels against 1 x %d; %d blocks of %d bytes per panel, paced "
                "T = %d ms, D = %d ms (%.2f s a panel); %d devices of earlier runs in the state; %d CPU(s)\n",
                gateways, panels, panels, blocks, blockSize, timeoutMs, delayMs,
                (blocks * timeoutMs + delayMs) / 1000.0, old, QThread::idealThreadCount());

    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench_fleet_site-XXXXXX"));   // a real disk: syncs cost what they cost
    const QString hexPath = dir.filePath(QStringLiteral("panel.hex"));
    const QByteArray image = HexRecords::sampleImage(blocks * blockSize);
    {
        QFile f(hexPath);
        if (!f.open(QIODevice::WriteOnly) || f.write(HexRecords::file(image).toLatin1()) <= 0)
            return 1;
    }
    QThread gatewayThread;
    SinkGateways sinks;
    sinks.moveToThread(&gatewayThread);
    gatewayThread.start();
    QVector<quint16> ports;
    QMetaObject::invokeMethod(&sinks, [&] { ports = sinks.listen(gateways); }, Qt::BlockingQueuedConnection);

    const QByteArray oldState = oldStateOf(old);
    const QString statePath = dir.filePath(QStringLiteral("site.state.json"));
    const Figures one = runSite(ports.mid(0, 1), panels, hexPath, statePath, oldState, blocks, blockSize, timeoutMs, delayMs);
    print("1 gateway:", one);
    const Figures site = runSite(ports, panels, hexPath, statePath, oldState, blocks, blockSize, timeoutMs, delayMs);
    print(QStringLiteral("%1 gateways:").arg(gateways).toLatin1().constData(), site);
    std::printf("ratio %.3f (goal at most 1.1)\n", one.wallS > 0 ? site.wallS / one.wallS : 0.0);

    QMetaObject::invokeMethod(&sinks, [&] { qDeleteAll(sinks.children()); }, Qt::BlockingQueuedConnection);
    gatewayThread.quit();
    gatewayThread.wait();
    return one.done == one.devices && site.done == site.devices ? 0 : 1;
}
