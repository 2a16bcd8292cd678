#pragma once
// How a transfer that met a noisy line may end.

#include "../support/LogLines.h"

#include <QRegularExpression>
#include <QString>

// The second-to-last log line of an aborted transfer: the time-out, once the
// noise has stopped, or earlier, when a BCC device refused the same frame too
// often in a row (the refusing answer's line is then left bare), or when a
// BCC line carried too many bytes in a row that are neither ACK nor NAK, or
// when the line carried bytes that no frame awaited.
inline bool endedBySilenceOrRefusals(const QString& line)
{
    static const QRegularExpression bareAnswer(QStringLiteral("^\\[[0-9A-F]{2}\\]$"));
    return line.endsWith(LogLines::Silence) || bareAnswer.match(line).hasMatch()
           || line.startsWith(QStringLiteral("A linha trouxe "));
}
