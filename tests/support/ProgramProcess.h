#pragma once
// Runs a built program as a user runs it (in a folder of the test's own,
// through another program such as setpriv when asked), collects what it
// prints line by line, waits for a line while it runs, stops one that runs
// until it is told to, and waits for its end inside an event loop that sleeps
// only until the next event, so that a scripted peer in the test answers at
// the times it was given (QTest::qWaitFor and QTRY_* handle events only every
// 10 ms, which would add up to that to every answer and every RTS time).

#include <QByteArray>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace test_support {

constexpr int ProcessLimitMs = 120000;

// Turns the event loop as a program's own does, until `done` (checked every
// 5 ms) or the limit; true when `done`.
inline bool runUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(ProcessLimitMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// One line per printed line; a line still being written is kept apart.
class LineCollector {
public:
    void feed(const QByteArray& bytes, const std::function<void(const QString&)>& eachLine = {})
    {
        m_partial += bytes;
        qsizetype nl;
        while ((nl = m_partial.indexOf('\n')) >= 0) {
            m_lines << QString::fromUtf8(m_partial.left(nl));
            m_partial.remove(0, nl + 1);
            if (eachLine)
                eachLine(m_lines.last());
        }
    }
    const QStringList& lines() const { return m_lines; }
    // The writer has ended: a last line without its line break is a line too.
    void finish(const std::function<void(const QString&)>& eachLine = {})
    {
        if (m_partial.isEmpty())
            return;
        m_lines << QString::fromUtf8(m_partial);
        m_partial.clear();
        if (eachLine)
            eachLine(m_lines.last());
    }

private:
    QByteArray m_partial;
    QStringList m_lines;
};

// How a program ended: exit status -1 when it did not start or did not end
// within the limit (and was ended).
struct ProgramRun {
    int exitCode = -1;
    bool crashed = false;
    QStringList out;
    QStringList err;
};

class ProgramProcess {
public:
    explicit ProgramProcess(const QString& folder = {}) { m_process.setWorkingDirectory(folder); }
    ~ProgramProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(ProcessLimitMs);
        }
    }

    // Runs the program through another one first (setpriv ... velumet-fleet).
    void setWrapper(const QStringList& wrapper) { m_wrapper = wrapper; }
    // Runs in the child before the program starts (limits of its own; Unix only).
    void setChildModifier(const std::function<void()>& inChild)
    {
#ifdef Q_OS_UNIX
        if (inChild)
            m_process.setChildProcessModifier(inChild);
#else
        Q_UNUSED(inChild);
#endif
    }
    // Called with each line of stdout as soon as it has been read.
    void onOutputLine(const std::function<void(const QString&)>& eachLine) { m_eachLine = eachLine; }

    bool start(const QString& program, const QStringList& arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_out.feed(m_process.readAllStandardOutput(), m_eachLine);
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            m_err.feed(m_process.readAllStandardError());
        });
        if (m_wrapper.isEmpty())
            m_process.start(program, arguments);
        else
            m_process.start(m_wrapper.first(), m_wrapper.mid(1) + QStringList{program} + arguments);
        return m_process.waitForStarted(ProcessLimitMs);
    }

    // What it has printed so far, line by line.
    const QStringList& outputLines() const { return m_out.lines(); }
    const QStringList& errorLines() const { return m_err.lines(); }
    QProcess& process() { return m_process; }

    // The lines of stdout so far that start with `prefix`.
    QStringList linesStartingWith(const QString& prefix) const
    {
        QStringList found;
        for (const QString& l : m_out.lines()) {
            if (l.startsWith(prefix))
                found << l;
        }
        return found;
    }

    // True once a line of stdout starts with `prefix`; false when the
    // program ends without one.
    bool waitForLine(const QString& prefix)
    {
        return waitForOutputWhere([&] { return !linesStartingWith(prefix).isEmpty(); });
    }
    // True once a line of stdout contains `text`.
    bool waitForOutput(const QString& text)
    {
        return waitForOutputWhere([&] {
            for (const QString& l : m_out.lines()) {
                if (l.contains(text))
                    return true;
            }
            return false;
        });
    }

    // Waits for the end, `whileRunning` called every 5 ms meanwhile; true
    // when it ended, false when it was ended at the limit. Every line it
    // printed is in then.
    bool waitForExit(const std::function<void()>& whileRunning = {})
    {
        const bool ended = test_support::runUntil([&] {
            if (whileRunning)
                whileRunning();
            return m_process.state() == QProcess::NotRunning;
        });
        if (!ended) {
            m_process.kill();
            m_process.waitForFinished(ProcessLimitMs);
        }
        collectTheRest();
        return ended;
    }

    // The same, and how it ended.
    ProgramRun wait(const std::function<void()>& whileRunning = {})
    {
        ProgramRun r;
        if (!waitForExit(whileRunning))
            return r;
        r.crashed = m_process.exitStatus() != QProcess::NormalExit;
        r.exitCode = m_process.exitCode();
        r.out = m_out.lines();
        r.err = m_err.lines();
        return r;
    }

    // Asks a program that runs until it is told to (a simulator) to end, as
    // a user's Ctrl+C or a service manager would, and kills it if it does not.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(ProcessLimitMs))
            m_process.kill();
        m_process.waitForFinished(ProcessLimitMs);
        collectTheRest();
    }

private:
    bool waitForOutputWhere(const std::function<bool()>& seen)
    {
        return test_support::runUntil([&] { return seen() || m_process.state() == QProcess::NotRunning; }) && seen();
    }
    void collectTheRest()
    {
        m_out.feed(m_process.readAllStandardOutput(), m_eachLine);
        m_err.feed(m_process.readAllStandardError());
        if (m_process.state() == QProcess::NotRunning) {
            m_out.finish(m_eachLine);
            m_err.finish();
        }
    }

    QProcess m_process;
    QStringList m_wrapper;
    std::function<void(const QString&)> m_eachLine;
    LineCollector m_out, m_err;
};

// Runs a program to its end, in `folder` when given. `inChild` runs in the
// child before the program starts (Unix only).
inline ProgramRun runProgram(const QString& program, const QStringList& arguments, const QString& folder = {},
                             const std::function<void()>& inChild = {})
{
    ProgramProcess p(folder);
    p.setChildModifier(inChild);
    if (!p.start(program, arguments))
        return {};
    return p.wait();
}

} // namespace test_support
