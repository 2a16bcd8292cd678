// SafeFile on Linux: a folder is synced through a descriptor of its own.

#include "platform/SafeFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace SafeFile {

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
