// Times the integrity check of a generated 1 MiB firmware HEX file (about
// 2.9 MB of text) beside `objcopy -I ihex -O binary` on the same file, which
// reads and checks every record too. The check runs on the file's lines
// already in memory; objcopy's time includes its process start.
//
// Usage: bench_integrity [runs]     (default 9; medians are reported)

#include "../Median.h"
#include "image/HexImage.h"
#include "image/HexIntegrity.h"
#include "../../tests/support/HexRecords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;

    QByteArray source(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < source.size(); ++i)
        source[i] = char(i * 7 + 3);
    const QByteArray text = HexRecords::file(HexRecords::withArm7Vectors(source)).toLatin1();
    QTemporaryDir dir;
    const QString hexPath = dir.filePath("firmware-1MiB.hex");
    {
        QFile file(hexPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(hexPath));
    }
    HexImage::HexText lines;
    HexImage::ReadHexLines(hexPath, lines);
    HexImage::CalcChecksum(lines);
    const QByteArray image = HexImage::Hex2BinFile(lines);
    std::printf("HEX file: %lld bytes, %lld lines\n", static_cast<long long>(text.size()),
                static_cast<long long>(text.count('\n')));

    const HexImage::HexText fileLines(text);
    std::vector<double> checks;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto findings = HexIntegrity::Check(fileLines, image);
        checks.push_back(timer.nsecsElapsed() / 1e6);
        if (!findings.isEmpty())
            qFatal("a sound file has findings: %s", qPrintable(HexIntegrity::describe(findings.first())));
    }
    const double check = median(checks);
    std::printf("integrity check (median of %d): %.2f ms\n", runs, check);

    const QString objcopy = QStandardPaths::findExecutable("objcopy");
    if (objcopy.isEmpty()) {
        std::printf("objcopy not found: no comparison\n");
        return 0;
    }
    std::vector<double> copies;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.start(objcopy, {"-I", "ihex", "-O", "binary", hexPath, dir.filePath("ref.bin")});
        if (!process.waitForFinished(120000) || process.exitCode() != 0)
            qFatal("objcopy failed");
        copies.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double copy = median(copies);
    std::printf("objcopy -I ihex -O binary (median of %d): %.2f ms\n", runs, copy);
    std::printf("ratio check / objcopy: %.3f\n", check / copy);
    return 0;
}
