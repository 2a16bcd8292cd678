// Which settings file the window reads and writes, by the permissions of the
// executable's folder and of the file beside it. Each row copies this test
// program into a prepared folder as "velumet" and runs the real window there,
// offscreen, as a user other than root (root may write anywhere, so the
// read-only cases would not be read-only for it).

#include "WindowFixture.h"
#include "app/SettingsLocation.h"
#include "ui_TFrmMek.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace WindowFixture;

namespace {

const char* const ProbeVariable = "VELUMET_SETTINGS_PROBE";
const char* const HexVariable = "VELUMET_SETTINGS_PROBE_HEX";
const QString BesideIp = QStringLiteral("10.0.0.1");
const QString ConfigIp = QStringLiteral("10.0.0.2");
const QString SavedIp = QStringLiteral("10.0.0.99");

QByteArray settingsWithIp(const QString& ip)
{
    return "[Comunicacao]\r\nIP=" + ip.toLatin1() + "\r\n";
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The user the rows run as, and how to become it: nobody when we are root,
// else ourselves.
struct OtherUser {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    QStringList prefix;

    OtherUser()
    {
        if (::geteuid() != 0)
            return;
        if (const passwd* pw = ::getpwnam("nobody")) {
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        }
        prefix = {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid),
                  QStringLiteral("--regid=%1").arg(gid), QStringLiteral("--clear-groups")};
    }

    bool give(const QString& path) const
    {
        return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
    }
};

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

class TestSettingsLocation : public QObject {
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void windowInThisPlace();
    void installedProgramNeverWritesIntoUsr();
    void windowsProgramKeepsVelumetIni();
};

void TestSettingsLocation::table_data()
{
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<QString>("beside");       // "absent", "writable", "read-only"
    QTest::addColumn<bool>("configPresent");
    QTest::addColumn<QString>("readFrom");     // "beside", "config", "defaults"
    QTest::addColumn<QString>("writtenTo");    // "beside", "config"

    // A portable copy keeps its settings beside itself as long as it can.
    QTest::newRow("folder writable, no file") << true << "absent" << true << "defaults" << "beside";
    QTest::newRow("folder writable, file writable") << true << "writable" << true << "beside" << "beside";
    // Where the program cannot keep them (a file made read-only, a folder the
    // user may not write): the user's own file, and, while the user has none,
    // the values of the file beside.
    QTest::newRow("folder writable, file read-only") << true << "read-only" << true << "config" << "config";
    QTest::newRow("folder writable, file read-only, no user's file")
        << true << "read-only" << false << "beside" << "config";
    QTest::newRow("folder read-only, file writable") << false << "writable" << true << "config" << "config";
    QTest::newRow("folder read-only, file writable, no user's file")
        << false << "writable" << false << "beside" << "config";
    QTest::newRow("folder read-only, no file") << false << "absent" << true << "config" << "config";
    QTest::newRow("folder read-only, no file, first start") << false << "absent" << false << "defaults" << "config";
    QTest::newRow("folder read-only, file read-only") << false << "read-only" << true << "config" << "config";
    QTest::newRow("folder read-only, file read-only, no user's file")
        << false << "read-only" << false << "beside" << "config";
}

void TestSettingsLocation::table()
{
    QFETCH(bool, folderWritable);
    QFETCH(QString, beside);
    QFETCH(bool, configPresent);
    QFETCH(QString, readFrom);
    QFETCH(QString, writtenTo);

    const OtherUser user;
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(setMode(root.path(), 0755));
    const QString base = QFileInfo(root.path()).canonicalFilePath();   // as the program sees itself
    const QString bin = base + "/bin";
    const QString exe = bin + "/velumet";
    const QString besideFile = exe + ".ini";
    const QString home = base + "/home";
    const QString config = base + "/config";
    const QString configFile = config + "/velumet/velumet.ini";
    for (const QString& dir : {bin, home, config})
        QVERIFY(QDir().mkpath(dir) && user.give(dir));

    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), exe));
    QVERIFY(setMode(exe, 0755));
    if (beside != "absent") {
        QVERIFY(write(besideFile, settingsWithIp(BesideIp)));
        QVERIFY(user.give(besideFile));
        QVERIFY(setMode(besideFile, beside == "writable" ? 0644 : 0444));
    }
    if (configPresent) {
        QVERIFY(QDir().mkpath(config + "/velumet") && user.give(config + "/velumet"));
        QVERIFY(write(configFile, settingsWithIp(ConfigIp)));
        QVERIFY(user.give(configFile));
    }
    QVERIFY(setMode(bin, folderWritable ? 0755 : 0555));
    const QByteArray besideBefore = contents(besideFile);
    const QByteArray configBefore = contents(configFile);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(ProbeVariable, "1");
    env.insert(HexVariable, VELUMET_TEST_DATA "/hex/arm7-vectors.hex");
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");   // leaks are the normal runs' business
    env.remove("LSAN_OPTIONS");
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(home);
    const QStringList command = user.prefix + QStringList{exe, "windowInThisPlace"};
    run.start(command.first(), command.mid(1));
    QVERIFY2(run.waitForFinished(120000), "the window did not start and close");
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
             qPrintable(out + QString::fromLocal8Bit(run.readAllStandardError())));

    // The probe's report: file in use, address read, HEX folder, error boxes,
    // whether the firmware loaded.
    QStringList report;
    for (const QString& line : out.split('\n')) {
        if (line.startsWith("PLACE\t"))
            report = line.split('\t');
    }
    QVERIFY2(report.size() == 6, qPrintable(out));

    const QString expectedFile = writtenTo == "config" ? configFile : besideFile;
    QCOMPARE(report[1], expectedFile);
    const QString expectedIp = readFrom == "beside" ? BesideIp
        : readFrom == "config"                      ? ConfigIp
                                                    : QStringLiteral("127.0.0.1");
    QCOMPARE(report[2], expectedIp);
    QCOMPARE(report[3], home);   // the user's documents, or home when there are none
    QCOMPARE(report[4], QString());
    QCOMPARE(report[5], QStringLiteral("loaded"));
    QVERIFY2(contents(expectedFile).contains(("IP=" + SavedIp).toLatin1()), contents(expectedFile).constData());
    QVERIFY(contents(expectedFile).contains("TamBloco=512"));
    // The file not in use is left as it was (or absent).
    if (writtenTo == "config")
        QCOMPARE(contents(besideFile), besideBefore);
    else
        QCOMPARE(contents(configFile), configBefore);

    setMode(bin, 0755);   // so that the folder can be removed
}

