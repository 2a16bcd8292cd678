#pragma once
// Runs the built simulator and sender as the user would, and collects what
// they print.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include "../support/HexRecords.h"
#include "../support/ProgramProcess.h"

#include <memory>

namespace tools_test {

using test_support::LineCollector;
using test_support::ProcessLimitMs;
using test_support::runProgram;
using CliRun = test_support::ProgramRun;

class DevSim {
public:
    ~DevSim() { stop(); }

    // Starts the simulator and waits until it is ready for a sender.
    bool start(const QStringList& arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_out.feed(m_process.readAllStandardOutput());
        });
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(VELUMET_DEVSIM), arguments);
        if (!m_process.waitForStarted(ProcessLimitMs))
            return false;
        const bool ready = waitForLine(QStringLiteral("device "));
        const QString first = m_out.lines().value(0);
        if (first.startsWith(QLatin1String("listening ")))
            m_port = first.section(u':', -1).toUShort();
        return ready;
    }

    quint16 port() const { return m_port; }
    const QStringList& lines() const { return m_out.lines(); }
    QProcess& process() { return m_process; }

    bool waitForLine(const QString& prefix, int from = 0)
    {
        return QTest::qWaitFor([&] { return indexOf(prefix, from) >= 0 || m_process.state() == QProcess::NotRunning; },
                               ProcessLimitMs)
               && indexOf(prefix, from) >= 0;
    }

    int indexOf(const QString& prefix, int from = 0) const
    {
        for (int i = from; i < m_out.lines().size(); ++i) {
            if (m_out.lines().at(i).startsWith(prefix))
                return i;
        }
        return -1;
    }

    QStringList linesStartingWith(const QString& prefix) const
    {
        QStringList found;
        for (const QString& l : m_out.lines()) {
            if (l.startsWith(prefix))
                found << l;
        }
        return found;
    }

    bool waitForExit()
    {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, ProcessLimitMs);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(ProcessLimitMs))
            m_process.kill();
        m_process.waitForFinished(ProcessLimitMs);
    }

private:
    QProcess m_process;
    LineCollector m_out;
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
