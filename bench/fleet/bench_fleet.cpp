// Whether links running at the same time disturb each other's timing: one
// paced link alone, then eight paced links at once through the fleet's own
// run (each link on its own thread), then - for comparison - eight LinkSession
// sessions sharing one thread, as they would without a thread per link.
//
// Paced (answers not awaited): block k should leave k*T + D after the start
// frame. Departures are taken on the link's own thread, as the frame's log
// line is written (right before the frame). Devices are loopback TCP
// servers on a thread of their own that read and discard.
//
// Figures: the worst departure error over every block of every device, and
// the wall time per device (start frame to the end), each as a ratio
// against one link alone in the same run.
//
// Other programs on the machine stretch single waits now and then; each
// configuration runs `rounds` times, in turn, and the round with the
// smallest worst error is kept for it (every round is printed).
//
// Usage: bench_fleet [links=8] [blocks=100] [T=20] [D=5] [blockSize=256] [rounds=3]

#include "SinkGateways.h"
#include "tests/support/HexRecords.h"
#include "tools/fleet/FirmwareSet.h"
#include "tools/fleet/FleetRun.h"
#include "tools/fleet/FleetState.h"
#include "tools/fleet/Manifest.h"
#include "tools/common/LinkSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Departure times per device, written from the links' threads.
class Departures {
public:
    explicit Departures(int devices) : m_times(size_t(devices)) {}
    void note(int device)
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(m_mutex);
        m_times[size_t(device)].push_back(now);
    }
    std::vector<Clock::time_point> of(int device) const
    {
        std::lock_guard lock(m_mutex);
        return m_times[size_t(device)];
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<Clock::time_point>> m_times;
};

struct Figures {
    double worstErrorMs = 0;   // over every block of every device
    double p99ErrorMs = 0;
    double medianErrorMs = 0;
    double wallPerDeviceMs = 0; // the slowest device: start frame to the end of its transfer
    bool ok = true;
};

Figures figuresOf(const Departures& departures, const std::vector<double>& walls, int devices, int blocks,
                  int timeoutMs, int delayMs)
{
    Figures f;
    std::vector<double> errors;
    for (int d = 0; d < devices; ++d) {
        const auto times = departures.of(d);
        if (int(times.size()) != blocks + 1) {
            f.ok = false;
            continue;
        }
        for (int k = 1; k <= blocks; ++k)
            errors.push_back(msBetween(times.front(), times[size_t(k)]) - (k * timeoutMs + delayMs));
    }
    if (!errors.empty()) {
        std::vector<double> magnitudes;
        for (double e : errors)
            magnitudes.push_back(std::abs(e));
        std::sort(magnitudes.begin(), magnitudes.end());
        f.worstErrorMs = magnitudes.back();
        f.medianErrorMs = magnitudes[magnitudes.size() / 2];
        f.p99ErrorMs = magnitudes[std::min(magnitudes.size() - 1, magnitudes.size() * 99 / 100)];
    }
    for (double w : walls)
        f.wallPerDeviceMs = std::max(f.wallPerDeviceMs, w);
    return f;
}

Manifest manifestFor(const QVector<quint16>& ports, const QString& hexPath, int blockSize, int timeoutMs,
                     int delayMs)
{
    Manifest m;
    m.path = QStringLiteral("bench.toml");
    for (int i = 0; i < ports.size(); ++i) {
        FleetLink link;
        link.name = QStringLiteral("link-%1").arg(i + 1);
        link.description = LinkDescription::tcp(QStringLiteral("127.0.0.1"), ports.at(i));
        m.links.push_back(link);
        FleetDevice d;
        d.name = QStringLiteral("device-%1").arg(i + 1);
        d.link = i;
        d.settings.protocol = FrameFormat::Bcc;
        d.settings.panel = 1;
        d.settings.waitAnswer = false;
        d.settings.timeoutMs = timeoutMs;
        d.settings.delayMs = delayMs;
        d.firmwarePath = hexPath;
        d.blockSize = blockSize;
        d.retries = 0;
        m.devices.push_back(d);
    }
    return m;
}

