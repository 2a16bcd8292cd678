#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace SafeFile {

namespace {

// A descriptor the program was given, by one of its names: /dev/stdout leads
// to /proc/self/fd/1, /dev/fd/3 is /proc/self/fd/3.
bool namesDescriptor(const QString& path)
{
    QString at = QFileInfo(path).absoluteFilePath();
    for (int hops = 0; hops < 16; ++hops) {
        if (at.startsWith(QLatin1String("/dev/fd/"))
            || (at.startsWith(QLatin1String("/proc/")) && at.contains(QLatin1String("/fd/"))))
            return true;
        const QFileInfo link(at);
        if (!link.isSymLink())
            return false;
        at = link.symLinkTarget();
    }
    return false;
}

// Why a write failed. A full disk is named as such: the toolkit says
// "Unknown error" for a write cut short by one.
QString failure(const QFileDevice& f, int error)
{
    if (error == ENOSPC)
        return QStringLiteral("no space left on the device");
#ifdef EDQUOT
    if (error == EDQUOT)
        return QStringLiteral("the disk quota of this user is used up");
#endif
    return f.errorString();
}

bool writeStream(const QString& path, const QByteArray& bytes, QString* reason)
{
    QFile f(path);
    // Unbuffered: a short write (a full device) shows in write()'s count.
    errno = 0;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *reason = failure(f, errno);
        return false;
    }
    if (f.write(bytes) != bytes.size()) {
        *reason = failure(f, errno);
        return false;
    }
    f.close();
    if (f.error() != QFileDevice::NoError) {
        *reason = failure(f, errno);
        return false;
    }
    return true;
}

} // namespace

QString resolvedPath(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

bool append(QFile& file, const QByteArray& bytes, QString* reason)
{
    errno = 0;
    if (file.write(bytes) == bytes.size())
        return true;
    *reason = failure(file, errno);
    return false;
}

bool isStream(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile() && !info.isDir())
        return true;
    return namesDescriptor(path);
}

bool write(const QString& path, const QByteArray& bytes, QString* reason, Fallback fallback)
{
    if (QFileInfo(path).isDir()) {
        *reason = QStringLiteral("it is a folder");
        return false;
    }
    if (isStream(path))
        return writeStream(path, bytes, reason);
    QSaveFile f(path);
    f.setDirectWriteFallback(fallback == Fallback::InPlace);
    // Unbuffered, so that a short write (a full disk) shows in write()'s
    // count and the cut file is never renamed over the old one.
    errno = 0;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *reason = failure(f, errno);
        return false;
    }
    if (f.write(bytes) != bytes.size()) {
        *reason = failure(f, errno);
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        *reason = failure(f, errno);
        return false;
    }
    // The new file's bytes are on the disk; so must be its name, or a power
    // cut could bring the old file back.
    const QString written = QFileInfo(path).canonicalFilePath();
    return syncFolder(QFileInfo(written.isEmpty() ? path : written).absolutePath(), reason);
}

} // namespace SafeFile
