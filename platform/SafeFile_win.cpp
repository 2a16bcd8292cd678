// SafeFile on Windows: a rename (MoveFileEx, as QSaveFile does it) is
// recorded by the file system's journal; a folder has nothing to sync. A
// path names a file, a folder or a device (NUL, COM1), told apart by Qt.

#include "platform/SafeFile.h"

#include <QFile>
#include <QFileInfo>

#include <io.h>
#include <windows.h>

namespace SafeFile {

bool syncFolder(const QString&, QString*)
{
    return true;
}

bool syncData(QFile& file, QString* reason)
{
    // Written through to the system, then from its cache to the disk.
    if (!file.flush()) {
        *reason = file.errorString();
        return false;
    }
    const auto handle = HANDLE(::_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle)) {
        *reason = QStringLiteral("the system could not write the file through to the disk (error %1)")
                      .arg(::GetLastError());
        return false;
    }
    return true;
}

QString notRegularKind(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return {};
    return info.isDir() ? QStringLiteral("a folder") : QStringLiteral("a device");
}

bool sameFile(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca.compare(cb, Qt::CaseInsensitive) == 0;
}

bool read(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* reason)
{
    bytes->clear();
    if (const QString kind = notRegularKind(path); !kind.isEmpty()) {
        *reason = QStringLiteral("it is %1, not a regular file").arg(kind);
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *reason = f.errorString();
        return false;
    }
    if (f.size() > maxBytes) {
        *reason = QStringLiteral("it holds %1 bytes, more than the %2 MiB such a file can be").arg(f.size()).arg(maxBytes / (1024 * 1024));
        return false;
    }
    QByteArray data = f.read(maxBytes + 1);
    if (data.size() > maxBytes) {
        *reason = QStringLiteral("it holds more than the %1 MiB such a file can be").arg(maxBytes / (1024 * 1024));
        return false;
    }
    if (f.error() != QFileDevice::NoError) {
        *reason = f.errorString();
        return false;
    }
    *bytes = std::move(data);
    return true;
}

} // namespace SafeFile
