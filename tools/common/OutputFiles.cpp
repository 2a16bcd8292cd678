/*
 * Judges output paths by asking the file system about them, and returns the first refusal as a
 * sentence. check() passes each path that is no stream through unwritable(), then compares every
 * kept output with the outputs before it and with the inputs. The answer describes the moment of
 * the call, so a later write can still fail.
 */
#include "tools/common/OutputFiles.h"

#include "platform/SafeFile.h"

#include <QDir>
#include <QFileInfo>

namespace OutputFiles {

namespace {

QString unwritable(const Output& o)
{
    const QFileInfo info(o.path);
    const QString start = QStringLiteral("cannot write ") + o.path + QStringLiteral(": ");
    if (info.isDir())
        return start + QStringLiteral("it is a folder — give a file's path");
    const QString folder = QDir::toNativeSeparators(info.absolutePath());
    // Comes before the folder's write test below, which a missing folder would fail too, with the
    // wrong advice.
    if (!QFileInfo(info.absolutePath()).isDir())
        return start + QStringLiteral("folder ") + folder
               + QStringLiteral(" does not exist — create it first, or give another path");
    // A file that does not exist yet passes here; for it only the folder counts.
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
    QList<Output> given;
    for (const Output& o : outputs) {
        if (o.path.isEmpty())
            continue;
        if (!SafeFile::isStream(o.path)) {
            const QString why = unwritable(o);
            if (!why.isEmpty())
                return why;
        }
        // Streams are kept too, since the comparisons below still concern them.
        given << o;
    }
    // One file by two names: the same path written two ways, or the same
    // device and inode (a symbolic link, /dev/stdin or /proc/self/fd/0 led to
    // a file). Two streams (/dev/null twice) are no file to overwrite.
    for (qsizetype i = 0; i < given.size(); ++i) {
        const Output& out = given.at(i);
        const bool stream = SafeFile::isStream(out.path);
        // Stopping at i compares each pair once and names the earlier output first in the message.
        for (qsizetype j = 0; j < i; ++j) {
            const Output& other = given.at(j);
            const bool otherStream = SafeFile::isStream(other.path);
            // A file yet to be created has no inode to compare, so resolved paths are compared as
            // well, unless either side is a stream.
            if ((!stream || !otherStream)
                && (SafeFile::sameFile(out.path, other.path)
                    || (!stream && !otherStream && SafeFile::resolvedPath(other.path) == SafeFile::resolvedPath(out.path))))
                return other.option + QStringLiteral(" and ") + out.option + QStringLiteral(" name the same file ")
                       + out.path + QStringLiteral(" — give each its own file");
        }
        for (const Input& in : inputs) {
            if (in.path.isEmpty())
                continue;
            // An input that is no regular file is matched by resolved path only, and against a
            // stream output not at all.
            const bool inputFile = SafeFile::notRegularKind(in.path).isEmpty();
            if ((inputFile && SafeFile::sameFile(out.path, in.path)) || (!stream && SafeFile::resolvedPath(in.path) == SafeFile::resolvedPath(out.path)))
                return out.option + QStringLiteral(" names ") + in.what + u' ' + out.path
                       + QStringLiteral(", which it would overwrite — give another path");
        }
    }
    return {};
}

} // namespace OutputFiles
