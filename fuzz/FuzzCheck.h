#pragma once
// What the fuzz targets share: a broken promise stops the run with a message
// and a crash that libFuzzer records as a finding, with the input that did it.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(cond)                                                          \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "broken promise: %s (%s:%d)\n", #cond, __FILE__,  \
                         __LINE__);                                                 \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

namespace FuzzSupport {

// The targets that use timers or file names need an application object; it
// lives for the whole run.
inline void makeApplication()
{
    static int argc = 1;
    static char name[] = "velumet-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// A file in memory-backed /dev/shm where there is one: the targets that read
// files rewrite it for every input.
// The file is removed when the run ends.
inline QString scratchFile(const QString& name)
{
    const QString dir = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                   : QDir::tempPath();
    static QString path;
    path = dir + QStringLiteral("/velumet-fuzz-%1-%2").arg(QCoreApplication::applicationPid()).arg(name);
    std::atexit([] { QFile::remove(path); });
    return path;
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    FUZZ_REQUIRE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_REQUIRE(f.write(bytes) == bytes.size());
}

} // namespace FuzzSupport
