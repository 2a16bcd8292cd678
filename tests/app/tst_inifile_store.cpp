// Where the settings file can be stored, as a user other than root sees it
// (root may write anywhere): a writable file in a folder the user may not
// create files in is rewritten in place; in a folder that allows the
// temporary file, a write that fails leaves the old file whole. As root, the
// test runs its writes again as the user nobody under setpriv.

#include "app/IniFile.h"
#include "protocol/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const ProbeArgument = "--write-setting";

// One write as the other user makes it: "<file> <value length> [file size limit]".
// Prints "written" or the error's text.
int writeProbe(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 4) {
        // A disk that fills up: every write past this size fails.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(std::atol(argv[4])), rlim_t(std::atol(argv[4]))};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    IniFile ini(QString::fromLocal8Bit(argv[2]));
    try {
        ini.WriteString(QStringLiteral("Diretorio"), QStringLiteral("DirIni"),
                        QString(std::atoi(argv[3]), u'd'));
    } catch (const VelumetError& e) {
        QTextStream(stdout) << e.text() << '\n';
        return 1;
    }
    QTextStream(stdout) << "written\n";
    return 0;
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    ino_t inode;
};

Owner ownerOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return {st.st_uid, st.st_gid, mode_t(st.st_mode & 07777), st.st_ino};
}

} // namespace

class TestIniFileStore : public QObject {
    Q_OBJECT

    QString m_base;
    uid_t m_writerUid = 0;
    gid_t m_writerGid = 0;

    bool asRoot() const { return ::geteuid() == 0; }

    // Runs one write as the writer; returns what it printed.
    QString write(const QString& file, int valueLength, qint64 sizeLimit = -1)
    {
        QStringList args{QCoreApplication::applicationFilePath(), ProbeArgument, file,
                         QString::number(valueLength)};
        if (sizeLimit >= 0)
            args << QString::number(sizeLimit);
        if (asRoot())
            args = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups"} + args;
        QProcess p;
        p.start(asRoot() ? QStringLiteral("setpriv") : args.takeFirst(), args);
        if (!p.waitForFinished(30000))
            return QStringLiteral("<did not finish>");
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // A folder the writer may enter, and may create files in when `open`.
    QString folder(const QString& name, bool open)
    {
        const QString path = m_base + '/' + name;
        QDir().mkpath(path);
        const QByteArray p = QFile::encodeName(path);
        if (asRoot()) {
            ::chown(p.constData(), open ? m_writerUid : 0, open ? m_writerGid : 0);
            ::chmod(p.constData(), 0755);
        } else {
            ::chmod(p.constData(), open ? 0755 : 0555);
        }
        return path;
    }

private slots:
    void initTestCase()
    {
        if (asRoot()) {
            if (QStandardPaths::findExecutable("setpriv").isEmpty())
                QSKIP("setpriv is missing: cannot write as another user");
            const passwd* nobody = ::getpwnam("nobody");
            const group* nogroup = ::getgrnam("nogroup");
            if (!nobody || !nogroup)
                QSKIP("no user nobody or group nogroup");
            m_writerUid = nobody->pw_uid;
            m_writerGid = nogroup->gr_gid;
        } else {
            m_writerUid = ::geteuid();
            m_writerGid = ::getegid();
        }
        // Under /tmp, reachable by the writer (a QTemporaryDir is private).
        QByteArray templ = QFile::encodeName(QDir::tempPath() + "/velumet-store-XXXXXX");
        QVERIFY(::mkdtemp(templ.data()));
        m_base = QFile::decodeName(templ);
        QVERIFY(::chmod(templ.constData(), 0755) == 0);
    }

    void cleanupTestCase()
    {
        if (m_base.isEmpty())
            return;
        for (const QString& name : QDir(m_base).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            ::chmod(QFile::encodeName(m_base + '/' + name).constData(), 0755);
        QDir(m_base).removeRecursively();
    }

    // The program's folder belongs to the administrator; its settings file
    // was handed to the technician's group. Every save still works, in place.
    void writableFileInLockedFolder()
    {
        const QString dir = folder("locked", false);
        const QString file = dir + "/velumet.ini";
        const QByteArray old = "; kept\r\n[Diretorio]\r\nDirIni=/old\r\n[CRC]\r\nIdOrig=1\r\n";
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        const QByteArray p = QFile::encodeName(file);
        if (asRoot()) {
            // Owned by root, writable by the writer's group only.
            QVERIFY(::chown(p.constData(), 0, m_writerGid) == 0);
            QVERIFY(::chmod(p.constData(), 0664) == 0);
        } else {
            QVERIFY(::chmod(p.constData(), 0620) == 0);
        }
        const Owner before = ownerOf(file);

        QCOMPARE(write(file, 12), QStringLiteral("written"));
        QCOMPARE(readBytes(file), QByteArray("; kept\r\n[Diretorio]\r\nDirIni=dddddddddddd\r\n[CRC]\r\nIdOrig=1\r\n"));
        // A shorter value leaves nothing of the longer one behind.
        QCOMPARE(write(file, 2), QStringLiteral("written"));
        QCOMPARE(readBytes(file), QByteArray("; kept\r\n[Diretorio]\r\nDirIni=dd\r\n[CRC]\r\nIdOrig=1\r\n"));

        const Owner after = ownerOf(file);
        QCOMPARE(after.uid, before.uid);
        QCOMPARE(after.gid, before.gid);
        QCOMPARE(after.mode, before.mode);
        QCOMPARE(after.inode, before.inode);
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"velumet.ini"});
    }

    // Neither the file nor the folder may be written: the save fails with
    // the settings file's own error, and the file stays as it was.
    void lockedFileInLockedFolder()
    {
        const QString dir = folder("readonly", false);
        const QString file = dir + "/velumet.ini";
        const QByteArray old = "[Diretorio]\r\nDirIni=/old\r\n";
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0444) == 0);
        QCOMPARE(write(file, 12), "Unable to write to " + file);
        QCOMPARE(readBytes(file), old);
    }

    // Where the folder allows the temporary file, a write that fails half
    // way (the disk full) leaves the old contents whole and no stray file.
    void failedWriteKeepsOldContents()
    {
        const QString dir = folder("open", true);
        const QString file = dir + "/velumet.ini";
        const QByteArray old = "[Diretorio]\r\nDirIni=/old\r\n[CRC]\r\nIdOrig=1\r\n";
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        const QByteArray p = QFile::encodeName(file);
        QVERIFY(::chown(p.constData(), m_writerUid, m_writerGid) == 0);
        QCOMPARE(write(file, 4000, 1024), "Unable to write to " + file);
        QCOMPARE(readBytes(file), old);
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"velumet.ini"});

        // And a write that fits goes through the temporary file as before.
        const ino_t inode = ownerOf(file).inode;
        QCOMPARE(write(file, 3), QStringLiteral("written"));
        QCOMPARE(readBytes(file), QByteArray("[Diretorio]\r\nDirIni=ddd\r\n[CRC]\r\nIdOrig=1\r\n"));
        QVERIFY(ownerOf(file).inode != inode);
    }
};

int main(int argc, char** argv)
{
    if (argc >= 4 && qstrcmp(argv[1], ProbeArgument) == 0)
        return writeProbe(argc, argv);
    QCoreApplication app(argc, argv);
    TestIniFileStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_inifile_store.moc"
