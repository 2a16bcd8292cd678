#pragma once
// Peak memory of a process, as the kernel counts it, for checks that a stream
// of garbage does not make a program grow.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

namespace ProcessMemory {

// Peak resident memory (VmHWM) of a process, in kB; 0 when it cannot be read.
inline qint64 peakKb(qint64 pid = QCoreApplication::applicationPid())
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// AddressSanitizer keeps freed memory aside for a while, so peak memory then
// says little about what the program holds.
inline bool underAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
    return true;
#  else
    return false;
#  endif
#else
    return false;
#endif
}

} // namespace ProcessMemory