// Run by a row of table() in the folder it prepared: starts the window, loads
// a firmware, saves a changed address by closing it, and reports what it found.
void TestSettingsLocation::windowInThisPlace()
{
    if (!qEnvironmentVariableIsSet(ProbeVariable))
        QSKIP("started by the rows of table() in a folder of their own");
    ErrorBoxes boxes;
    QString file, ip, hexDir, loaded;
    {
        TFrmMek w;
        file = w.iniFile->fileName();
        ip = w.clientSocket().Host();
        hexDir = w.HexDir;
        const QString hex = qEnvironmentVariable(HexVariable);
        w.setOpenDialog([hex](QWidget*, const QString&, const QString&) { return hex; });
        w.form()->btnProcurarArq->click();
        if (QTest::qWaitFor([&] { return !w.loading(); }, 20000) && w.form()->BtnEnviar->isEnabled())
            loaded = QStringLiteral("loaded");
        w.clientSocket().setHost(SavedIp);
        w.close();
    }
    const QString line = QStringList{"PLACE", file, ip, hexDir, boxes.texts.join('|'), loaded}.join('\t');
    std::fputs(qPrintable(line + '\n'), stdout);
    std::fflush(stdout);
}

// The administrator running the installed program (to reach a serial port)
// may write /usr/bin, but the settings still go to the user's folder.
void TestSettingsLocation::installedProgramNeverWritesIntoUsr()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString config = home.filePath(QStringLiteral(".config"));
    for (const QString& exe : {QStringLiteral("/usr/bin/velumet"), QStringLiteral("/usr/local/bin/velumet")}) {
        const SettingsLocation place = ChooseSettingsLocation(exe, config, home.path());
        QCOMPARE(place.file, config + QStringLiteral("/velumet/velumet.ini"));
        QCOMPARE(place.readFile, place.file);
        QCOMPARE(place.defaultHexDir, QDir::toNativeSeparators(home.path()));
        QVERIFY(!place.besideExecutable);
    }
}

// Unzipped on Windows, velumet.exe keeps velumet.ini (not velumet.exe.ini)
// beside itself.
void TestSettingsLocation::windowsProgramKeepsVelumetIni()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const QString& name : {QStringLiteral("velumet.exe"), QStringLiteral("VELUMET.EXE")}) {
        const SettingsLocation place = ChooseSettingsLocation(folder.filePath(name), folder.filePath("config"),
                                                              folder.path());
        QVERIFY(place.besideExecutable);
        QCOMPARE(place.file, folder.filePath(name.left(7) + QStringLiteral(".ini")));
    }
}

QTEST_MAIN(TestSettingsLocation)
#include "tst_settings_location.moc"
