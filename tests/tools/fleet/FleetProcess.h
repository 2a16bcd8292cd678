#pragma once
// Runs the built fleet program as a user would, in a folder of the test's
// own, and collects what it prints.

#include "../ToolProcess.h"
#include "tools/fleet/FleetState.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace fleet_test {

using tools_test::ProcessLimitMs;
using FleetRunResult = test_support::ProgramRun;

class FleetProcess : public test_support::ProgramProcess {
public:
    using ProgramProcess::ProgramProcess;

    void start(const QStringList& arguments)
    {
        QVERIFY2(ProgramProcess::start(QStringLiteral(VELUMET_FLEET), arguments), "velumet-fleet did not start");
    }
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
    // A missing or malformed file gives an empty object.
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
