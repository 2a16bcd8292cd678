#pragma once
// Writing a file whole, the one way every program does it (reports, state,
// images, settings). Where the path leads decides how:
// - a regular file, or a path where nothing is yet, is written to a new file
//   beside it, synced and renamed over it (Qt's QSaveFile), and the rename
//   synced too: a write that fails or is cut off, even by a power cut,
//   leaves the old file whole, and one that succeeded stays. Its permission bits are
//   kept and a symbolic link is written through.
// - anything else (a device such as /dev/full, a FIFO, /dev/stdout, a
//   shell's process substitution /dev/fd/63) is written to as it is: there is
//   nothing to rename, and a rename would replace a device node by a file.
//
//   QString why;
//   if (!SafeFile::write(path, bytes, &why))
//       complain("cannot write the report " + path + ": " + why);

#include <QByteArray>
#include <QString>

namespace SafeFile {

enum class Fallback {
    None,
    // A file the user may write in a folder where the user may not create
    // one (a settings file beside a program installed by the administrator)
    // is written in place, keeping its owner and permissions.
    InPlace,
};

// False, with the system's reason ("No space left on device"), when the
// bytes could not all be written.
bool write(const QString& path, const QByteArray& bytes, QString* reason, Fallback fallback = Fallback::None);

// Makes what was renamed or created in `folder` last through a power cut
// (the folder's own entries reach the disk). False, with the system's
// reason, when the disk refused; a file system that cannot sync a folder
// counts as done.
bool syncFolder(const QString& folder, QString* reason);

// Whether `path` is written to as it is: it exists and is not a regular file
// or a folder, or it names a descriptor the program was given (/dev/stdout,
// /dev/fd/3).
bool isStream(const QString& path);

} // namespace SafeFile
