#pragma once
// A real pseudo-terminal pair made by socat, for serial tests: whatever is
// written to one end arrives at the other. The ends are symlinks in a
// temporary folder; socat is stopped when the pair goes away.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class SocatPair {
public:
    SocatPair()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            return;
        m_a = m_dir.filePath(QStringLiteral("ttyA"));
        m_b = m_dir.filePath(QStringLiteral("ttyB"));
        m_socat.start(QStringLiteral("socat"),
                      {QStringLiteral("pty,raw,echo=0,link=") + m_a, QStringLiteral("pty,raw,echo=0,link=") + m_b});
        m_ok = m_socat.waitForStarted(5000)
            && QTest::qWaitFor([this] { return QFileInfo::exists(m_a) && QFileInfo::exists(m_b); }, 10000);
    }
    ~SocatPair() { stop(); }

    bool ok() const { return m_ok; }
    QString programEnd() const { return m_a; }  // the program under test opens this end
    QString deviceEnd() const { return m_b; }   // the test, playing the device, opens this one

    // The other side of the line goes away.
    void stop()
    {
        if (m_socat.state() != QProcess::NotRunning) {
            m_socat.terminate();
            if (!m_socat.waitForFinished(3000))
                m_socat.kill();
            m_socat.waitForFinished(3000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    QString m_a, m_b;
    bool m_ok = false;
};
