#pragma once
// The files a run will write (reports, the state, an image), checked before
// anything is sent, so that a file that cannot be written is not found only
// after the devices were updated:
// - its folder exists and this user may create a file there (a file being
//   replaced through a new file and a rename needs that), and a file already
//   there may be written;
// - no two outputs name the same file;
// - no output names an input (the manifest, a firmware file), which it would
//   overwrite, however it is named: the same device and inode after symbolic
//   links, /dev/stdin and /proc/self/fd/N are followed.
// A path that is written to as it is (a device, a FIFO, /dev/stdout; see
// platform/SafeFile) needs no folder, but may still lead to an input
// (/dev/stdin with the firmware file on standard input).
//
//   const QString refusal = OutputFiles::check({{"--report", o.reportPath}}, {{"the firmware file", o.hexPath}});
//   if (!refusal.isEmpty())
//       fail(refusal);

#include <QList>
#include <QString>

namespace OutputFiles {

struct Output {
    QString option;   // "--report"; an empty path is no output
    QString path;
};

struct Input {
    QString what;     // "the manifest"
    QString path;
};

// Empty when every output can be written; else why not, in one line that
// says what to do.
QString check(const QList<Output>& outputs, const QList<Input>& inputs = {});

} // namespace OutputFiles
