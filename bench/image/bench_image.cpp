// Preparing a firmware image from outside, as a user runs it: the whole
// process `velumet-cli --dry-run --write-image out.bin firmware.hex` beside
// `objcopy -I ihex -O binary firmware.hex ref.bin` on the same file, for a
// 1 MiB and a 16 MiB image (16-byte records, as toolchains write them).
//
// The two run in pairs, in alternating order, so that both see the same load
// of the machine; the figure is the median of the per-pair ratios of wall
// time, with the processor time (user + system) and the peak resident memory
// of each process beside it. Each program is started through /usr/bin/time,
// whose report gives its peak memory: a process started straight from this
// one would be charged with this one's own peak. Time is taken here, around
// the whole start, the same for both programs.
// The outputs are compared once: the same bytes but for the check word at
// 0x14.
//
// Usage: bench_image [pairs=21] [objcopy=objcopy]

#include "../Median.h"
#include "../../tests/support/HexRecords.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

struct Process {
    double wallMs = 0;
    double cpuMs = 0;     // user + system
    long peakKiB = 0;     // maximum resident set size
};

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return f.readAll();
}

QString g_timeReport;

// Runs the program with its output thrown away and fails the benchmark when
// it does not succeed.
Process run(const QStringList& program)
{
    const QStringList command = QStringList{QStringLiteral("/usr/bin/time"), QStringLiteral("-f"),
                                            QStringLiteral("%M"), QStringLiteral("-o"), g_timeReport}
                                + program;
    std::vector<QByteArray> args;
    for (const QString& a : command)
        args.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    const double start = nowMs();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        qFatal("cannot start %s", argv[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        qFatal("wait4 failed");
    Process p;
    p.wallMs = nowMs() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("%s failed (status %d)", argv[0], status);
    p.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
              + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    p.peakKiB = readFile(g_timeReport).trimmed().toLong();
    return p;
}

QByteArray pseudoRandomImage(qsizetype size)
{
    QByteArray image(size, Qt::Uninitialized);
    quint32 state = 0x12345678;
    for (char& b : image) {
        state = state * 1664525u + 1013904223u;
        b = char(state >> 24);
    }
    return image;
}

void compare(const QString& label, const QString& cli, const QString& objcopy, const QTemporaryDir& dir,
             qsizetype imageSize, int pairs)
{
    const QString hex = dir.filePath(label + ".hex");
    {
        QFile f(hex);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(hex));
        f.write(HexRecords::file(HexRecords::withArm7Vectors(pseudoRandomImage(imageSize))).toLatin1());
    }
    const QString ours = dir.filePath(label + "-blocks.bin");
    const QString theirs = dir.filePath(label + "-objcopy.bin");
    const QStringList cliCommand{cli, "--dry-run", "--write-image", ours, hex};
    const QStringList objcopyCommand{objcopy, "-I", "ihex", "-O", "binary", hex, theirs};

    // A first run of each, not counted, fills the page cache; then the outputs
    // must agree.
    run(cliCommand);
    run(objcopyCommand);
    const QByteArray a = readFile(ours), b = readFile(theirs);
    if (a.size() != b.size() || a.left(0x14) != b.left(0x14) || a.mid(0x18) != b.mid(0x18))
        qFatal("%s: the image differs from objcopy's", qPrintable(label));

    std::vector<double> ratios, cpuRatios, cliWall, objWall, cliCpu, objCpu, cliPeak, objPeak;
    for (int i = 0; i < pairs; ++i) {
        Process c, o;
        if (i % 2 == 0) {
            c = run(cliCommand);
            o = run(objcopyCommand);
        } else {
            o = run(objcopyCommand);
            c = run(cliCommand);
        }
        ratios.push_back(c.wallMs / o.wallMs);
        cpuRatios.push_back(c.cpuMs / std::max(o.cpuMs, 0.001));
        cliWall.push_back(c.wallMs);
        objWall.push_back(o.wallMs);
        cliCpu.push_back(c.cpuMs);
        objCpu.push_back(o.cpuMs);
        cliPeak.push_back(double(c.peakKiB));
        objPeak.push_back(double(o.peakKiB));
    }
    std::printf("%s image, %lld bytes of HEX, %d pairs:\n", qPrintable(label),
                static_cast<long long>(QFile(hex).size()), pairs);
    std::printf("  velumet-cli --dry-run --write-image: wall %7.1f ms, processor %7.1f ms, peak %6.1f MiB\n",
                median(cliWall), median(cliCpu), median(cliPeak) / 1024);
    std::printf("  objcopy -I ihex -O binary:           wall %7.1f ms, processor %7.1f ms, peak %6.1f MiB\n",
                median(objWall), median(objCpu), median(objPeak) / 1024);
    std::printf("  ratio velumet-cli / objcopy (median of pairs): wall %.2f, processor %.2f\n",
                median(ratios), median(cpuRatios));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const QString objcopy = QStandardPaths::findExecutable(argc > 2 ? QString::fromLocal8Bit(argv[2])
                                                                    : QStringLiteral("objcopy"));
    if (objcopy.isEmpty()) {
        std::fprintf(stderr, "objcopy (GNU binutils) not found\n");
        return 1;
    }
    const QString cli = QStringLiteral(VELUMET_CLI);
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no temporary folder");
    g_timeReport = dir.filePath(QStringLiteral("time-report"));
    if (!QFile::exists(QStringLiteral("/usr/bin/time"))) {
        std::fprintf(stderr, "/usr/bin/time (package time) not found\n");
        return 1;
    }

    compare(QStringLiteral("1 MiB"), cli, objcopy, dir, 1 << 20, pairs);
    compare(QStringLiteral("16 MiB"), cli, objcopy, dir, 16 << 20, std::max(3, pairs / 3));
    return 0;
}