// The fleet's own run: every link on its own thread.
Figures runFleet(const QVector<quint16>& ports, const QString& hexPath, const QString& statePath, int blocks,
                 int blockSize, int timeoutMs, int delayMs)
{
    const Manifest manifest = manifestFor(ports, hexPath, blockSize, timeoutMs, delayMs);
    QVector<int> all;
    for (int i = 0; i < manifest.devices.size(); ++i)
        all << i;
    FirmwareSet firmware;
    if (!firmware.prepare(manifest, all).isEmpty() || firmware.all().first()->blockCount != blocks)
        return Figures{0, 0, 0, 0, false};
    QFile::remove(statePath);
    FleetState state(statePath);
    FleetRun run(manifest, firmware, state, planFleet(manifest, firmware, state, all, true), 0);

    Departures departures(int(manifest.devices.size()));
    // Each link's worker exists, and its thread has not started, when linkStarted comes.
    QObject::connect(&run, &FleetRun::linkStarted, [&] {
        LinkWorker* worker = run.workers().last();
        QObject::connect(worker, &LinkWorker::frameLeaving, worker,
                         [&departures](int device) { departures.note(device); }, Qt::DirectConnection);
    });
    std::vector<double> walls;
    bool ok = true;
    QObject::connect(&run, &FleetRun::attemptFinished, [&](const AttemptEnd& end) {
        walls.push_back(double(end.elapsedMs));
        ok = ok && end.ok;
    });
    QEventLoop loop;
    QObject::connect(&run, &FleetRun::allDone, &loop, &QEventLoop::quit);
    run.start();
    loop.exec();
    Figures f = figuresOf(departures, walls, int(manifest.devices.size()), blocks, timeoutMs, delayMs);
    f.ok = f.ok && ok;
    return f;
}

// The peer: the same sessions, all on this one thread.
Figures runOneThread(const QVector<quint16>& ports, const QVector<QByteArray>& table, int timeoutMs, int delayMs)
{
    const int blocks = int(table.size()) - 1;
    TransferSettings s;
    s.protocol = FrameFormat::Bcc;
    s.panel = 1;
    s.waitAnswer = false;
    s.timeoutMs = timeoutMs;
    s.delayMs = delayMs;
    Departures departures(int(ports.size()));
    std::vector<std::unique_ptr<LinkSession>> hosts;
    std::vector<double> walls(size_t(ports.size()), 0.0);
    std::vector<Clock::time_point> starts(size_t(ports.size()));
    int running = int(ports.size());
    bool ok = true;
    QEventLoop loop;
    for (int i = 0; i < ports.size(); ++i) {
        hosts.push_back(std::make_unique<LinkSession>(LinkDescription::tcp(QStringLiteral("127.0.0.1"), ports.at(i)), s,
                                                      blocks, int(table.value(1).size()), LinkSession::Log{}));
        LinkSession* host = hosts.back().get();
        // As the fleet times them: when the frame has been handed to the link.
        QObject::connect(&host->engine(), &TransferEngine::frameEvent, [&, i](TransferEngine::FrameEvent event, int) {
            if (event == TransferEngine::FrameEvent::Written)
                departures.note(i);
        });
        QObject::connect(host, &LinkSession::finished, [&, i](const LinkSession::Verdict& verdict) {
            const bool done = verdict.ok();
            walls[size_t(i)] = msBetween(starts[size_t(i)], Clock::now());
            ok = ok && done;
            if (--running == 0)
                loop.quit();
        });
    }
    for (int i = 0; i < ports.size(); ++i) {
        starts[size_t(i)] = Clock::now();
        hosts[size_t(i)]->send(table);
    }
    loop.exec();
    Figures f = figuresOf(departures, walls, int(ports.size()), blocks, timeoutMs, delayMs);
    f.ok = f.ok && ok;
    return f;
}

