/*
 * Small text builders that keep no state and form each message from their arguments alone.
 */
#include "tools/common/ToolMessages.h"


namespace ToolMessages {

QString serialPath(const QString& portName)
{
#ifdef Q_OS_WIN
    return portName;   // "COM3" is the port's own name (as in TComPort)
#endif
    // One slash anywhere marks a path, so "pts/3" is returned unchanged.
    if (!portName.contains(u'/'))
        return QStringLiteral("/dev/") + portName;
    return portName;
}

QString counted(qint64 n, const char* one, const char* many)
{
    // Only exactly 1 takes the singular. Both nouns are read as Latin-1.
    return QString::number(n) + u' ' + QLatin1String(n == 1 ? one : many);
}

QString textAnswer(const QString& excerpt, bool tcp)
{
    return QStringLiteral("the other end sent text, not a device's answer ('") + excerpt
           + (tcp ? QStringLiteral("'): is this the gateway's port?")
                  : QStringLiteral("'): is this the devices' serial port?"));
}

} // namespace ToolMessages
