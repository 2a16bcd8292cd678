#pragma once
// Runs the built simulator and sender as the user would, and collects what
// they print.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>

#include "../support/HexRecords.h"
#include "../support/ProgramProcess.h"

namespace tools_test {

using test_support::ProcessLimitMs;
using test_support::runProgram;
using CliRun = test_support::ProgramRun;

// The simulator, running until it is stopped.
class DevSim : public test_support::ProgramProcess {
public:
    ~DevSim() { stop(); }

    // Starts the simulator and waits until it is ready for a sender.
    bool start(const QStringList& arguments)
    {
        if (!ProgramProcess::start(QStringLiteral(VELUMET_DEVSIM), arguments))
            return false;
        const bool ready = waitForLine(QStringLiteral("device "));
        const QString first = outputLines().value(0);
        if (first.startsWith(QLatin1String("listening ")))
            m_port = first.section(u':', -1).toUShort();
        return ready;
    }

    quint16 port() const { return m_port; }

private:
    quint16 m_port = 0;
};

// Runs the sender to its end while the event loop keeps turning.
inline CliRun runCli(const QStringList& arguments)
{
    return runProgram(QStringLiteral(VELUMET_CLI), arguments);
}

// Whether these stderr lines are just the summary a dry run ends with.
inline bool onlyDryRunSummary(const QStringList& err)
{
    return err.size() == 1 && err.first().startsWith(QLatin1String("velumet-cli: dry run, nothing sent: "));
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An Intel HEX file as the firmware tools write it: two address records,
// the image in 16-byte data records (the first two hold the boot vectors),
// and the end record.
inline QString writeHex(const QString& path, const QByteArray& image)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(HexRecords::file(image).toLatin1());
    return path;
}

using HexRecords::sampleImage;

} // namespace tools_test