void print(const char* what, const Figures& f)
{
    std::printf("%-26s departure error worst %7.3f ms, 99th percentile %6.3f ms, median %6.3f ms; "
                "wall time per device %8.1f ms%s\n",
                what, f.worstErrorMs, f.p99ErrorMs, f.medianErrorMs, f.wallPerDeviceMs, f.ok ? "" : "  [FAILED]");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int links = args.value(1, QStringLiteral("8")).toInt();
    const int blocks = args.value(2, QStringLiteral("100")).toInt();
    const int timeoutMs = args.value(3, QStringLiteral("20")).toInt();
    const int delayMs = args.value(4, QStringLiteral("5")).toInt();
    const int blockSize = args.value(5, QStringLiteral("256")).toInt();
    const int rounds = args.value(6, QStringLiteral("3")).toInt();
    if (links < 1 || blocks < 1 || timeoutMs < 1 || delayMs < 1 || delayMs >= timeoutMs || blockSize < 1
        || rounds < 1) {
        std::fprintf(stderr, "usage: bench_fleet [links=8] [blocks=100] [T=20] [D=5, below T] [blockSize=256] "
                             "[rounds=3]\n");
        return 2;
    }
    std::printf("bench_fleet: %d links against 1, %d blocks of %d bytes per device, paced T = %d ms, D = %d ms, "
                "loopback TCP, %d CPU(s)\n",
                links, blocks, blockSize, timeoutMs, delayMs, QThread::idealThreadCount());

    QTemporaryDir dir;
    const QString hexPath = dir.filePath(QStringLiteral("bench.hex"));
    const QByteArray image = HexRecords::sampleImage(blocks * blockSize);
    {
        QFile f(hexPath);
        if (!f.open(QIODevice::WriteOnly) || f.write(HexRecords::file(image).toLatin1()) <= 0)
            return 1;
    }

    QThread deviceThread;
    SinkGateways devices;
    devices.moveToThread(&deviceThread);
    deviceThread.start();
    QVector<quint16> ports;
    QMetaObject::invokeMethod(&devices, [&] { ports = devices.listen(links); }, Qt::BlockingQueuedConnection);

    const QString statePath = dir.filePath(QStringLiteral("bench.state.json"));
    QVector<QByteArray> table{QByteArray()};
    for (int k = 0; k < blocks; ++k)
        table << image.mid(qsizetype(k) * blockSize, blockSize);

    const QByteArray manyName = QStringLiteral("%1 links, a thread each:").arg(links).toLatin1();
    const QByteArray sharedName = QStringLiteral("%1 links on one thread:").arg(links).toLatin1();
    Figures alone, many, shared;
    const auto keep = [](Figures& best, const Figures& f, int round) {
        if (round == 0 || (f.ok && (!best.ok || f.worstErrorMs < best.worstErrorMs)))
            best = f;
    };
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d\n", round + 1);
        const Figures a = runFleet(ports.mid(0, 1), hexPath, statePath, blocks, blockSize, timeoutMs, delayMs);
        print("  one link alone:", a);
        keep(alone, a, round);
        const Figures m = runFleet(ports, hexPath, statePath, blocks, blockSize, timeoutMs, delayMs);
        print(("  " + manyName).constData(), m);
        keep(many, m, round);
        const Figures s = runOneThread(ports, table, timeoutMs, delayMs);
        print(("  " + sharedName).constData(), s);
        keep(shared, s, round);
    }

    std::printf("best round of each:\n");
    print("  one link alone:", alone);
    print(("  " + manyName).constData(), many);
    print(("  " + sharedName).constData(), shared);
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("ratio against one link alone, %d links with a thread each: worst departure error x%.2f "
                "(median x%.2f), wall time per device x%.4f\n",
                links, ratio(many.worstErrorMs, alone.worstErrorMs), ratio(many.medianErrorMs, alone.medianErrorMs),
                ratio(many.wallPerDeviceMs, alone.wallPerDeviceMs));
    std::printf("ratio against one link alone, %d links on one thread:      worst departure error x%.2f "
                "(median x%.2f), wall time per device x%.4f\n",
                links, ratio(shared.worstErrorMs, alone.worstErrorMs), ratio(shared.medianErrorMs, alone.medianErrorMs),
                ratio(shared.wallPerDeviceMs, alone.wallPerDeviceMs));

    QMetaObject::invokeMethod(&devices, [&] { devices.moveToThread(app.thread()); }, Qt::BlockingQueuedConnection);
    deviceThread.quit();
    deviceThread.wait();
    return alone.ok && many.ok ? 0 : 1;
}
