/*
 * Works in two passes and returns the first refusal it finds: each output path is tested alone for
 * being writable, then those that passed are compared with the outputs before them and with the
 * inputs. The comparison uses a resolved form of each path, so two spellings of one file count as
 * the same. The answers come from file information and hold for the moment of the check.
 */
#include "tools/common/OutputFiles.h"

#include "platform/SafeFile.h"

#include <QDir>
#include <QFileInfo>

namespace OutputFiles {

namespace {

// The file a path leads to, the same however it is written: symbolic links
// and ".." resolved, as far as the file or its folder exist.
QString identity(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    // A file that is not there yet has no canonical path, so its folder is resolved and the name
    // put back. With /tmp/a a link to /data, "/tmp/a/r.json" becomes "/data/r.json".
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

// Returns an empty string when the path passes. A missing folder is tested before the folder's
// permissions, because it would fail that test too and get the wrong advice.
QString unwritable(const Output& o)
{
    const QFileInfo info(o.path);
    const QString start = QStringLiteral("cannot write ") + o.path + QStringLiteral(": ");
    if (info.isDir())
        return start + QStringLiteral("it is a folder — give a file's path");
    const QString folder = QDir::toNativeSeparators(info.absolutePath());
    if (!QFileInfo(info.absolutePath()).isDir())
        return start + QStringLiteral("folder ") + folder
               + QStringLiteral(" does not exist — create it first, or give another path");
    if (info.exists() && !info.isWritable())
        return start + QStringLiteral("the file is not writable — change its permissions, or give another path");
    if (!QFileInfo(info.absolutePath()).isWritable())
        return start + QStringLiteral("folder ") + folder
               + QStringLiteral(" is not writable — give a path in a folder you may write to");
    return {};
}

} // namespace

QString check(const QList<Output>& outputs, const QList<Input>& inputs)
{
    QList<Output> files;
    for (const Output& o : outputs) {
        // Such paths take part in neither pass, so two options may both name the same stream.
        if (o.path.isEmpty() || SafeFile::isStream(o.path))
            continue;
        const QString why = unwritable(o);
        if (!why.isEmpty())
            return why;
        files << o;
    }
    // Comparing with earlier outputs only tests each pair once and names the two options in the
    // order the caller listed them.
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString file = identity(files.at(i).path);
        for (qsizetype j = 0; j < i; ++j) {
            if (identity(files.at(j).path) == file)
                return files.at(j).option + QStringLiteral(" and ") + files.at(i).option
                       + QStringLiteral(" name the same file ") + files.at(i).path
                       + QStringLiteral(" — give each its own file");
        }
        for (const Input& in : inputs) {
            // An input with an empty path is passed over, so a caller may list an optional input
            // without testing it first.
            if (!in.path.isEmpty() && identity(in.path) == file)
                return files.at(i).option + QStringLiteral(" names ") + in.what + u' ' + files.at(i).path
                       + QStringLiteral(", which it would overwrite — give another path");
        }
    }
    return {};
}

} // namespace OutputFiles
