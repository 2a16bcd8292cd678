// SafeFile on Linux: a folder is synced through a descriptor of its own; a
// file is told from a device or a FIFO, and one file from another, by what
// stat() says of it.

#include "platform/SafeFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO (named pipe)");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return S_ISREG(mode) ? QString() : QStringLiteral("not a regular file");
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool syncData(QFile& file, QString* reason)
{
    if (::fdatasync(file.handle()) == 0 || errno == EINVAL || errno == EROFS)
        return true;
    *reason = systemReason(errno);
    return false;
}

QString notRegularKind(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return kindOf(st.st_mode);
}

bool sameFile(const QString& a, const QString& b)
{
    // stat() follows symbolic links, and /proc/self/fd/N to the file open there.
    struct stat sa {}, sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool read(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* reason)
{
    bytes->clear();
    // Told by its name first: a pipe of another user's (/dev/stdout) is
    // refused for what it is, not for its permissions.
    if (const QString kind = notRegularKind(path); !kind.isEmpty()) {
        *reason = QStringLiteral("it is %1, not a regular file").arg(kind);
        return false;
    }
    // Not blocking, and looked at again once open: a FIFO put in its place
    // meanwhile would wait for a writer, deaf to the signals that end the program.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *reason = systemReason(errno);
        return false;
    }
    const auto fail = [&](const QString& why) {
        *reason = why;
        ::close(fd);
        return false;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(systemReason(errno));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("it is %1, not a regular file").arg(kindOf(st.st_mode)));
    if (st.st_size > maxBytes)
        return fail(QStringLiteral("it holds %1 bytes, more than the %2 MiB such a file can be")
                        .arg(qint64(st.st_size))
                        .arg(maxBytes / (1024 * 1024)));
    // One byte more than its size shows a file that grew meanwhile.
    QByteArray data(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype used = 0;
    while (true) {
        if (used == data.size()) {
            if (used > maxBytes)
                return fail(QStringLiteral("it holds more than the %1 MiB such a file can be").arg(maxBytes / (1024 * 1024)));
            data.resize(qsizetype(std::min<qint64>(2 * qint64(used), maxBytes + 1)));
        }
        const ssize_t got = ::read(fd, data.data() + used, size_t(data.size() - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(systemReason(errno));
        if (got == 0)
            break;
        used += got;
    }
    ::close(fd);
    data.truncate(used);
    *bytes = std::move(data);
    return true;
}

bool syncFolder(const QString& folder, QString* reason)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;   // a folder this user may not read (write and enter only): the rename stands as it is
    int result = ::fsync(fd);
    // Some file systems cannot sync a folder; there is nothing more to do.
    if (result != 0 && (errno == EINVAL || errno == EROFS))
        result = 0;
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        *reason = QStringLiteral("its folder could not be synced: ") + QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    return true;
}

} // namespace SafeFile
