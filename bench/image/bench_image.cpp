// Loads a generated 1 MiB firmware HEX file the way the window does (read the
// lines, write the check word, convert, cut the blocks on the loader thread
// with its signals applied on the main thread) and times it beside
// `objcopy -I ihex -O binary` on the same file. Meanwhile a 1 ms timer on the
// main thread records the longest gap between its ticks: how long the window
// would have stopped answering.
//
// Usage: bench_image [runs]     (default 5; the median run is reported)

#include "image/HexImage.h"
#include "image/TChargeBlocks.h"
#include "protocol/Errors.h"
#include "../../tests/support/HexRecords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int ImageSize = 1 << 20;
constexpr int BlockSize = 512;

// Processor time (user + system) of this process, all threads, or of its
// finished children: unlike wall time it does not grow when other work shares
// the machine.
double cpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Processor time of the calling thread alone.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// A 1 MiB image as a toolchain writes it: 16-byte data records, an extended
// linear address record at every 64 KiB, and in front the two header records
// that put the vector table on lines 3 and 4.
QByteArray writeHexFile(const QString& path)
{
    QByteArray image(ImageSize, Qt::Uninitialized);
    quint32 state = 0x12345678;
    for (char& b : image) {
        state = state * 1664525u + 1013904223u;
        b = char(state >> 24);
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(HexRecords::file(image).toLatin1());
    return image;
}

// The main event loop's view: a 1 ms timer and the longest gap between ticks.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    double longestMs() const { return m_longest / 1e6; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// What the window does with the loader's signals, reduced to plain containers.
struct Window {
    QStringList log;
    QVector<QByteArray> blocks;
    int progressMaximum = 0;
    int progressValue = 0;
    int progressUpdates = 0;
    QString status;
    bool succeeded = false;
};

struct Run {
    double totalMs = 0;
    double cpuMs = 0;
    double loaderCpuMs = 0;    // processor time of the loader phase, both threads
    double readMs = 0, checksumMs = 0, convertMs = 0, loaderMs = 0;
    double longestStepCpuMs = 0; // processor time of the longest step on the main thread
    double stallMs = 0;        // whole load, steps on the main thread included
    double loaderStallMs = 0;  // while the loader thread runs
    int progressUpdates = 0;
    QByteArray image;
};

// With `measureStall` the 1 ms timer runs on the main thread; it is left out
// of the timed runs, whose figures it would inflate.
Run loadOnce(const QString& path, bool measureStall)
{
    Run run;
    Window window;
    StallMeter meter;
    QElapsedTimer total, step;

    if (measureStall)
        meter.start();
    total.start();
    const double cpuBefore = cpuMs(RUSAGE_SELF);

    // The open operation lets pending events run between its steps.
    step.start();
    double stepCpu = threadCpuMs();
    QStringList lines;
    HexImage::ReadHexLines(path, lines);
    run.readMs = step.nsecsElapsed() / 1e6;
    run.longestStepCpuMs = threadCpuMs() - stepCpu;
    QCoreApplication::processEvents();

    step.start();
    HexImage::CalcChecksum(lines);
    run.checksumMs = step.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents();

    step.start();
    stepCpu = threadCpuMs();
    run.image = HexImage::Hex2BinFile(lines);
    const int count = HexImage::BlockCountFor(run.image.size(), BlockSize);
    window.blocks = QVector<QByteArray>(count + 1);
    run.convertMs = step.nsecsElapsed() / 1e6;
    run.longestStepCpuMs = std::max(run.longestStepCpuMs, threadCpuMs() - stepCpu);
    QCoreApplication::processEvents();
    if (measureStall) {
        meter.stop();
        run.stallMs = meter.longestMs();
        meter.start();
    }

    step.start();
    const double loaderCpuBefore = cpuMs(RUSAGE_SELF);
    QEventLoop loop;
    auto* loader = new TChargeBlocks(run.image, BlockSize, count);
    QObject ctx;
    QObject::connect(loader, &TChargeBlocks::logAdd, &ctx, [&](const QString& t) { window.log.append(t); });
    QObject::connect(loader, &TChargeBlocks::logRemove, &ctx, [&](const QString& t) {
        for (qsizetype i = 0; i < window.log.size(); ++i)
            if (window.log.at(i).compare(t, Qt::CaseInsensitive) == 0) {
                window.log.removeAt(i);
                break;
            }
    });
    QObject::connect(loader, &TChargeBlocks::progressRange, &ctx, [&](int max) { window.progressMaximum = max; });
    QObject::connect(loader, &TChargeBlocks::progressPosition, &ctx, [&](int pos) {
        window.progressValue = pos;
        ++window.progressUpdates;
    });
    QObject::connect(loader, &TChargeBlocks::statusText, &ctx, [&](const QString& t) { window.status = t; });
    QObject::connect(loader, &TChargeBlocks::blockReady, &ctx, [&](int index, const QByteArray& block) {
        if (index >= 1 && index < window.blocks.size())
            window.blocks[index] = block;
    });
    QObject::connect(loader, &TChargeBlocks::loadSucceeded, &ctx, [&] {
        window.succeeded = true;
        loop.quit();
    });
    QObject::connect(loader, &TChargeBlocks::loadFailed, &ctx, [&] { loop.quit(); });
    QPointer<TChargeBlocks> alive(loader);
    loader->start();
    loop.exec();
    run.loaderMs = step.nsecsElapsed() / 1e6;
    run.totalMs = total.nsecsElapsed() / 1e6;
    run.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
    run.loaderCpuMs = cpuMs(RUSAGE_SELF) - loaderCpuBefore;
    if (measureStall) {
        meter.stop();
        run.loaderStallMs = meter.longestMs();
    }
    run.stallMs = std::max(run.stallMs, run.loaderStallMs);
    run.progressUpdates = window.progressUpdates;

    // Let the loader delete itself before the next run.
    while (alive) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    if (!window.succeeded || window.log.last() != QStringLiteral("Arquivo carregado com sucesso")
        || window.progressValue != ImageSize || window.blocks.size() != count + 1)
        qFatal("load did not succeed as expected");
    return run;
}

struct Copy {
    double wallMs = 0;
    double cpuMs = 0;
    double loaderCpuMs = 0;    // processor time of the loader phase, both threads
};

Copy objcopyOnce(const QString& objcopy, const QString& hexPath, const QString& binPath, QByteArray* out)
{
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    QProcess process;
    process.start(objcopy, {"-I", "ihex", "-O", "binary", hexPath, binPath});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        qFatal("objcopy failed: %s", process.readAllStandardError().constData());
    const Copy copy{timer.nsecsElapsed() / 1e6, cpuMs(RUSAGE_CHILDREN) - cpuBefore};
    if (out) {
        QFile file(binPath);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("objcopy wrote nothing");
        *out = file.readAll();
    }
    return copy;
}

template <typename T>
T median(std::vector<T> values, double T::*key)
{
    std::sort(values.begin(), values.end(), [key](const T& a, const T& b) { return a.*key < b.*key; });
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir dir;
    const QString hexPath = dir.filePath("firmware-1MiB.hex");
    const QByteArray source = writeHexFile(hexPath);
    std::printf("HEX file: %lld bytes, image %d bytes, blocks of %d\n",
                static_cast<long long>(QFile(hexPath).size()), ImageSize, BlockSize);

    const QString objcopy = QStandardPaths::findExecutable("objcopy");

    try {
        std::vector<Run> loads;
        std::vector<Copy> copies;
        QByteArray reference;
        for (int i = 0; i < runs; ++i) {
            loads.push_back(loadOnce(hexPath, false));
            if (!objcopy.isEmpty())
                copies.push_back(objcopyOnce(objcopy, hexPath, dir.filePath("ref.bin"), i == 0 ? &reference : nullptr));
        }

        // The image must be the file's data with the check word written at 0x14.
        const QByteArray& image = loads.front().image;
        if (image.size() != source.size() || image.left(0x14) != source.left(0x14) || image.mid(0x18) != source.mid(0x18))
            qFatal("image differs from the generated data");
        if (!reference.isEmpty() && (reference.left(0x14) != image.left(0x14) || reference.mid(0x18) != image.mid(0x18)))
            qFatal("image differs from objcopy's");

        const Run mid = median(loads, &Run::totalMs);
        const Run midCpu = median(loads, &Run::cpuMs);
        std::vector<Run> metered;
        for (int i = 0; i < runs; ++i)
            metered.push_back(loadOnce(hexPath, true));
        double worstStall = 0, worstLoaderStall = 0;
        for (const Run& r : metered) {
            worstStall = std::max(worstStall, r.stallMs);
            worstLoaderStall = std::max(worstLoaderStall, r.loaderStallMs);
        }
        std::printf("load (median of %d): %.1f ms  [read %.1f, check word %.2f, convert %.1f, loader %.1f]\n", runs,
                    mid.totalMs, mid.readMs, mid.checksumMs, mid.convertMs, mid.loaderMs);
        std::printf("load processor time (median, all threads): %.1f ms, of which loader phase %.1f ms\n",
                    midCpu.cpuMs, midCpu.loaderCpuMs);
        std::printf("progress updates handed to the main thread: %d\n", mid.progressUpdates);
        std::printf("longest main-loop stall: %.1f ms over the whole load, %.1f ms while the loader ran (worst run; target <= 50)\n",
                    worstStall, worstLoaderStall);
        std::printf("longest step on the main thread, processor time: %.1f ms (median run)\n", mid.longestStepCpuMs);
        if (objcopy.isEmpty()) {
            std::printf("objcopy not found: no comparison\n");
        } else {
            const Copy wall = median(copies, &Copy::wallMs);
            const Copy cpu = median(copies, &Copy::cpuMs);
            std::printf("objcopy -I ihex -O binary (median of %d, process start included): %.1f ms, processor time %.1f ms\n",
                        runs, wall.wallMs, cpu.cpuMs);
            std::printf("ratio load / objcopy: %.2f wall, %.2f processor time (target <= 1.00)\n",
                        mid.totalMs / wall.wallMs, midCpu.cpuMs / cpu.cpuMs);
        }
    } catch (const VelumetError& e) {
        std::fprintf(stderr, "error: %s\n", qPrintable(e.text()));
        return 1;
    }
    return 0;
}
