#pragma once
// What the fuzz targets share: a broken promise stops the run with a message
// and a crash that libFuzzer records as a finding, with the input that did it.

#include <QByteArray>
#include <QCoreApplication>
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

// The targets that use timers need an application object; it lives for the
// whole run.
inline void makeApplication()
{
    static int argc = 1;
    static char name[] = "velumet-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

} // namespace FuzzSupport
