// SafeFile on Windows: a rename (MoveFileEx, as QSaveFile does it) is
// recorded by the file system's journal; a folder has nothing to sync.

#include "platform/SafeFile.h"

namespace SafeFile {

bool syncFolder(const QString&, QString*)
{
    return true;
}

} // namespace SafeFile
