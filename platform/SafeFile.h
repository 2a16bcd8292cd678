#pragma once
// Writing a file whole, the one way every program does it (reports, state,
// images, settings); reading one with a bound; telling files apart. Where the path leads decides how:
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

class QFile;

namespace SafeFile {

enum class Fallback {
    None,
    // A file the user may write in a folder where the user may not create
    // one (a settings file beside a program installed by the administrator)
    // is written in place, keeping its owner and permissions.
    InPlace,
};

// False, with the reason, when the bytes could not all be written: the
// system's, or its cause where the system says little (a full disk: "no
// space left on the device").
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

// Reads a regular file the program was given (a manifest, a state file)
// whole, with a bound, so that a device (/dev/zero), a FIFO or a huge file
// never makes it read without end or wait for a writer: anything but a
// regular file is refused, its kind named ("it is a FIFO (named pipe), not
// a regular file"), and a file larger than `maxBytes` before it is read.
// False, with the reason, when it could not be read; a missing file says so.
bool read(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* reason);

// What a path leads to, its symbolic links followed, when that is not a
// regular file: "a folder", "a FIFO (named pipe)", "a character device",
// "a block device", "a socket". Empty for a regular file or nothing there.
QString notRegularKind(const QString& path);

// Appends to an open file (a journal), the bytes whole or a reason as
// write() gives it.
bool append(QFile& file, const QByteArray& bytes, QString* reason);

// Makes what was written to an open file last through a power cut (its
// data reach the disk). False, with the system's reason, when they did not.
bool syncData(QFile& file, QString* reason);

// The file a path leads to, the same however it is written: symbolic links
// and ".." resolved, as far as the file or its folder exist.
QString resolvedPath(const QString& path);

// Whether two paths lead to one existing file (the same device and inode),
// however they are written: symbolic links, /dev/stdin, /proc/self/fd/N.
bool sameFile(const QString& a, const QString& b);

} // namespace SafeFile
