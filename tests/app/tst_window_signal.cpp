// The window program as a session ends it: SIGTERM (or SIGINT, SIGHUP) closes
// it as its close button does, so its settings are saved on the way out.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// True once the process catches `signal` (its handler is installed just
// before the event loop starts).
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

} // namespace

class TestWindowSignal : public QObject {
    Q_OBJECT
private slots:
    void signalClosesAndSaves_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalClosesAndSaves()
    {
        QFETCH(int, signal);
        // A copy of its own, so that its settings file is a fresh one beside it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString exe = dir.filePath("velumet");
        QVERIFY(QFile::copy(QStringLiteral(VELUMET_BINARY_DIR "/app/velumet"), exe));

        QProcess window;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        window.setProcessEnvironment(env);
        window.start(exe, {});
        QVERIFY(window.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(catches(window.processId(), signal), 60000);
        QVERIFY(!QFile::exists(exe + ".ini"));

        ::kill(pid_t(window.processId()), signal);
        QVERIFY(window.waitForFinished(60000));
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);

        QFile ini(exe + ".ini");
        QVERIFY2(ini.open(QIODevice::ReadOnly), "closing saves the settings");
        QCOMPARE(ini.readAll().count('='), 17);
    }

    // A HEX file given to the program is loaded as "..." loads it: its
    // folder is the one stored when the program ends.
    void fileGivenOnTheCommandLineIsOpened()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString exe = dir.filePath("velumet");
        QVERIFY(QFile::copy(QStringLiteral(VELUMET_BINARY_DIR "/app/velumet"), exe));
        QVERIFY(QDir().mkpath(dir.filePath("firmware")));
        const QString hex = dir.filePath("firmware/painel.hex");
        QVERIFY(QFile::copy(QStringLiteral(VELUMET_TEST_DATA "/hex/arm7-vectors.hex"), hex));

        QProcess window;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        window.setProcessEnvironment(env);
        window.start(exe, {hex});
        QVERIFY(window.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(exe + ".ini"), 60000);   // saved when the file is chosen
        QTRY_VERIFY_WITH_TIMEOUT(catches(window.processId(), SIGTERM), 60000);
        ::kill(pid_t(window.processId()), SIGTERM);
        QVERIFY(window.waitForFinished(60000));
        QCOMPARE(window.exitCode(), 0);

        QFile ini(exe + ".ini");
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY2(ini.readAll().contains(("DirIni=" + dir.filePath("firmware")).toUtf8()), "the file was not opened");
    }
};

QTEST_GUILESS_MAIN(TestWindowSignal)
#include "tst_window_signal.moc"
