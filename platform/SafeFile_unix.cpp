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

bool read(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* reason, Source source)
{
    bytes->clear();
    // Told by its name first: a pipe of another user's (/dev/stdout) may be
    // refused for what it is, not for its permissions.
    if (source == Source::RegularFile) {
        if (const QString kind = notRegularKind(path); !kind.isEmpty()) {
            *reason = QStringLiteral("it is %1, not a regular file").arg(kind);
            return false;
        }
    }
    // Not blocking: opening a FIFO with no writer would wait for one, deaf
    // to the signals that ask the program to end.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *reason = systemReason(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *reason = systemReason(errno);
        ::close(fd);
        return false;
    }
    const bool regular = S_ISREG(st.st_mode);
    if (!regular && (source == Source::RegularFile || S_ISDIR(st.st_mode))) {
        *reason = QStringLiteral("it is %1, not a regular file").arg(kindOf(st.st_mode));
        ::close(fd);
        return false;
    }
    if (regular && st.st_size > maxBytes) {
        *reason = QStringLiteral("it holds %1 bytes, more than the %2 MiB such a file can be")
                      .arg(qint64(st.st_size))
                      .arg(maxBytes / (1024 * 1024));
        ::close(fd);
        return false;
    }
    if (!regular) {
        // A pipe is read as it comes, the program waiting for its writer.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // One byte more than the bound shows a stream that goes beyond it.
    QByteArray data(regular ? qsizetype(st.st_size) + 1 : 64 * 1024, Qt::Uninitialized);
    qsizetype used = 0;
    while (true) {
        if (used == data.size())
            data.resize(qsizetype(std::min<qint64>(2 * qint64(used), maxBytes + 1)));
        const ssize_t got = ::read(fd, data.data() + used, size_t(data.size() - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *reason = systemReason(errno);
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        used += got;
        if (used > maxBytes) {
            *reason = QStringLiteral("it holds more than the %1 MiB such a file can be").arg(maxBytes / (1024 * 1024));
            ::close(fd);
            return false;
        }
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
