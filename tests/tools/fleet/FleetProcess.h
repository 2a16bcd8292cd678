#pragma once
// Runs the built fleet program as a user would, in a folder of the test's
// own, and collects what it prints.

#include "../ToolProcess.h"
#include "tools/fleet/FleetState.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace fleet_test {

using tools_test::LineCollector;
using tools_test::ProcessLimitMs;

struct FleetRunResult {
    int exitCode = -1;
    bool crashed = false;
    QStringList out;
    QStringList err;
};

class FleetProcess {
public:
    explicit FleetProcess(const QString& folder) { m_process.setWorkingDirectory(folder); }
    ~FleetProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(ProcessLimitMs);
        }
    }

    // Runs the program through another one first (setpriv ... velumet-fleet).
    void setWrapper(const QStringList& wrapper) { m_wrapper = wrapper; }

    void start(const QStringList& arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_out.feed(m_process.readAllStandardOutput());
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            m_err.feed(m_process.readAllStandardError());
        });
        if (m_wrapper.isEmpty())
            m_process.start(QStringLiteral(VELUMET_FLEET), arguments);
        else
            m_process.start(m_wrapper.first(), m_wrapper.mid(1) + QStringList{QStringLiteral(VELUMET_FLEET)} + arguments);
        QVERIFY2(m_process.waitForStarted(ProcessLimitMs), "velumet-fleet did not start");
    }

    // True once a line of stdout contains `text`.
    bool waitForOutput(const QString& text)
    {
        const auto seen = [&] {
            for (const QString& l : m_out.lines()) {
                if (l.contains(text))
                    return true;
            }
            return false;
        };
        return QTest::qWaitFor([&] { return seen() || m_process.state() == QProcess::NotRunning; }, ProcessLimitMs)
               && seen();
    }

    QProcess& process() { return m_process; }

    FleetRunResult wait()
    {
        FleetRunResult r;
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, ProcessLimitMs)) {
            m_process.kill();
            m_process.waitForFinished(ProcessLimitMs);
            return r;
        }
        m_out.feed(m_process.readAllStandardOutput());
        m_err.feed(m_process.readAllStandardError());
        r.crashed = m_process.exitStatus() != QProcess::NormalExit;
        r.exitCode = m_process.exitCode();
        r.out = m_out.lines();
        r.err = m_err.lines();
        return r;
    }

private:
    QProcess m_process;
    QStringList m_wrapper;
    LineCollector m_out, m_err;
};

inline FleetRunResult runFleet(const QString& folder, const QStringList& arguments)
{
    FleetProcess p(folder);
    p.start(arguments);
    return p.wait();
}

inline bool writeText(const QString& path, const QString& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
}

// A port nothing listens on now, for a test's own server or a refused connect.
inline quint16 unusedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

inline QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(tools_test::readFile(path)).object();
}

// The devices of a state file as the next run reads them: the file and the
// journal a run left beside it (copied, so that the originals stay as they
// are), read and written whole by the program's own code. Empty when they
// cannot be read.
inline QJsonObject stateAsRead(const QString& statePath)
{
    QTemporaryDir copy;
    const QString file = copy.filePath(QStringLiteral("copy.state.json"));
    if (QFile::exists(statePath) && !QFile::copy(statePath, file))
        return {};
    if (QFile::exists(statePath + QStringLiteral(".journal"))
        && !QFile::copy(statePath + QStringLiteral(".journal"), file + QStringLiteral(".journal")))
        return {};
    FleetState state(file);
    QString reason;
    if (!state.load(&reason) || !state.save(&reason))
        return {};
    return readJson(file).value(QStringLiteral("devices")).toObject();
}

} // namespace fleet_test
